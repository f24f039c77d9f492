#pragma once
// The behaviour of every tab, wired to one window: what the program builds after its
// window and controller, in this order (the service controls use the download page).

#include "shell/downloadpage.h"
#include "shell/historypage.h"
#include "shell/mediatoolspage.h"
#include "shell/optionspage.h"
#include "shell/processlistpage.h"
#include "shell/servicecontrols.h"
#include "shell/videopage.h"

class MainController;
class Runtime;

struct WindowPages
{
    WindowPages(MainController &controller, Runtime &runtime)
        : downloads(controller, runtime),
          processes(controller, runtime),
          service(controller, runtime, downloads),
          history(controller, runtime),
          options(controller, runtime),
          media(controller, runtime),
          video(controller, runtime)
    {
    }

    DownloadPage downloads;
    ProcessListPage processes;
    ServiceControls service;
    HistoryPage history;
    OptionsPage options;
    MediaToolsPage media;
    VideoPage video;
};
