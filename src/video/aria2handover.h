#pragma once
// Formats of the analysed page handed to the aria2 download list: the URL list, the
// per-format aria2 options (`ZorvaDownOPt`) and the extra record of the new downloads.
//
// Only direct downloads are handed over (http, https, ftp): a playlist or manifest
// address would be saved as if it were the video. Names from the page become the "out"
// name only after SafeFileName, since aria2 writes "../x" outside its folder.

#include "common/json/jsontree.h"

#include <QString>
#include <QStringList>

// `name` made safe as one file name: "/", NUL and control characters removed, no leading
// "." or "-" (or blanks), at most `maxBytes` bytes of UTF-8 (cut at a character).
QString SafeFileName(const QString &name, int maxBytes = 180);

// The address of the analysed page: "PostUrl", else "webpage_url", else "original_url".
QString AnalysedPageUrl(const JsonNode &page);

// The user agent given when a format names none.
inline const QString DefaultVideoUserAgent =
    QStringLiteral("Mozilla/5.0 (Windows NT 10.8; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko)");

struct Aria2HandOver
{
    JsonNode urls = JsonNode::object();     // format id -> url
    JsonNode options = JsonNode::object();  // format id -> aria2 options
    JsonNode extra = JsonNode::object();    // {"videoChekd": {...}, "videoUrl": page url}
    QStringList log;                        // one line per format, in order
};

// True when the format can be handed over: its protocol (when given) and its address are
// http, https or ftp.
bool IsDirectDownload(const JsonNode &format);

// The hand-over of the formats of `page` whose id is in `ids`, in the page's order.
// `proxy` is the "all-proxy" value (empty: none).
Aria2HandOver BuildAria2HandOver(const JsonNode &page, const QStringList &ids, const QString &outdir,
                                 const QString &proxy);
