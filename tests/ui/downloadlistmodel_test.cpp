/*
 * Checks which signals the download list model sends when one snapshot replaces another, and what
 * its cells return. rowsOf() builds the snapshots, Announced records the model's signals, and a
 * table of cases compares the recorded ranges with the expected ones. The order matters there: a
 * first snapshot is published, then the recorder is attached, then the second snapshot is
 * published, so that only the second step is measured.
 */
#include "shell/downloadlist/downloadlistmodel.h"

#include <gtest/gtest.h>

#include <QBrush>
#include <QColor>
#include <QFont>

#include <memory>
#include <string>
#include <vector>

namespace {

// A snapshot of `count` rows; the text of row k is `texts[k]` when given, else "r<k>".
std::shared_ptr<DownloadListSnapshot> rowsOf(int count, std::uint64_t serial, std::uint64_t base, int firstChanged,
                                             const std::string &tag = "r")
{
    auto s = std::make_shared<DownloadListSnapshot>();
    for (int k = 0; k < count; ++k) {
        DownloadListRow row;
        // The row number padded to 16 digits, so row 3 gets 0000000000000003. Row k has the same
        // gid in every snapshot, whatever the tag.
        row.gid = QStringLiteral("%1").arg(k, 16, 10, QLatin1Char('0'));
        row.caption = QString::fromStdString(tag) + QString::number(k);
        row.texts = {QStringLiteral("1 MB"), QStringLiteral("512 KB"), QStringLiteral("0 B"),
                     QStringLiteral("Live"), QStringLiteral("--")};
        row.totalBytes = 1048576;
        row.completedBytes = 524288 + k;
        s->rows.push_back(row);
    }
    // `base` names the serial of the snapshot these rows were made from. `firstChanged` only
    // counts when that is the snapshot on show; rows before it are then taken as unchanged.
    s->serial = serial;
    s->base = base;
    s->firstChanged = firstChanged;
    return s;
}

// An inclusive span of rows; the default -1, -1 stands for "no such signal".
struct Range
{
    int first = -1, last = -1;
    bool operator==(const Range &) const = default;
};

// What the model announced, with the row count the view saw at each step.
struct Announced
{
    // The handlers capture `this`, so the recorder must stay where it was made for as long as the
    // model can still signal.
    explicit Announced(DownloadListModel &model)
    {
        QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeInserted, &model,
                         [this, &model](const QModelIndex &, int first, int last) {
                             countsConsistent = countsConsistent && model.rowCount() == before;
                             inserted.push_back({first, last});
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model, [this, &model](const QModelIndex &, int first, int last) {
            // Growing from 3 to 5 rows announces 3 to 4, so the count must now be 3 + 4 - 3 + 1 =
            // 5.
            countsConsistent = countsConsistent && model.rowCount() == before + last - first + 1;
        });
        QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, &model,
                         [this, &model](const QModelIndex &, int first, int last) {
                             countsConsistent = countsConsistent && model.rowCount() == before;
                             removed.push_back({first, last});
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model, [this, &model](const QModelIndex &, int first, int last) {
            countsConsistent = countsConsistent && model.rowCount() == before - (last - first + 1);
        });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
                         [this, &model](const QModelIndex &from, const QModelIndex &to) {
                             wholeRows = wholeRows && from.column() == 0 && to.column() == model.columnCount() - 1;
                             changed.push_back({from.row(), to.row()});
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &model, [this] { ++resets; });
    }

    // Several signals of one kind give -2, -2, which matches no expected range, so a change
    // announced in pieces fails the test.
    static Range only(const std::vector<Range> &signals_)
    {
        if (signals_.empty())
            return {};
        return signals_.size() == 1 ? signals_.front() : Range{-2, -2};
    }

    // Row count before the measured publish; to be set after construction and before publishing,
    // as the count checks start from it.
    int before = 0;
    std::vector<Range> inserted, removed, changed;
    int resets = 0;
    bool countsConsistent = true, wholeRows = true;
};

} // namespace

