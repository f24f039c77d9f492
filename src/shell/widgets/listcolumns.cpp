/*
 * Holds one table of column descriptions, keyed by the list's object name, and applies it to
 * views. ApplyListColumns looks the list up, sets the captions first so that the sections exist,
 * then the widths, and last the guard that enforces minimum widths. ListColumnHeader reads the
 * same table for models that supply their own header. A list whose name is not in the table is
 * left untouched.
 */
#include "listcolumns.h"

#include <QHash>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QTreeView>
#include <QTreeWidget>

namespace {

using Columns = QList<ListColumn>;
constexpr Qt::Alignment kCentred = Qt::AlignHCenter | Qt::AlignVCenter;

const QHash<QString, Columns> &allColumns()
{
    // Values follow the field order of ListColumn: caption, width, minimum, alignment, fills;
    // omitted ones take the struct's defaults. So {"配置值", 280, 100} starts 280 wide, cannot go
    // below 100, is left-aligned and does not stretch. The keys must match the object names in the
    // forms.
    static const QHash<QString, Columns> columns = {
        {QStringLiteral("lv_downlist"),
         {{QStringLiteral("任务名称"), 460, 0, Qt::AlignLeft | Qt::AlignVCenter, true},
          {QStringLiteral("总大小"), 90},
          {QStringLiteral("已下载"), 90},
          {QStringLiteral("速度"), 90},
          {QStringLiteral("状态"), 50, 0, kCentred},
          {QStringLiteral("时间"), 88}}},
        {QStringLiteral("lv_videolist"),
         {{QStringLiteral("ID"), 80},
          {QStringLiteral("类型"), 80},
          {QStringLiteral("规格(FPS)"), 140},
          {QStringLiteral("大小"), 100},
          {QStringLiteral("编码格式"), 160},
          {QStringLiteral("音画"), 100},
          {QStringLiteral("操作"), 180}}},
        // One column that always spans the list (the header stretches it).
        {QStringLiteral("lv_flist"), {{QStringLiteral("文件名路径 (拖动路径排序,支持合并多个字幕)"), 700}}},
        {QStringLiteral("lv_histdown"),
         {{QStringLiteral("时间"), 90},
          {QStringLiteral("状态"), 50},
          {QStringLiteral("名称"), 400},
          {QStringLiteral("Dir"), 110},
          {QStringLiteral("信息"), 190}}},
        {QStringLiteral("lv_conf"),
         {{QStringLiteral("配置名"), 180}, {QStringLiteral("配置值"), 280, 100}, {QStringLiteral("默认值"), 360, 360}}},
        {QStringLiteral("lst_press"),
         {{QStringLiteral("端口"), 60},
          {QStringLiteral("IP"), 100},
          {QStringLiteral("远程端口"), 70},
          {QStringLiteral("远程IP"), 100},
          {QStringLiteral("进程ID"), 60},
          {QStringLiteral("类型"), 100},
          {QStringLiteral("应用程序"), 350}}},
    };
    return columns;
}

QHeaderView *headerOf(QAbstractItemView *list)
{
    if (auto *table = qobject_cast<QTableView *>(list))
        return table->horizontalHeader();
    if (auto *tree = qobject_cast<QTreeView *>(list))
        return tree->header();
    return nullptr;
}

void setCaptions(QAbstractItemView *list, const Columns &columns)
{
    // The widget classes are tested before the bare view because they always have a model of their
    // own and would never reach the last branch. A plain view that already has a model matches no
    // branch: its captions come from that model.
    if (auto *table = qobject_cast<QTableWidget *>(list)) {
        table->setColumnCount(int(columns.size()));
        for (int i = 0; i < columns.size(); ++i) {
            auto *item = new QTableWidgetItem(columns[i].caption);
            item->setTextAlignment(columns[i].alignment);
            table->setHorizontalHeaderItem(i, item);
        }
    } else if (auto *tree = qobject_cast<QTreeWidget *>(list)) {
        auto *item = new QTreeWidgetItem;
        for (int i = 0; i < columns.size(); ++i) {
            item->setText(i, columns[i].caption);
            item->setTextAlignment(i, columns[i].alignment);
        }
        // The tree takes ownership of the new header item and deletes the one it replaces.
        tree->setHeaderItem(item);
    } else if (!list->model()) {
        // The column count is given up front because setHeaderData refuses sections the model does
        // not have. The list is the model's parent, so the model lives until the list goes, even
        // after another model replaces it.
        auto *model = new QStandardItemModel(0, int(columns.size()), list);
        for (int i = 0; i < columns.size(); ++i) {
            model->setHeaderData(i, Qt::Horizontal, columns[i].caption);
            model->setHeaderData(i, Qt::Horizontal, QVariant::fromValue(columns[i].alignment),
                                 Qt::TextAlignmentRole);
        }
        list->setModel(model);
    }
}

// Keeps each section at least at its minimum whenever the user or a model resizes it.
void guardMinimums(QHeaderView *header, const Columns &columns)
{
    QList<int> minimums;
    for (const ListColumn &c : columns)
        minimums.append(c.minimum);
    // The property doubles as the mark that the handler is connected. A repeated call for the same
    // header replaces the minimums and returns, so handlers do not pile up; the connected one
    // reads the property afresh at each resize.
    const bool guarded = header->property("minimumWidths").isValid();
    header->setProperty("minimumWidths", QVariant::fromValue(minimums));
    if (guarded)
        return;
    QObject::connect(header, &QHeaderView::sectionResized, header, [header](int section, int, int size) {
        const auto mins = header->property("minimumWidths").value<QList<int>>();
        // resizeSection emits sectionResized again, but then the size equals the minimum and the
        // recursion ends. Dragging "配置值" to 60 gives 60 < 100, so it is set to 100, and the second
        // pass does nothing.
        if (section < mins.size() && size < mins[section])
            header->resizeSection(section, mins[section]);
    });
}

} // namespace

const QList<ListColumn> &ListColumnsOf(QStringView listName)
{
    // Static, so the reference returned for an unknown name stays valid, like those into the
    // table.
    static const Columns none;
    const auto &columns = allColumns();
    const auto it = columns.constFind(listName.toString());
    return it == columns.cend() ? none : *it;
}

QVariant ListColumnHeader(QStringView listName, int section, Qt::Orientation orientation, int role)
{
    const Columns &columns = ListColumnsOf(listName);
    if (orientation != Qt::Horizontal || section < 0 || section >= columns.size())
        return {};
    if (role == Qt::DisplayRole)
        return columns[section].caption;
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(columns[section].alignment);
    return {};
}

void ApplyListColumns(QAbstractItemView *list)
{
    const Columns &columns = ListColumnsOf(list->objectName());
    QHeaderView *header = headerOf(list);
    if (columns.isEmpty() || !header)
        return;
    setCaptions(list, columns);
    // Also bounded by the header's own count: a view whose model has fewer columns, or none yet,
    // gets widths just for the sections that exist.
    for (int i = 0; i < columns.size() && i < header->count(); ++i) {
        header->resizeSection(i, columns[i].width);
        // A stretched section is sized by the header from the space left over, so the width set
        // above does not last and the user cannot drag it.
        if (columns[i].fills)
            header->setSectionResizeMode(i, QHeaderView::Stretch);
    }
    guardMinimums(header, columns);
}
