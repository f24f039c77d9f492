#include "windowpages.h"

#include "shell/maincontroller.h"
#include "shell/mainwindow.h"

#include <QAbstractItemView>

namespace {

bool ownedBy(const QObject *object, const QObject *owner)
{
    for (; object; object = object->parent())
        if (object == owner)
            return true;
    return false;
}

} // namespace

WindowPages::WindowPages(MainController &controller, Runtime &runtime)
    : window(controller.window()),
      downloads(controller, runtime),
      processes(controller, runtime),
      service(controller, runtime, downloads),
      history(controller, runtime),
      options(controller, runtime),
      media(controller, runtime),
      video(controller, runtime)
{
}

WindowPages::~WindowPages()
{
    // A list whose model is gone keeps a selection model without a model, and every
    // selection it still makes (its own reset, a late click) is a warning.
    for (QAbstractItemView *list : window->findChildren<QAbstractItemView *>()) {
        if (list->model() && !ownedBy(list->model(), window))
            list->setModel(nullptr);
    }
}
