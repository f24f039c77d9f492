#pragma once
// The rows of the format list made from a page description: one row per shown format
// (newest first, as each is put at the top), then one row per subtitle at the bottom.

#include "common/json/jsontree.h"

#include <QList>
#include <QString>
#include <QStringList>

struct FormatRow
{
    // Indexes into `values`.
    enum Value { Extension, Resolution, Size, VideoCodec, AudioCodec, Status, GroupKey, ValueCount };

    QString caption;     // format id, or the subtitle's language code
    QStringList values;  // ValueCount texts
    bool checked = false;
    bool isFormat = false;  // a format row (the description has formats/<caption>)
    int height = 0;
    QString resolution;
};

// The rows of `page` (nothing when it has no "formats"). Formats below 720 lines are left
// out when the page has any of 720 or more (formats without a height stay). A video
// format without "fps" gets fps 30 in `page`; subtitle arrays are reversed once, marked by
// "subRevertOrder". Ticked: the formats whose id is one of the "+"-separated ids of the
// page's "format_id" and the first srt/vtt subtitle, one per group key. The status is the
// page's duration, or "已下载"/"已合并" from the page's entry in `historyVlist`.
QList<FormatRow> BuildFormatRows(JsonNode &page, const JsonNode &historyVlist);

// The ids of a page choice such as "2500+aud-English".
QStringList ChoiceIds(const QString &pageFormatId);

// Ticks row `index` and unticks every other row of its group key (rows with fewer than
// four values are ticked alone).
void TickInGroup(QList<FormatRow> &rows, int index);
