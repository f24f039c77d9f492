#include "application.h"

#include "common/desktoputil.h"
#include "common/prompts.h"
#include "common/runtime.h"
#include "common/settings.h"
#include "platform/instancechannel.h"
#include "platform/processtable.h"
#include "shell/maincontroller.h"
#include "shell/downloadpage.h"
#include "shell/mainwindow.h"
#include "shell/qtprompts.h"
#include "shell/uifonts.h"

#include <QElapsedTimer>
#include <QThread>

ZorvikApplication::ZorvikApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Zorvik"));
    // Dialogs are windows of their own and do not inherit the main window's font.
    setFont(UiFont(UiFace::YaHei, 13));
    // The end of the desktop session closes the window with its close steps.
    connect(this, &QGuiApplication::commitDataRequest, this, [] {
        for (QWidget *w : topLevelWidgets())
            if (qobject_cast<MainWindow *>(w))
                w->close();
    });
}

bool ZorvikApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        ShowNotice(QString::fromUtf8(e.what()), 2);
    } catch (...) {
        ShowNotice(QStringLiteral("unknown error"), 2);
    }
    return false;
}

bool ForwardToRunningInstance(const QStringList &arguments)
{
    const JsonNode list = CommandLineFileList(arguments);
    if (list.isEmpty())
        return false;
    // No window recorded: nothing to send to.
    if (SettingValue(QStringLiteral("AppHandle")).toLongLong() == 0)
        return false;
    return SendToRunningInstance(list.toText());
}

bool EndRunningInstance()
{
    const qint64 pid = SettingValue(QStringLiteral("AppPID")).toLongLong();
    // A stored id may belong to another program by now: only this program is ended.
    return ProcessTable::killIfRunning(pid, QCoreApplication::applicationFilePath());
}

int RunZorvik(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const bool addItem = arguments.size() > 1 && arguments[1] == QLatin1String("AddItem");

    bool first = IsFirstInstance(QString::fromLatin1(InstanceName));
    if (!first && addItem) {
        // A forwarding start needs no display.
        QCoreApplication app(argc, argv);
        Runtime runtime;
        ForwardToRunningInstance(arguments);
        return 0;
    }

    ZorvikApplication app(argc, argv);
    Runtime runtime;
    Runtime::setInstance(&runtime);
    if (!first) {
        EndRunningInstance();
        // The ended instance's lock is taken over as soon as its process is gone.
        QElapsedTimer clock;
        clock.start();
        while (!(first = IsFirstInstance(QString::fromLatin1(InstanceName))) && clock.elapsed() < 3000)
            QThread::msleep(50);
    }

    QtPrompts prompts;
    Prompts::setInstance(&prompts);
    int result = 0;
    {
        MainWindow window;
        prompts.setParent(&window);
        MainController controller(&window, runtime, arguments);
        DownloadPage downloads(controller, runtime);
        controller.FormCreate();
        window.show();
        result = app.exec();
        controller.FormDestroy();
        prompts.setParent(nullptr);
    }
    Prompts::setInstance(nullptr);
    Runtime::setInstance(nullptr);
    return result;
}
