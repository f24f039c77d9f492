// The whole window as the program puts it together, against its own aria2c on loopback:
// the service starts with the window, a download added from a throttled loopback server
// runs to its end, and every tab then shows what it should. With ZORVIK_SHOT_DIR set,
// each tab is saved as a picture there.
#include "aria2/aria2service.h"
#include "common/util/appstate.h"
#include "common/process/jobpool.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "shell/downloadlist/downloadlistmodel.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "shell/processes/processestab.h"
#include "shell/processes/processlistmodel.h"
#include "shell/widgets/sidetabwidget.h"
#include "shell/windowpages.h"
#include "support/aria2_fixture.h"
#include "support/testenv.h"
#include "ui_processestab.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTableView>

#include <gtest/gtest.h>

TEST(WindowTour, ADownloadFromStartToHistoryAcrossTheTabs)
{
    SetAppClosing(false);
    setting::TrackersUrl.set(QStringLiteral("http://127.0.0.1:%1/none.txt").arg(testenv::freePort()));
    const QString www = testenv::freshDir("tour-www");
    {
        QFile f(www + "/tour.bin");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(2 * 1024 * 1024, 'z'));
    }
    const quint16 port = testenv::freePort();
    QProcess server;
    server.start("/usr/bin/python3", {ZORVIK_SOURCE_DIR "/tests/support/throttled_http.py", www,
                                      QString::number(port), QString::number(1024 * 1024), "60"});
    ASSERT_TRUE(server.waitForReadyRead(10000));

    ScriptedPrompts prompts;
    ScopedPrompts scoped(prompts);
    Runtime runtime;
    Runtime::setInstance(&runtime);
    QString aria2;
    {
        MainWindow window;
        MainController controller(&window, runtime, {"zorvik"});
        WindowPages pages(controller, runtime);
        DownloadPage &downloads = pages.downloads;
        ProcessListPage &processes = pages.processes;
        controller.buildWindow();
        window.show();
        aria2 = runtime.ExecExe();

        // A start tries up to three ports, each given several seconds: a loaded machine may
        // need most of that.
        ASSERT_TRUE(testenv::pumpUntil([&] { return runtime.IsRunning.load(); }, 60000))
            << "the service did not start: " << setting::ServiceStartError.value().toStdString() << " | notices: "
            << prompts.texts("notice").join("|").toStdString() << " | log: " << runtime.Action().toText().toStdString();
        controller.addDownloads(JsonNode::fromJson(
            QStringLiteral(R"({"0":"http://127.0.0.1:%1/tour.bin"})").arg(port).toStdString()));
        DownloadListModel &list = downloads.model();
        ASSERT_TRUE(testenv::pumpUntil(
            [&] {
                return list.rowCount() == 1
                       && list.data(list.index(0, 4), Qt::DisplayRole).toString() == QStringLiteral("Done");
            },
            30000))
            << "the download did not finish";

        const QString shots = qEnvironmentVariable("ZORVIK_SHOT_DIR");
        if (!shots.isEmpty())
            QDir().mkpath(shots);
        SideTabWidget *tabs = window.tabs();
        for (int t = 0; t < tabs->count(); ++t) {
            tabs->setCurrentIndex(t);
            QApplication::processEvents();
            if (tabs->currentWidget() == window.processesTab()) {
                // Our aria2c listens: its rows lead the list, in red.
                ProcessListModel &rows = processes.model();
                ASSERT_TRUE(testenv::pumpUntil([&] { return rows.rowCount() > 0; }, 10000));
                EXPECT_TRUE(rows.rowAt(0)->ours);
            }
            testenv::pumpUntil([] { return false; }, 300);  // let the tab settle
            if (!shots.isEmpty()) {
                EXPECT_TRUE(window.grab().save(shots + QStringLiteral("/tour-%1.png").arg(t + 1)));
            }
        }
        EXPECT_TRUE(prompts.texts("notice").filter(QStringLiteral("失败")).isEmpty())
            << prompts.texts("notice").join("|").toStdString();
        window.close();
    }
    Runtime::setInstance(nullptr);
    for (const qint64 pid : aria2test::processesOf(aria2))
        aria2test::stopProcess(pid);
    server.kill();
    server.waitForFinished();
}
