// One QApplication on Qt's offscreen platform for a widget test program. Header-only; include it
// in one file of the program.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <cstdlib>
#include <memory>

namespace podrix::testing {

class QtWidgetsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Widget tests never need a display.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "podrix_widget_tests";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        m_app->setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QApplication> m_app;
};

inline const ::testing::Environment* const kQtWidgetsEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtWidgetsEnvironment);

// Hides the tooltip at once (QToolTip::hideText lets it fade for a while), so a test can see
// whether the next step shows one.
inline void HideToolTipNow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("qtooltip_label")) w->hide();
    }
}

}  // namespace podrix::testing
