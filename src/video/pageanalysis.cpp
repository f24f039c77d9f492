/*
 * Builds the yt-dlp command for a page, runs it and reshapes the printed JSON for the rest of the
 * video code. PageAnalysis::run starts the job with AnalysisArguments, waits for it without
 * blocking, and picks the description out of the output with DescriptionFromOutput.
 * PageDescription then works on a copy of that raw result, and the two Record functions update the
 * history trees passed to them. The file keeps no state between calls.
 */
#include "pageanalysis.h"

#include "common/process/tooljob.h"
#include "video/videotoolrun.h"

#include <QDateTime>

#include <memory>

#include <QRandomGenerator>

namespace {

const char *const kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/140.0.0.0 Safari/537.36";

const char *const kFixedHeaders[] = {
    "Accept:text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8",
    "Accept-Language:zh-CN,zh;q=0.9,en-US;q=0.8,en;q=0.7",
    "Accept-Encoding:gzip, deflate",
    "Connection:keep-alive",
    "DNT:1",
    "Sec-Fetch-Dest:video",
    "Sec-Fetch-Mode: no-cors",
    "Sec-Fetch-Site: same-origin",
};

constexpr int kUrlHistoryLimit = 20;

// A header value never carries control characters: a line break would start a header of
// its own.
QString headerValue(const QString &text)
{
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        // Drops everything below 0x20, tabs included, and 0x7F; "a\r\nb" becomes "ab".
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F)
            clean += c;
    }
    return clean;
}

} // namespace

QStringList AnalysisArguments(const QString &url, const QStringList &proxyArguments,
                              const std::array<int, 4> &forwardedFor)
{
    // The cleaned text serves the referer and origin values; the address argument at the end stays
    // exactly as given.
    const QString header = headerValue(url);
    QStringList args{
        QStringLiteral("--skip-download"), QStringLiteral("--no-playlist"),
        QStringLiteral("--dump-single-json"), QStringLiteral("--ignore-errors"),
        QStringLiteral("--restrict-filenames"), QStringLiteral("--windows-filenames"),
        QStringLiteral("--no-warnings"), QStringLiteral("--simulate"),
        QStringLiteral("--retries"), QStringLiteral("10"),
        QStringLiteral("--user-agent"), QLatin1String(kUserAgent),
        QStringLiteral("--referer"), header,
        QStringLiteral("--add-headers"), QStringLiteral("Origin:") + header,
        QStringLiteral("--add-headers"),
        QStringLiteral("X-Forwarded-For:%1.%2.%3.%4")
            .arg(forwardedFor[0]).arg(forwardedFor[1]).arg(forwardedFor[2]).arg(forwardedFor[3]),
    };
    for (const char *h : kFixedHeaders)
        args << QStringLiteral("--add-headers") << QString::fromUtf8(h);
    // After "--" yt-dlp reads no more options, so an address starting with "-" is still taken as
    // an address. The proxy arguments therefore have to come before it.
    args << proxyArguments << QStringLiteral("--") << url;
    return args;
}

std::array<int, 4> RandomForwardedFor()
{
    std::array<int, 4> n{};
    for (int &v : n)
        v = int(QRandomGenerator::global()->bounded(255));
    return n;
}

