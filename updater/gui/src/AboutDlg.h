// The about box of the update window.
#pragma once

#include <QDialog>
#include <QString>

namespace ketrion::gui {

inline constexpr const char* kAboutMenuText = "&About KetrionFlash...";
inline constexpr const char* kAboutManualText = "and: man ketrionflash";

// The installed documentation folder: docDir when it is absolute, otherwise docDir taken from
// the program's folder (e.g. "../share/doc/..."), so the prefix chosen at install time counts.
QString InstalledDocDir(const QString& programDir, const QString& docDir);

class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace ketrion::gui
