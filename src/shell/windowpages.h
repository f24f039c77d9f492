#pragma once
// The behaviour of every tab, wired to one window: what the program builds after its
// window and controller, in this order (the service controls use the download page).

#include "shell/downloadlist/downloadpage.h"
#include "shell/history/historypage.h"
#include "shell/media/mediatoolspage.h"
#include "shell/options/optionspage.h"
#include "shell/processes/processlistpage.h"
#include "shell/downloadlist/servicecontrols.h"
#include "shell/video/videopage.h"

class MainController;
class MainWindow;
class Runtime;

struct WindowPages
{
    WindowPages(MainController &controller, Runtime &runtime);
    // The pages own the models of the window's lists and die before the window: each
    // list lets go of its page's model first.
    ~WindowPages();
    WindowPages(const WindowPages &) = delete;
    WindowPages &operator=(const WindowPages &) = delete;

    MainWindow *const window;
    DownloadPage downloads;
    ProcessListPage processes;
    ServiceControls service;
    HistoryPage history;
    OptionsPage options;
    MediaToolsPage media;
    VideoPage video;
};