QString FormatDuration(qint64 seconds)
{
    if (seconds < 0)
        seconds = 0;
    // 3725 seconds give "01:02:05". Two digits are a minimum width, so 360000 seconds give
    // "100:00:00".
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg((seconds % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

JsonNode PageDescription(const JsonNode &raw, const QString &url)
{
    JsonNode page = raw;
    page.set("PostUrl", JsonNode(url));
    const JsonNode *formats = page.find("formats");
    const JsonNode *entries = page.find("entries");
    // A copy, because "formats" in the page is replaced further down while this list is still the
    // source.
    JsonNode source = formats && formats->isArray() ? *formats : JsonNode::array();
    // Entries count only when the page has no formats of its own. If the first entry has no format
    // array either, the note is still set and "formats" ends up as an empty object.
    if (source.isEmpty() && entries && entries->isArray() && !entries->isEmpty()) {
        if (const JsonNode *first = entries->at(0).find("formats"); first && first->isArray())
            source = *first;
        page.set("muittitle", JsonNode(QStringLiteral("*本链接为列表视频,共计:")
                                       + QString::number(entries->size())
                                       + QStringLiteral("组视频! 请使用右键选择下载列表.")));
    }
    JsonNode keyed = JsonNode::object();
    for (int i = 0; i < source.size(); ++i) {
        const JsonNode &format = source.at(i);
        // Formats sharing an id collapse into one member holding the later format.
        keyed.set(format.text("format_id").toStdString(), format);
    }
    page.set("formats", std::move(keyed));
    page.remove("entries");
    return page;
}

void RecordVideoHistory(JsonNode &historyVlist, const JsonNode &page, const QString &now)
{
    if (!historyVlist.isObject())
        historyVlist = JsonNode::object();
    const std::string id = page.text("id", QStringLiteral("***")).toStdString();
    JsonNode &entry = historyVlist[id];
    if (!entry.isObject())
        entry = JsonNode::object();
    // These fields, the file name and the time are overwritten on every analysis, while the two
    // download fields below are just filled in when missing, so recorded download states survive
    // analysing the page again.
    for (const char *name : {"title", "webpage_url", "resolution", "thumbnail", "webpage_url_domain"})
        entry.set(name, JsonNode(page.text(name)));
    entry.set("filename", JsonNode(""));
    entry.set("time", JsonNode(now));
    for (const char *name : {"Downitem", "Downfile"}) {
        if (!entry.contains(name))
            entry.set(name, JsonNode());
    }
}

bool RecordUrlHistory(JsonNode &historyUrl, const JsonNode &page, const QString &url)
{
    if (!historyUrl.isObject())
        historyUrl = JsonNode::object();
    QString title = page.text("title");
    if (title.isEmpty())
        title = QStringLiteral("empty...");
    const std::string name = title.toStdString();
    // The title is the key, so pages with the same title share one entry and the first address
    // stays. Untitled pages all fall under "empty...", which means one of them is kept at a time.
    if (historyUrl.contains(name))
        return false;
    historyUrl.insert(0, name, JsonNode(url));
    // Index 20 is the twenty-first entry, the oldest one over the limit; the loop also shortens a
    // list that was already longer.
    while (historyUrl.size() > kUrlHistoryLimit)
        historyUrl.removeAt(kUrlHistoryLimit);
    return true;
}

JsonNode DescriptionFromOutput(const QStringList &lines)
{
    // Searching from the end skips trailing log lines, and a line that starts with "{" but does
    // not parse is passed over. With no match the empty object returned makes run report ok as
    // false.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (!line.startsWith(u'{'))
            continue;
        JsonNode node;
        if (node.parse(line) && node.isObject())
            return node;
    }
    return JsonNode::object();
}

QCoro::Task<PageAnalysis::Outcome> PageAnalysis::run(QString url) const
{
    // Copied so that the connection below does not reach into this object, which may be gone while
    // the job runs. For the same reason no member is read after the co_await.
    const std::function<void(const QStringList &)> lines = onLines;
    auto *job = new ToolJob(owner);
    job->setProgram(ytdlp, AnalysisArguments(url, proxyArguments, RandomForwardedFor()));
    if (lines)
        QObject::connect(job, &ToolJob::lineRead, job, [lines](const QString &line) { lines({line}); });
    const QDateTime started = QDateTime::currentDateTime();
    const ToolOutcome ended = co_await RunVideoTool(job);
    // Ownership is taken after the wait: if the owner goes first it destroys the job and this line
    // is never reached, so the job is not deleted twice. It must stay alive until VideoToolRecord
    // has read it.
    const std::unique_ptr<ToolJob> finished(job);  // reached only while the job lives

    Outcome outcome;
    if (VideoAppClosing()) {
        outcome.abandoned = true;
        co_return outcome;
    }
    if (ended.done())
        outcome.raw = DescriptionFromOutput(ended.lines);
    // An unfinished run and one that printed no JSON both end with ok false, yet the record is
    // still filled in for them.
    outcome.ok = outcome.raw.isObject() && !outcome.raw.isEmpty();
    outcome.info = VideoToolRecord(*job, ended, started);
    co_return outcome;
}
