// About box: title, version line, maker's notice, web address line and OK.
#include "AboutDlg.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>

#include "DialogUnits.h"
#include "ketrion/Version.h"

namespace ketrion::gui {

// An absolute docDir is used as given; a relative one is joined to programDir and cleaned, so
// "/usr/bin" with "../share/doc/x" gives "/usr/share/doc/x".
QString InstalledDocDir(const QString& programDir, const QString& docDir) {
    if (QDir::isAbsolutePath(docDir)) return QDir::cleanPath(docDir);
    return QDir::cleanPath(programDir + '/' + docDir);
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("dialog100");
    setWindowTitle("About KETRION V3 bootloader");
    setModal(true);
    // 152 by 43 dialog units become 266 by 75 pixels (152 × 1.75 = 266, 43 × 1.75 = 75.25, rounded
    // to 75).
    setFixedSize(DuToPx(152, 43));
    auto place = [](QWidget* w, int x, int y, int cx, int cy) { w->setGeometry(DuRect(x, y, cx, cy)); };

    auto* version = new QLabel(QStringLiteral("KetrionFlash, Version %1").arg(kKetrionFlashVersion), this);
    version->setObjectName("aboutVersion");
    place(version, 5, 3, 136, 8);
    // Where the installed documentation lives; the box grows when the path needs more room.
    const QString docs = InstalledDocDir(QCoreApplication::applicationDirPath(), KETRION_DOC_DIR_FROM_BIN);
    auto* notice = new QLabel("Documentation: " + QDir::toNativeSeparators(docs), this);
    notice->setObjectName("aboutNotice");
    notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    place(notice, 5, 15, 139, 8);
    auto* web = new QLabel(kAboutManualText, this);
    web->setObjectName("aboutWeb");
    place(web, 5, 27, 89, 8);
    // The notice's left edge plus its full text width plus a 5-unit (9 px) margin; only a wider
    // need grows the fixed width, and the label is then stretched to its whole text so a long path
    // is not cut off.
    const int needed = notice->x() + notice->sizeHint().width() + DuX(5);
    if (needed > width()) {
        setFixedWidth(needed);
        notice->resize(notice->sizeHint().width(), notice->height());
    }
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("idc1");
    ok->setDefault(true);
    // OK is the default button, so Enter accepts the box; it starts at x 98, right of the web
    // line, which ends at 94 (5 + 89).
    place(ok, 98, 25, 50, 14);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace ketrion::gui
