/*
 * Runs ffprobe on a file and turns its JSON into an ordered stream list with display titles,
 * initial check marks and a duration. InspectFile does the run and hands the text to
 * InspectProbeOutput, which sorts the streams, counts them by kind and then titles and checks each
 * one. StreamChoiceItems later reads that list together with its marks, so the two must stay
 * parallel. The rest recognises media files by extension and sorts their names so that numbers
 * compare by value.
 */
#include "mediainspection.h"

#include "common/util/fileutil.h"
#include "common/util/timeutil.h"

#include <QFileInfo>

#include <algorithm>

namespace media {

QStringList ProbeArguments(const QString &path)
{
    return {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-print_format"), QStringLiteral("json"),
            QStringLiteral("-show_format"), QStringLiteral("-show_data"), QStringLiteral("-show_streams"), path};
}

QString ProbeArgumentText(const QString &path)
{
    // The quotes are for the reader only; ProbeArguments passes the path as an argument of its
    // own, without them.
    return QStringLiteral("-v quiet -print_format json -show_format -show_data -show_streams \"") + path + u'"';
}

namespace {

// A member read as text: numbers as their decimal text, missing as empty.
QString field(const JsonNode &s, std::string_view name)
{
    const JsonNode *n = s.path(name);
    if (!n)
        return {};
    if (n->isString())
        return n->toString();
    // Integers are printed from the integer value, so they do not pass through a double.
    if (n->isNumber())
        return n->type() == JsonNode::Type::Int ? QString::number(n->toInt()) : QString::number(n->toDouble());
    return {};
}

// A mark read as a number: 0 when it is missing, and a string counts by its numeric value, so "1"
// is 1 and plain words are 0.
qint64 flag(const JsonNode &s, std::string_view name)
{
    const JsonNode *n = s.path(name);
    if (!n)
        return 0;
    if (n->isString())
        return static_cast<qint64>(n->toString().toDouble());
    return n->toInt();
}

} // namespace

QString StreamTitle(const JsonNode &s)
{
    const bool isDefault = flag(s, "disposition/default") == 1;
    QString d = isDefault ? QStringLiteral("default") : QString();
    if (flag(s, "disposition/forced") == 1)
        d = isDefault ? QStringLiteral("default/forced") : QStringLiteral("forced");
    if (!d.isEmpty())
        d = QStringLiteral(" (") + d + u')';
    // Language "eng" without a title gives "eng."; when both are missing only the dot remains, and
    // it is removed.
    QString lt = field(s, "tags/language") + u'.' + field(s, "tags/title");
    if (lt == u".")
        lt.clear();
    // The long codec name stands in only when the profile member is absent, not when it is empty.
    const QString p = s.path("profile") ? field(s, "profile") : field(s, "codec_long_name");
    const QString type = field(s, "codec_type");
    const QString head = u'#' + field(s, "index") + u' ' + type + QStringLiteral(": ");
    if (type == u"video")
        return head + field(s, "codec_name") + QStringLiteral(" (") + p + QStringLiteral("), ") + field(s, "pix_fmt")
               + u'(' + field(s, "field_order") + QStringLiteral("), ") + field(s, "coded_width") + u'x'
               + field(s, "coded_height") + QStringLiteral(" [SAR ") + field(s, "sample_aspect_ratio")
               + QStringLiteral(" DAR ") + field(s, "display_aspect_ratio") + u']' + d;
    if (type == u"audio")
        return head + lt + u'/' + field(s, "codec_name") + QStringLiteral(" (") + p + QStringLiteral("), ")
               + field(s, "sample_rate") + QStringLiteral(" Hz, ") + field(s, "channel_layout") + QStringLiteral(", ")
               + field(s, "sample_fmt") + d;
    return head + lt + u' ' + field(s, "codec_name") + u' ' + type + d;
}

Inspection InspectProbeOutput(const QString &output, qint64 previousDuration)
{
    Inspection r;
    // Kept for output that is not JSON or has no stream array. Once streams are found it is
    // replaced, even by 0.
    r.durationSeconds = previousDuration;
    JsonNode doc;
    if (!doc.parse(output) || !doc.isObject())
        return r;
    const JsonNode *list = doc.find("streams");
    if (!list || !list->isArray())
        return r;
    r.hasStreams = true;
    // Fractions are cut off, so "125.98" becomes 125; a missing duration becomes 0.
    r.durationSeconds = static_cast<qint64>(doc.text("format/duration").toDouble());
    r.isMp3 = doc.text("format/format_name").toLower() == u"mp3";

    int videos = 0, audios = 0, subtitles = 0;
    const auto add = [&](const JsonNode &s) {
        const QString type = field(s, "codec_type");
        if (type == u"video")
            ++videos;
        else if (type == u"audio")
            ++audios;
        else if (type == u"subtitle")
            ++subtitles;
        // Used when the container gives no duration or one below a second. The first video or
        // audio stream with a usable tag decides, and later streams no longer change it.
        if ((type == u"video" || type == u"audio") && r.durationSeconds == 0) {
            r.durationSeconds = TimeToSeconds(field(s, "tags/DURATION"));
            if (r.durationSeconds == 0)
                r.durationSeconds = TimeToSeconds(field(s, "tags/duration"));
        }
        r.streams.set(field(s, "index").toStdString(), s);
    };
    // One pass per kind puts all video streams before all audio streams while keeping ffprobe's
    // order within each kind; the loop after it adds the others.
    for (const char *wanted : {"video", "audio"})
        for (int i = 0; i < list->size(); ++i)
            if (field(list->at(i), "codec_type") == QLatin1String(wanted))
                add(list->at(i));
    for (int i = 0; i < list->size(); ++i) {
        const QString type = field(list->at(i), "codec_type");
        if (type != u"video" && type != u"audio")
            add(list->at(i));
    }

    // A separate loop, because whether a stream is the only one of its kind is known only after
    // all are counted.
    for (int i = 0; i < r.streams.size(); ++i) {
        JsonNode &s = r.streams.at(i);
        s.set("ShowTitle", JsonNode(StreamTitle(s)));
        const QString type = field(s, "codec_type");
        bool on = flag(s, "disposition/forced") == 1 || flag(s, "disposition/default") == 1;
        // With one video and two audio streams, none of them marked, the video starts checked and
        // neither audio does.
        if (!on)
            on = (type == u"video" && videos == 1) || (type == u"audio" && audios == 1)
                 || (type == u"subtitle" && subtitles == 1);
        r.checked << on;
    }
    return r;
}

QCoro::Task<Inspection> InspectFile(QString ffprobe, QString path, qint64 previousDuration, QPointer<QObject> owner)
{
    FfmpegStep step;
    step.owner = owner;
    step.timeLimitMs = InspectTimeLimitMs;
    const StepResult r = co_await step.run(ffprobe, ProbeArguments(path));
    // The exit code is not consulted: output cut off by the time limit no longer parses, which
    // leaves hasStreams false and the previous duration in place.
    Inspection inspection = InspectProbeOutput(r.output, previousDuration);
    inspection.raw = r.output;
    co_return inspection;
}

QStringList StreamChoiceItems(const JsonNode &streams, const QList<bool> &checked, const QString &codecType)
{
    QStringList items{QStringLiteral("首选")};
    // The bound is the shorter of the two lists, so a `checked` list that is too short cannot be
    // read past its end.
    for (int i = 0; i < streams.size() && i < checked.size(); ++i) {
        if (!checked.at(i))
            continue;
        const JsonNode &s = streams.at(i);
        if (field(s, "codec_type") == codecType)
            items << u'#' + field(s, "index") + u' ' + codecType;
    }
    return items;
}

bool IsMediaFile(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    // The added ">" makes the extension match through its end: ".mp" is looked up as ".mp>", which
    // is not part of ".mp4>". A name without a dot is not a media file.
    return dot >= 0 && MediaExtensions.contains(name.mid(dot).toLower() + u'>');
}

bool NaturalLess(const QString &a, const QString &b)
{
    // Runs of digits compare by value, everything else case-insensitively.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            QStringView da = QStringView(a).mid(i, ei - i), db = QStringView(b).mid(j, ej - j);
            // Leading zeros are dropped, down to one digit. The longer run is then the larger
            // number, and equal lengths compare digit by digit, so long runs cannot overflow: "2"
            // sorts before "10" by length alone.
            while (da.size() > 1 && da.front() == u'0')
                da = da.mid(1);
            while (db.size() > 1 && db.front() == u'0')
                db = db.mid(1);
            if (da.size() != db.size())
                return da.size() < db.size();
            if (const int c = da.compare(db); c != 0)
                return c < 0;
            // Equal values may have different lengths, as in "01" and "1", so each side skips its
            // own run.
            i = ei;
            j = ej;
            continue;
        }
        const QChar ca = a[i].toCaseFolded(), cb = b[j].toCaseFolded();
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
    // One name is used up here, and the one with less left comes first: "clip" before "clip2".
    if ((a.size() - i) != (b.size() - j))
        return (a.size() - i) < (b.size() - j);
    // Names equal up to case or leading zeros still get a fixed order: "clip01" before "clip1".
    return a < b;
}

QStringList ListMediaFilesInOrder(const QString &folder)
{
    QStringList files;
    ListMediaFiles(folder, files);
    std::stable_sort(files.begin(), files.end(), NaturalLess);
    return files;
}

} // namespace media
