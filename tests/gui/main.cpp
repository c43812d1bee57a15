/*
 * Runs the linked GoogleTest tests in one process, around a single QApplication.
 */
#include "Application.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform plugin from this; a non-empty value is
    // kept.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    TApplication application;
    Application->Initialize();
    Application->Title = "Vantrel";
    return RUN_ALL_TESTS();
}
