#pragma once
// The widget side of the download list's commands: the right click that builds the
// shared menu `pmeun` from the rows' state and runs the chosen entry, the keys F5,
// Delete and Enter, and the double click. The commands themselves are DownloadActions;
// each acts on the gids taken when the menu opened or the key was pressed.

#include "common/json/jsontree.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <functional>

class DownloadActions;
class DownloadListModel;
class DownloadStore;
class QMenu;
class QPoint;
class QTableView;

class DownloadListCommands : public QObject
{
    Q_OBJECT
public:
    struct Context
    {
        DownloadStore *store = nullptr;
        DownloadListModel *model = nullptr;
        QTableView *view = nullptr;  // lv_downlist
        QMenu *menu = nullptr;       // pmeun
        DownloadActions *actions = nullptr;
        std::function<QDateTime()> lastRefresh;
        std::function<bool()> videoPageReady;
    };

    explicit DownloadListCommands(Context context, QObject *parent = nullptr);

    // The selected rows' gids, top to bottom, and all the list's gids.
    QStringList selectedGids() const;
    QStringList allGids() const;

    // The entries of the menu for the current rows (null: no menu).
    JsonNode menuEntries(const QStringList &selected, const QStringList &all) const;
    // Fills `pmeun` for the current rows; the gids it was filled for are kept for the
    // command chosen. False when no menu is shown.
    bool fillMenu();
    // Runs the entry `name` of the menu last filled, on the gids captured then.
    void runEntry(const QString &name);
    // Fills the menu, shows it at `globalPos` and runs the chosen entry.
    void showMenu(const QPoint &globalPos);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Context m_ctx;
    QStringList m_menuSelected;
    QStringList m_menuAll;
};
