/*
 * Turns selected formats of an analysed page into the URL list, options and extra record that an
 * aria2 download needs. BuildAria2HandOver() walks the page's formats, lets IsDirectDownload()
 * reject unsuitable ones, and passes page-supplied names through SafeFileName() before they become
 * an output name. The three records use the format id as their key, so an accepted format can be
 * matched across them.
 */
#include "aria2handover.h"
#include "common/util/textutil.h"

#include <QUrl>

QString SafeFileName(const QString &name, int maxBytes)
{
    QString clean;
    clean.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u == u'/' || u < 0x20 || u == 0x7f)
            continue;
        clean += c;
    }
    // Slashes are already gone here, so "../x" has become "..x" and this loop reduces it to "x".
    // Skipping blanks in the same loop stops a dot or dash from hiding behind a space.
    qsizetype start = 0;
    while (start < clean.size() && (clean[start] == u'.' || clean[start] == u'-' || clean[start].isSpace()))
        ++start;
    clean = clean.mid(start);
    // Trimming comes after the cut because the cut can leave a blank at the end. The result may be
    // empty, so callers need a fallback name.
    return CutToUtf8Bytes(clean, maxBytes).trimmed();
}

QString AnalysedPageUrl(const JsonNode &page)
{
    for (const char *name : {"PostUrl", "webpage_url", "original_url"}) {
        const QString url = page.text(name).trimmed();
        if (!url.isEmpty())
            return url;
    }
    return {};
}

bool IsDirectDownload(const JsonNode &format)
{
    static const QStringList direct{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ftp")};
    const QString protocol = format.text("protocol").toLower();
    // The protocol is judged apart from the address: a format with protocol "m3u8_native" is
    // refused even when its address starts with https. An empty protocol leaves the decision to
    // the address.
    if (!protocol.isEmpty() && !direct.contains(protocol))
        return false;
    const QUrl url(format.text("url"));
    return url.isValid() && direct.contains(url.scheme().toLower()) && !url.host().isEmpty();
}

Aria2HandOver BuildAria2HandOver(const JsonNode &page, const QStringList &ids, const QString &outdir,
                                 const QString &proxy)
{
    Aria2HandOver h;
    JsonNode chosen = JsonNode::object();
    QString title;
    for (const char *name : {"fulltitle", "title", "id"}) {
        title = page.text(name);
        if (!title.isEmpty())
            break;
    }
    const JsonNode *formats = page.find("formats");
    for (int i = 0; formats && i < formats->size(); ++i) {
        const JsonNode &format = formats->at(i);
        const QString id = format.text("format_id", QStringLiteral("none"));
        if (!ids.contains(id))
            continue;
        const QString ext = format.text("ext", QStringLiteral("none"));
        if (!IsDirectDownload(format)) {
            h.log << QStringLiteral("跳过(不是直接下载地址, 协议: ") + format.text("protocol") + QStringLiteral("): ")
                         + id + u'.' + ext;
            continue;
        }
        h.log << QStringLiteral("增加下载任务: ") + id + u'.' + ext;
        h.urls.add(id.toStdString(), JsonNode(format.text("url")));

        JsonNode options = JsonNode::object();
        const JsonNode *headers = format.find("http_headers");
        if (headers && headers->isObject() && !headers->isEmpty()) {
            JsonNode list = JsonNode::array();
            for (int k = 0; k < headers->size(); ++k) {
                // A line break in a value would start another header.
                QString value = headers->at(k).toString();
                value.remove(u'\r').remove(u'\n');
                list.append(JsonNode(headers->nameAt(k) + QStringLiteral(": ") + value));
            }
            options.add("header", std::move(list));
        }
        options.add("use-head", JsonNode(QStringLiteral("true")));
        QString agent = headers ? headers->text("User-Agent") : QString();
        agent.remove(u'\r').remove(u'\n');
        options.add("user-agent", JsonNode(agent.isEmpty() ? DefaultVideoUserAgent : agent));
        const QString safeExt = SafeFileName(ext, 16);
        // The limit covers the whole name: for "mp4" the title gets 180 - 3 - 1 = 176 bytes,
        // leaving room for the dot and extension.
        QString base = SafeFileName(title, 180 - int(safeExt.toUtf8().size()) - 1);
        // A title made only of dots or slashes ends up empty; the format id and then a fixed word
        // take its place.
        if (base.isEmpty())
            base = SafeFileName(id, 60);
        if (base.isEmpty())
            base = QStringLiteral("video");
        options.add("out", JsonNode(safeExt.isEmpty() ? base : base + u'.' + safeExt));
        if (!proxy.isEmpty())
            options.add("all-proxy", JsonNode(proxy));
        if (!outdir.isEmpty())
            options.add("dir", JsonNode(outdir));
        h.options.add(id.toStdString(), std::move(options));
        chosen.add(id.toStdString(), JsonNode(id));
    }
    // Holds only the ids that were accepted, so skipped formats appear in the log but not here.
    h.extra.add("videoChekd", std::move(chosen));
    h.extra.add("videoUrl", JsonNode(AnalysedPageUrl(page)));
    return h;
}
