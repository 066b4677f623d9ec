// Dialog units of the window layout turned into pixels, so controls keep their places.
#pragma once

#include <QRect>
#include <QSize>

namespace ketrion::gui {

// One dialog unit is a quarter of the average character width horizontally and an eighth of
// the character height vertically; for an 8-point UI font that is close to these factors.
inline constexpr double kDuX = 1.75;
inline constexpr double kDuY = 1.75;

inline int DuX(int du) { return static_cast<int>(du * kDuX + 0.5); }
inline int DuY(int du) { return static_cast<int>(du * kDuY + 0.5); }
inline QRect DuRect(int x, int y, int cx, int cy) { return QRect(DuX(x), DuY(y), DuX(cx), DuY(cy)); }
inline QSize DuToPx(int cx, int cy) { return QSize(DuX(cx), DuY(cy)); }

}  // namespace ketrion::gui
