// Entry point of every test program: a QApplication on the offscreen platform (unless a
// display was chosen), so that window tests and main-thread hand-overs have an event loop.
#include "platform/MainThread.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <cstdlib>

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    pellmar::MainThread::Init();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
