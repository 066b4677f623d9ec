// The about box of the update window.
#pragma once

#include <QDialog>

namespace ketrion::gui {

inline constexpr const char* kAboutMenuText = "&About KetrionFlash...";
inline constexpr const char* kAboutManualText = "and: man ketrionflash";

class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace ketrion::gui
