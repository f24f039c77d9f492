#include "zorvikapplication.h"

#include "app/instancehandoff.h"
#include "aria2/aria2service.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "platform/systemproxy.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "shell/dialogs/qtprompts.h"
#include "shell/dialogs/qttranslations.h"
#include "shell/widgets/uifonts.h"
#include "shell/windowpages.h"

#include <cstdio>

ZorvikApplication::ZorvikApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Zorvik"));
    InstallQtTranslations(*this);
    // Dialogs are windows of their own and do not inherit the main window's font.
    setFont(UiFont(UiFace::YaHei, 13));
    // The end of the desktop session closes the window with its close steps.
    connect(this, &QGuiApplication::commitDataRequest, this, [] {
        for (QWidget *w : topLevelWidgets())
            if (qobject_cast<MainWindow *>(w))
                w->close();
    });
}

int ZorvikApplication::run(const QStringList &arguments, bool replaceRunning)
{
    Runtime runtime;
    Runtime::setInstance(&runtime);
    // The desktop's proxy is read by a program: on a worker, before anything needs it.
    RefreshDesktopProxy();
    QtPrompts prompts;
    Prompts::setInstance(&prompts);
    // Two windows would both save one store: without the running window's lock, none opens.
    qint64 holder = 0;
    if (replaceRunning && !ReplaceRunningInstance(&holder)) {
        const QString text = CannotReplaceText(holder);
        std::fprintf(stderr, "%s\n", qUtf8Printable(text));
        ShowNotice(text, 2);
        Prompts::setInstance(nullptr);
        Runtime::setInstance(nullptr);
        return 1;
    }
    int result = 0;
    {
        MainWindow window;
        prompts.setParent(&window);
        MainController controller(&window, runtime, arguments);
        WindowPages pages(controller, runtime);
        controller.buildWindow();
        window.show();
        result = exec();
        // A service start or stop still on its worker uses the controller's objects.
        Aria2Service::finishServiceThread();
        controller.tearDown();
        prompts.setParent(nullptr);
    }
    Prompts::setInstance(nullptr);
    Runtime::setInstance(nullptr);
    return result;
}
