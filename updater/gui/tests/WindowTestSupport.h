// Shared by the window tests: one QApplication per test program on Qt's offscreen platform, and
// the lines of the status list.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QStringList>
#include <QTest>
#include <chrono>
#include <memory>
#include <ostream>

#include "KetrionFlashDlg.h"

// Failed comparisons show the text, not its UTF-16 code units.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace ketrion::gui::testing_support {

class QtApp : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "ketrionflash_window_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};
inline const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new QtApp);

// Runs the event loop until done() holds or the time is up; the result is done(). Qt's QTRY_
// macros report to a QTest run, which gtest does not see: there a failed wait passes.
template <class Done>
bool WaitUntil(Done done, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

inline QStringList Lines(CKetrionFlashDlg& dlg) {
    QStringList lines;
    auto* list = dlg.findChild<QListWidget*>(ControlName(kIdStatusList));
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    return lines;
}

}  // namespace ketrion::gui::testing_support
