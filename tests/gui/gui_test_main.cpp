// Test entry of the window tests: one QApplication for the whole executable,
// on the offscreen platform unless another one was asked for.
#include <QApplication>
#include <QtGlobal>

#include <gtest/gtest.h>

#include "app/styles.h"
#include "tests/support/skip_policy.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kestrovan::app::apply_application_look();
    ::testing::InitGoogleTest(&argc, argv);
    kestrovan::test::install_skip_policy();
    return kestrovan::test::finish_run(RUN_ALL_TESTS());
}
