/*
 * Turns a page description into the rows shown in the format list and works out which of them
 * start ticked. BuildFormatRows walks the formats first and the subtitles second, and both passes
 * hand their ticks to TickInGroup, which keeps one tick per group key. The page is changed along
 * the way: formats can be renamed or given a frame rate, and subtitle arrays are reversed under
 * the "subRevertOrder" flag. The video history is just read, for the status text.
 */
#include "formatrows.h"

#include "common/util/textutil.h"
#include "video/pageanalysis.h"

#include <cmath>

namespace {

constexpr int kHdHeight = 720;

QString numberText(const JsonNode &n)
{
    // Whole numbers lose their fraction, so 30.0 gives "30", while 29.97 falls through to the
    // node's own text.
    if (n.isNumber()) {
        const double v = n.toDouble();
        if (std::floor(v) == v)
            return QString::number(qint64(v));
    }
    return n.toString();
}

QString statusText(const JsonNode &page, const JsonNode &historyVlist, const QString &caption)
{
    const QString duration = FormatDuration(page.integer("duration"));
    const JsonNode *entry = historyVlist.find(page.text("id", QStringLiteral("***")).toStdString());
    if (!entry)
        return duration;
    const JsonNode *items = entry->find("Downitem");
    const JsonNode *item = items && items->isObject() ? items->find(caption.toStdString()) : nullptr;
    // 99 stands for no recorded state, which leaves the duration as the status; 0 gives the first
    // text and every other value the second.
    const qint64 state = item ? item->toInt(99) : 99;
    if (state == 99)
        return duration;
    return state == 0 ? QStringLiteral("已下载") : QStringLiteral("已合并");
}

FormatRow formatRow(JsonNode &format, const JsonNode &page, const JsonNode &historyVlist)
{
    FormatRow row;
    row.isFormat = true;
    row.caption = format.text("format_id");
    row.height = int(format.integer("height"));
    row.resolution = format.text("resolution");
    const JsonNode *fps = format.find("fps");
    // The default goes into the page itself, so later readers of the page see the same rate as the
    // row. Only the literal "none" in "video_ext" prevents it. The pointer is looked up again
    // because the old one was null or referred to the replaced value.
    if ((!fps || fps->isNull()) && format.text("video_ext") != u"none") {
        format.set("fps", JsonNode(30));
        fps = format.find("fps");
    }
    const bool hasFps = fps && !fps->isNull();
    QString resolution = row.resolution;
    if (hasFps)
        resolution += QStringLiteral("P(") + numberText(*fps) + u')';

    double size = format.find("filesize") ? format.find("filesize")->toDouble() : 0;
    // The approximate size wins whenever the field exists, even over an exact one. A result below
    // 1 makes the cell show the protocol instead.
    if (const JsonNode *approx = format.find("filesize_approx"))
        size = approx->toDouble();
    const QString sizeText = size < 1 ? format.text("protocol") : FormatSize(quint64(size), 2);

    const QString vcodec = format.text("vcodec");
    const QString range = format.text("dynamic_range");
    QString codec;
    if (!vcodec.isEmpty() && vcodec != u"none")
        codec = vcodec;
    else if (!range.isEmpty())
        codec = range;
    else
        codec = format.text("asr") + u' ' + format.text("format_note");
    QString acodec = format.text("acodec");
    if (acodec == u"none")
        acodec.clear();

    // The group is the frame rate cut to a whole number: 29.97 gives "29" and 30 gives "30", so
    // those two can be ticked together. Formats without a rate share "0".
    const qint64 group = hasFps ? qint64(fps->toDouble()) : 0;
    row.values = {format.text("ext"), resolution, sizeText, codec,
                  QString(acodec + u' ' + range).trimmed(), statusText(page, historyVlist, row.caption),
                  QString::number(group)};
    return row;
}

} // namespace

QStringList ChoiceIds(const QString &pageFormatId)
{
    return pageFormatId.split(u'+', Qt::SkipEmptyParts);
}

void TickInGroup(QList<FormatRow> &rows, int index)
{
    FormatRow &ticked = rows[index];
    ticked.checked = true;
    // The row is already ticked here; a list this short has no group key to compare, so the other
    // rows are left alone.
    if (ticked.values.size() <= 3)
        return;
    const QString group = ticked.values.value(FormatRow::GroupKey);
    for (int i = 0; i < rows.size(); ++i) {
        if (i != index && rows[i].values.value(FormatRow::GroupKey) == group)
            rows[i].checked = false;
    }
}

QList<FormatRow> BuildFormatRows(JsonNode &page, const JsonNode &historyVlist)
{
    QList<FormatRow> rows;
    JsonNode *formats = page.find("formats");
    if (!formats)
        return rows;
    // The count needs a full pass before any row is made, since whether a low format is dropped
    // depends on formats that may come after it.
    int hd = 0;
    for (int i = 0; i < formats->size(); ++i) {
        if (formats->at(i).integer("height") >= kHdHeight)
            ++hd;
    }
    const QStringList choice = ChoiceIds(page.text("format_id"));
    for (int i = 0; i < formats->size(); ++i) {
        JsonNode &format = formats->at(i);
        const QString id = format.text("format_id");
        // Rows find their format in the page by caption, which is the format id, so the member
        // name has to match it. This runs before the height test, so left-out formats are renamed
        // too.
        if (!id.isEmpty() && formats->nameAt(i) != id)
            formats->rename(i, id.toStdString());
        const qint64 height = format.integer("height");
        if (hd > 0 && height != 0 && height < kHdHeight)
            continue;
        rows.prepend(formatRow(format, page, historyVlist));
        // The new row is at index 0 after the prepend. When two chosen ids share a group, the one
        // later in the page keeps the tick: with "a+b" both at 30, b unticks a.
        if (choice.contains(rows.front().caption))
            TickInGroup(rows, 0);
    }

    if (!page.contains("subRevertOrder"))
        page.set("subRevertOrder", JsonNode(false));
    // Read before the loop and set to true after it, so a second call with the same page leaves
    // the subtitle order as it is instead of turning it back.
    const bool reversed = page.find("subRevertOrder")->toBool();
    bool subtitleTicked = false;
    if (JsonNode *subtitles = page.find("subtitles"); subtitles && subtitles->isObject()) {
        const QString duration = FormatDuration(page.integer("duration"));
        for (int l = 0; l < subtitles->size(); ++l) {
            JsonNode &list = subtitles->at(l);
            if (!list.isArray())
                continue;
            if (!reversed) {
                // Swaps from both ends inwards; an empty list starts with b at -1 and a single
                // entry with b at 0, so neither enters the loop.
                for (int a = 0, b = list.size() - 1; a < b; ++a, --b) {
                    JsonNode first = list.at(a);
                    list.at(a) = list.at(b);
                    list.at(b) = std::move(first);
                }
            }
            for (int s = 0; s < list.size(); ++s) {
                const JsonNode &sub = list.at(s);
                FormatRow row;
                row.caption = subtitles->nameAt(l);
                row.values = {sub.text("ext"), sub.text("name"), QStringLiteral("subtitle"),
                              sub.text("__yt_dlp_client"), QStringLiteral(" / "), duration,
                              QStringLiteral("1")};
                rows.append(row);
                const QString ext = row.values.front();
                if (!subtitleTicked && (ext == u"srt" || ext == u"vtt")) {
                    subtitleTicked = true;
                    TickInGroup(rows, int(rows.size()) - 1);
                }
            }
        }
    }
    page.set("subRevertOrder", JsonNode(true));
    return rows;
}
