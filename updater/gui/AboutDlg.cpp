// About box: title, version line, maker's notice, web address line and OK.
#include "AboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "DialogUnits.h"

namespace ketrion::gui {

// Fixed-size modal box laid out in dialog units converted to pixels by DuToPx and DuRect; OK is
// the default button, so Enter accepts it too, and its click closes the box through accept.
CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("dialog100");
    setWindowTitle("About KETRION V3 bootloader");
    setModal(true);
    setFixedSize(DuToPx(152, 43));
    // Each control's position and size are given in dialog units, in the order x, y, width,
    // height.
    auto place = [](QWidget* w, int x, int y, int cx, int cy) { w->setGeometry(DuRect(x, y, cx, cy)); };

    auto* version = new QLabel("KetrionFlash, Version 1.0", this);
    version->setObjectName("aboutVersion");
    place(version, 5, 3, 136, 8);
    auto* notice = new QLabel("Part of the NuvoCan tool chain", this);
    notice->setObjectName("aboutNotice");
    place(notice, 5, 15, 139, 8);
    auto* web = new QLabel("See README.md", this);
    web->setObjectName("aboutWeb");
    place(web, 5, 27, 89, 8);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("idc1");
    ok->setDefault(true);
    place(ok, 98, 25, 50, 14);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace ketrion::gui
