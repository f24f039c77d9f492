/*
 * Converts the store's show rows into display rows and picks each row's text colour and weight
 * from its status and speed. The RowStyleFor overloads and RowStyleForGid all end in the one
 * taking a string view, so the colour rules live in one place.
 */
#include "downloadrows.h"

#include "downloads/store/downloadstore.h"

#include "common/json/jsontree.h"
#include "downloads/refresh/statuscodes.h"

#include <array>

DownloadRow RowFromShowRow(const QString &gid, const JsonNode &showRow)
{
    DownloadRow row;
    const std::int64_t connections = showRow.integer("connections");
    const QString name = showRow.text("name");
    // Three connections on "a.zip" give "[3]a.zip"; with none, the name stands alone.
    row.caption = connections > 0
                      ? QString(QLatin1Char('[') + QString::number(connections) + QLatin1Char(']') + name)
                      : name;
    // The gid comes last, at index 5, after the five column texts.
    row.subItems = QStringList{showRow.text("totalLength"), showRow.text("completedLength"),
                               showRow.text("downloadSpeed"), showRow.text("status"),
                               showRow.text("xtime"), gid};
    row.imageIndex = int(showRow.integer("ico", -1));
    return row;
}

bool DownloadRowAt(DownloadStore &store, int i, DownloadRow &row)
{
    const auto guard = store.lock();
    const JsonNode &rows = store.DataShowlist();
    // On an index outside the list `row` is left untouched. The list can have shrunk since the
    // caller took its index, so the check is made under the lock.
    if (i < 0 || i >= rows.size())
        return false;
    row = RowFromShowRow(rows.nameAt(i), rows.at(i));
    return true;
}

RowStyle RowStyleFor(const QString &status, std::int64_t speed)
{
    // `code` owns the bytes that the view points to and must live until the call returns.
    const std::string code = status.toStdString();
    return RowStyleFor(std::string_view(code), speed);
}

RowStyle RowStyleFor(std::string_view status, std::int64_t speed)
{
    // These three states decide the style whatever the speed; the others fall through to the speed
    // steps.
    switch (StateOfCode(status)) {
    case DownloadState::Done:
        return {0x808080, true};
    case DownloadState::Paused:
        return {0x706F86, false};
    case DownloadState::Error:
        return {0xFF0000, false};
    default:
        break;
    }
    // Steps of 1048577 + n * 1000000 bytes/s, fastest first.
    static constexpr std::array<RowStyle, 8> bySpeed{{{0xFF0000, true},
                                                      {0xFF8000, true},
                                                      {0xFF0080, true},
                                                      {0xFF8040, true},
                                                      {0xFF8040, true},
                                                      {0xFF00FF, false},
                                                      {0x0000FF, false},
                                                      {0x800000, false}}};
    // The first threshold reached from the top wins. At 3500000 bytes/s, n = 3 (4048577) is too
    // high and n = 2 (3048577) fits, giving bySpeed[5], 0xFF00FF. Below 1048577 the default green
    // is used.
    for (int n = 7; n >= 0; --n)
        if (speed >= 1048577 + std::int64_t(n) * 1000000)
            return bySpeed[std::size_t(7 - n)];
    return {0x008040, false};
}

RowStyle RowStyleForGid(DownloadStore &store, const QString &gid)
{
    const QString status = store.GetItemName(gid, QStringLiteral("_status"));
    // A speed text that is empty or not a number becomes 0, which gives the default green unless
    // the status decides.
    const qint64 speed = store.GetItemName(gid, QStringLiteral("_downloadSpeed")).toLongLong();
    return RowStyleFor(status, speed);
}
