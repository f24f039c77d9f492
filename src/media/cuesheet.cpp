/*
 * Turns the text of a .cue file into a track list and the data a cut needs. ParseCueSheet walks
 * the lines once, carrying the current audio file and performer from line to line, then checks the
 * finished list and leaves a refusal text in the sheet when it cannot be cut. The methods of
 * CueSheet read that finished list, so they make sense only after parsing. TrackFileName relies on
 * titles already cleaned by CleanCueText, as it filters no characters itself.
 */
#include "cuesheet.h"

#include "common/util/decodedtext.h"
#include "common/util/textutil.h"

#include <QDir>
#include <QFileInfo>

namespace media {

namespace {

// The value of a cue command: the text in double quotes when quoted, else the first word.
QString commandValue(const QString &rest)
{
    if (rest.startsWith(u'"')) {
        const qsizetype end = rest.indexOf(u'"', 1);
        return end < 0 ? rest.mid(1) : rest.mid(1, end - 1);
    }
    // Unquoted text comes back whole, so TITLE My Song keeps both words.
    return rest;
}

// FILE "name" TYPE, or FILE name with spaces TYPE.
QString fileName(const QString &rest)
{
    if (rest.startsWith(u'"'))
        return commandValue(rest);
    const qsizetype lastSpace = rest.lastIndexOf(u' ');
    // The word after the last blank is dropped as the type: My Album.wav WAVE gives My Album.wav.
    return lastSpace > 0 ? rest.left(lastSpace).trimmed() : rest;
}

} // namespace

QString DecodeCueText(QByteArrayView bytes)
{
    return DecodeTextFile(bytes).text;
}

// Slashes become commas instead of vanishing, which keeps the words on both sides apart: AC/DC:
// Live becomes AC,DC Live.
QString CleanCueText(QString text)
{
    text.remove(u'"');
    text.remove(u'\'');
    text.replace(u'\\', u',');
    text.replace(u'/', u',');
    QString out;
    out.reserve(text.size());
    for (const QChar c : std::as_const(text)) {
        if (c == u'<' || c == u'>' || c == u':' || c == u'?' || c == u'*' || c.category() == QChar::Other_Control)
            continue;
        out += c;
    }
    return out.trimmed();
}

double CueTimeSeconds(const QString &text)
{
    const QStringList parts = text.trimmed().split(u':');
    if (parts.size() < 2)
        return 0;
    // The third piece counts 75ths of a second: 03:25:40 gives 180 + 25 + 40 / 75 = 205.533 s.
    // Minutes have no upper limit, so 75:10:00 is 4510 s.
    const double frames = parts.size() > 2 ? parts.at(2).toInt() : 0;
    return parts.at(0).toInt() * 60.0 + parts.at(1).toInt() + frames / 75.0;
}

CueSheet ParseCueSheet(const QStringList &lines, const QString &cueFolder,
                       const std::function<bool(const QString &)> &exists)
{
    const auto fileExists = [&exists](const QString &path) {
        return exists ? exists(path) : QFileInfo(path).isFile();
    };
    CueSheet sheet;
    QString performer;  // the album's, then the latest track's
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        const qsizetype space = trimmed.indexOf(u' ');
        const QString word = (space < 0 ? trimmed : trimmed.left(space)).toUpper();
        const QString rest = space < 0 ? QString() : trimmed.mid(space + 1).trimmed();
        // Fetched anew for each line, because appending a track can move the list's elements.
        CueTrack *track = sheet.tracks.isEmpty() ? nullptr : &sheet.tracks.last();
        if (word == u"TRACK") {
            CueTrack t;
            t.path = sheet.audioPath;
            t.fileExists = sheet.audioExists;
            t.performer = performer;
            sheet.tracks.append(t);
        } else if (word == u"PERFORMER") {
            const QString p = CleanCueText(commandValue(rest));
            // Before the first TRACK only the first non-empty performer counts; inside a track a
            // new one also carries over to later tracks without their own.
            if (!p.isEmpty() && (track || performer.isEmpty()))
                performer = p;
            if (track)
                track->performer = performer;
        } else if (word == u"TITLE") {
            if (track)
                track->title = CleanCueText(commandValue(rest));
        } else if (word == u"FILE") {
            ++sheet.fileLines;
            const QString name = fileName(rest);
            if (!name.isEmpty()) {
                sheet.audioPath = QDir::isAbsolutePath(name) ? name : QDir(cueFolder).filePath(name);
                sheet.audioExists = fileExists(sheet.audioPath);
            }
        } else if (word == u"INDEX" && track) {
            const QStringList words = rest.split(u' ', Qt::SkipEmptyParts);
            // Only the first INDEX 01 of a track counts. INDEX 00, the start of the gap before it,
            // is passed over, so that gap stays at the end of the previous track.
            if (words.size() >= 2 && words.at(0).toInt() == 1 && !track->hasIndex) {
                track->index = words.at(1).toLower();
                track->seconds = CueTimeSeconds(track->index);
                track->hasIndex = true;
                if (sheet.tracks.size() >= 2)
                    sheet.tracks[sheet.tracks.size() - 2].nextIndex = track->index;
            }
        }
    }

