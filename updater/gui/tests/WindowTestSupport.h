// Shared by the window tests: one QApplication per test program on Qt's offscreen platform, and
// the lines of the status list.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QStringList>
#include <memory>

#include "KetrionFlashDlg.h"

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

inline QStringList Lines(CKetrionFlashDlg& dlg) {
    QStringList lines;
    auto* list = dlg.findChild<QListWidget*>(ControlName(kIdStatusList));
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    return lines;
}

}  // namespace ketrion::gui::testing_support
