// Shared gtest entry: isolates HOME and XDG folders, then starts the Qt application
// object the code under test expects (a QApplication for widget tests).
#include "testenv.h"

#include <gtest/gtest.h>

#ifdef ZORVIK_TEST_GUI
#include <QApplication>
using TestApp = QApplication;
#else
#include <QCoreApplication>
using TestApp = QCoreApplication;
#endif

int main(int argc, char **argv)
{
    testenv::isolateHome();
#ifdef ZORVIK_TEST_GUI
    // Widget tests draw off screen unless told otherwise; test discovery runs them too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        TestApp app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    testenv::removeRoot();
    return result;
}
