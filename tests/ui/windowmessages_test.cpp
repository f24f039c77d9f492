// The window as the program builds it, shown, every tab visited and a row selected,
// then taken down as the program does it (the pages before the window, with events
// served in between): Qt writes no warning meanwhile.
#include "common/util/appstate.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "downloads/refresh/refreshloop.h"
#include "shell/history/historytab.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "shell/widgets/sidetabwidget.h"
#include "shell/windowpages.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>

#include <memory>

#include <gtest/gtest.h>

namespace {

QStringList g_warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_warnings << text;
}

// Installs the collector for the life of the guard.
class WarningCollector
{
public:
    WarningCollector() : m_previous(qInstallMessageHandler(collectWarnings)) { g_warnings.clear(); }
    ~WarningCollector() { qInstallMessageHandler(m_previous); }
    WarningCollector(const WarningCollector &) = delete;
    WarningCollector &operator=(const WarningCollector &) = delete;

private:
    QtMessageHandler m_previous;
};

void clickEveryList(QWidget *window)
{
    for (QAbstractItemView *list : window->findChildren<QAbstractItemView *>()) {
        if (list->objectName().isEmpty())
            continue;
        const QPointF at(10, 10);
        for (const QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(t, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                          t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(list->viewport(), &e);
        }
    }
}

} // namespace

TEST(WindowMessages, BuildingShowingAndTakingDownTheWindowWarnsOfNothing)
{
    SetAppClosing(false);
    ScriptedPrompts prompts;
    ScopedPrompts scoped(prompts);
    Runtime runtime;
    Runtime::setInstance(&runtime);
    const WarningCollector collector;
    {
        MainWindow window;
        MainController controller(&window, runtime, {"zorvik"});
        {
            // One download in the history, so its list has a row to select.
            const auto held = controller.Store.lock();
            controller.Store.RpcListData().add(
                "0123456789abcdef",
                JsonNode::fromJson(R"({"date":"2026-12-15","status":"Done","title":"done.zip","uri":"u"})"));
        }
        auto pages = std::make_unique<WindowPages>(controller, runtime);
        // No service here: the test makes no refresh passes.
        pages->downloads.loop().stop();
        window.show();
        SideTabWidget *tabs = window.tabs();
        for (int t = 0; t < tabs->count(); ++t) {
            tabs->setCurrentIndex(t);
            QApplication::processEvents();
        }
        tabs->setCurrentIndex(tabs->indexOf(window.historyTab()));
        QApplication::processEvents();
        clickEveryList(&window);

        // The program's close takes the pages down first, and serves events before the
        // window goes (a refresh loop that stops, a click still queued).
        pages.reset();
        QApplication::processEvents();
        clickEveryList(&window);
        QApplication::processEvents();
    }
    Runtime::setInstance(nullptr);
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join(u'\n').toStdString();
}
