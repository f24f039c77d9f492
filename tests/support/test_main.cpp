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

namespace {

// Tests of a suite share one process; each still starts on a profile of its own.
class FreshHomePerTest : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo &) override { testenv::isolateHome(); }
};

} // namespace

int main(int argc, char **argv)
{
    testenv::isolateHome();
#ifdef ZORVIK_TEST_GUI
    // Widget tests draw off screen unless told otherwise; test discovery runs them too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshHomePerTest);
    int result = 0;
    {
        TestApp app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    testenv::removeRoot();
    return result;
}