TEST(DownloadListModel, PublishSignalsOnlyWhatChanged)
{
    constexpr Range none{-1, -1};
    // Ranges are inclusive. With 10 rows and firstChanged 7, only 7 to 9 are repainted; with
    // firstChanged 3, seven of ten changed and one signal covers 0 to 9. Rows added or removed are
    // not repeated in `changed`: going from 6 to 8 with firstChanged 5 inserts 6 to 7 and repaints
    // just row 5.
    const struct
    {
        const char *what;
        int before, after;
        bool builtFromShown;  // the new rows were made from the ones shown
        int firstChanged;
        Range inserted, removed, changed;
    } cases[] = {
        {"nothing changed", 10, 10, true, 10, none, none, none},
        {"the last rows changed", 10, 10, true, 7, none, none, {7, 9}},
        {"most rows changed: all repainted", 10, 10, true, 3, none, none, {0, 9}},
        {"rows added at the end", 3, 5, true, 3, {3, 4}, none, none},
        {"rows added, one changed", 6, 8, true, 5, {6, 7}, none, {5, 5}},
        {"rows removed at the end", 5, 2, true, 2, none, {2, 4}, none},
        {"rows removed, the rest moved up", 6, 4, true, 1, none, {4, 5}, {0, 3}},
        {"rows from elsewhere", 3, 3, false, 3, none, none, {0, 2}},
        {"emptied", 4, 0, true, 0, none, {0, 3}, none},
        {"filled", 0, 4, false, 0, {0, 3}, none, none},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DownloadListModel model;
        model.publish(rowsOf(c.before, 1, 0, 0));
        ASSERT_EQ(model.rowCount(), c.before);

        Announced announced(model);
        announced.before = c.before;
        // The shown snapshot has serial 1, so base 7 marks rows from elsewhere: firstChanged 3 of
        // 3 would mean "nothing changed", yet all three must be repainted.
        model.publish(rowsOf(c.after, 2, c.builtFromShown ? 1 : 7, c.firstChanged, "n"));

        EXPECT_EQ(model.rowCount(), c.after);
        EXPECT_EQ(announced.resets, 0);
        EXPECT_TRUE(announced.countsConsistent);
        EXPECT_TRUE(announced.wholeRows);
        EXPECT_EQ(Announced::only(announced.inserted), c.inserted);
        EXPECT_EQ(Announced::only(announced.removed), c.removed);
        EXPECT_EQ(Announced::only(announced.changed), c.changed);
        // The tag "n" makes every text differ from the first snapshot, so this proves the model
        // reads the new one even for rows it announced no change for.
        for (int k = 0; k < c.after; ++k)
            ASSERT_EQ(model.data(model.index(k, 0), Qt::DisplayRole).toString(), "n" + QString::number(k));
    }
}

// The display text and the raw value come from separate fields of the row: the speed cell shows "0
// B" while its raw value is 2097152. The status column has no number, so its raw value is the text
// itself.
TEST(DownloadListModel, CellsReadTheSnapshot)
{
    DownloadListModel model;
    auto rows = rowsOf(1, 1, 0, 0);
    rows->rows[0].rgb = 0xFF0000;
    rows->rows[0].bold = true;
    rows->rows[0].speed = 2097152;
    model.publish(rows);
    const QModelIndex caption = model.index(0, 0), speed = model.index(0, 3), status = model.index(0, 4);
    EXPECT_EQ(model.data(caption, Qt::DisplayRole).toString(), "r0");
    EXPECT_EQ(model.data(caption, Qt::ToolTipRole).toString(), "r0");
    EXPECT_EQ(model.data(speed, Qt::DisplayRole).toString(), "0 B");
    EXPECT_EQ(model.data(speed, DownloadListModel::RawRole).toLongLong(), 2097152);
    EXPECT_EQ(model.data(model.index(0, 1), DownloadListModel::RawRole).toLongLong(), 1048576);
    EXPECT_EQ(model.data(model.index(0, 2), DownloadListModel::RawRole).toLongLong(), 524288);
    EXPECT_EQ(model.data(status, DownloadListModel::RawRole).toString(), "Live");
    EXPECT_EQ(model.data(status, DownloadListModel::GidRole).toString(), "0000000000000000");
    EXPECT_EQ(model.data(status, Qt::ForegroundRole).value<QBrush>().color(), QColor(0xFF, 0, 0));
    EXPECT_TRUE(model.data(status, Qt::FontRole).value<QFont>().bold());
    // Row 1 is one past the end: the model must answer with an invalid value and an empty gid.
    EXPECT_FALSE(model.data(model.index(1, 0), Qt::DisplayRole).isValid());
    EXPECT_EQ(model.gidAt(1), QString());
}