    if (sheet.fileLines > 1) {
        sheet.refusal = QStringLiteral("此cue文件引用了%1个音频文件(FILE), 只能切割单个音频文件的cue!").arg(sheet.fileLines);
        return sheet;
    }
    // Starting at -1 lets a first track at 0 s pass, while equal times are refused since they
    // would leave a track of no length.
    double previous = -1;
    for (int i = 0; i < sheet.tracks.size(); ++i) {
        const CueTrack &t = sheet.tracks.at(i);
        if (!t.hasIndex) {
            sheet.refusal = QStringLiteral("cue文件第%1轨没有 INDEX 01 时间!").arg(i + 1);
            return sheet;
        }
        if (t.seconds <= previous) {
            sheet.refusal = QStringLiteral("cue文件第%1轨的 INDEX 01 时间不在前一轨之后!").arg(i + 1);
            return sheet;
        }
        previous = t.seconds;
    }
    return sheet;
}

JsonNode CueSheet::trackTable() const
{
    JsonNode table = JsonNode::object();
    for (int i = 0; i < tracks.size(); ++i) {
        const CueTrack &t = tracks.at(i);
        JsonNode row = JsonNode::object();
        row.set("path", JsonNode(t.path));
        row.set("FExist", JsonNode(t.fileExists));
        row.set("performer", JsonNode(t.performer));
        row.set("title", JsonNode(t.title));
        if (t.hasIndex) {
            row.set("index", JsonNode(t.index));
            row.set("sec", JsonNode(t.seconds));
        }
        if (!t.nextIndex.isEmpty())
            row.set("index2", JsonNode(t.nextIndex));
        table.set(std::to_string(i), std::move(row));
    }
    return table;
}

QList<double> CueSheet::cutPoints() const
{
    QList<double> points;
    // A first track at 0 s needs no cut: starts of 0, 200 and 400 s give two points and so three
    // pieces.
    for (const CueTrack &t : tracks)
        if (t.hasIndex && t.seconds > 0)
            points << t.seconds;
    return points;
}

QString CueSheet::segmentTimes() const
{
    QStringList texts;
    for (double s : cutPoints())
        texts << QString::number(s, 'g', 15);
    return texts.join(u',');
}

bool CueSheet::startsWithPregap() const
{
    return !tracks.isEmpty() && tracks.first().seconds > 0;
}

QString TrackFileName(int position, const QString &title, const QString &performer, const QString &extension,
                      int maxBytes)
{
    const QString number = QStringLiteral("%1 ").arg(position + 1, 2, 10, QLatin1Char('0'));
    QString stem = title;
    if (!performer.isEmpty())
        stem += u'-' + performer;
    // Number and extension are never cut: 01 and its blank take 3 bytes and .flac 5, so at 255 the
    // stem gets 247.
    const int fixed = int(number.toUtf8().size() + extension.toUtf8().size());
    return number + CutToUtf8Bytes(stem, qMax(0, maxBytes - fixed)).trimmed() + extension;
}

} // namespace media
