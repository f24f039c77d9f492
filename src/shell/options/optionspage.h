#pragma once
// The behaviour of the tab "配置管理": the option list filled each time the tab shows,
// its context menu (the shared `pmeun`) and double-click, and the menu's commands. The
// logic lives in GlobalOptionEditor; this class ties it to the list.

#include "common/json/jsontree.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

class GlobalOptionEditor;
class MainController;
class OptionListModel;
class QModelIndex;
class QPoint;
class QTableView;
class Runtime;

class OptionsPage : public QObject
{
    Q_OBJECT
public:
    OptionsPage(MainController &controller, Runtime &runtime, QObject *parent = nullptr);
    ~OptionsPage() override;

    // Fills the list again (wait cursor on the list meanwhile). The commands below
    // complete once their requests are answered; the event loop turns meanwhile.
    QCoro::Task<> RefreshConfList();
    // The entries of the menu for a right click on `clicked` (an invalid index: below
    // the rows), as AddMenuSpec entries; empty when no menu opens.
    JsonNode menuEntries(const QModelIndex &clicked) const;
    // Runs the menu entry of that name.
    QCoro::Task<> runOptionMenuEntry(QString name);
    // Double-click on a row: the edit dialog unless the row is locked.
    QCoro::Task<> editOptionAt(QModelIndex index);

private:
    void showOptionMenuAt(const QPoint &pos);
    QCoro::Task<> EditGlobalOption(int row);
    // The one selected row; -1 when none or several are selected.
    int selectedRow() const;

    MainController &m_controller;
    Runtime &m_runtime;
    QTableView *m_list;
    OptionListModel *m_model;
    std::unique_ptr<GlobalOptionEditor> m_editor;
};
