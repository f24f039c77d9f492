/*
 * Checks whether media files carry the same streams by parsing what ffmpeg prints about its
 * inputs. The run method drives the rest: it hands ffmpeg the files still unread, lets
 * ReadDescriptions add the printed streams to one JSON list that grows over the passes, and skips
 * a file ffmpeg stopped at. CompareNeighbours then works on the finished list, and the text
 * functions word the result for the user.
 */
#include "streamformatcheck.h"


#include <QRegularExpression>

#include <algorithm>

namespace media {

// No output file is named, so ffmpeg describes its inputs and then ends with an error code. For
// that reason run does not take a positive exit code as a failure.
QStringList StreamFormatCheck::Arguments(const QStringList &files)
{
    QStringList args{QStringLiteral("-hide_banner")};
    for (const QString &f : files)
        args << QStringLiteral("-i") << f;
    return args;
}

int StreamFormatCheck::ReadDescriptions(const QStringList &lines, JsonNode &list)
{
    static const QRegularExpression inputRe(QStringLiteral("input #[^']*from '(.*)'"),
                                            QRegularExpression::CaseInsensitiveOption);
    // For "Stream #0:1(eng): Audio: aac" the groups are "1" and " Audio: aac". The input number
    // and the language tag fall outside them, so neither makes two files differ.
    static const QRegularExpression streamRe(QStringLiteral("stream #[0-9]+:([0-9]+)[^:]*:(.*)"),
                                             QRegularExpression::CaseInsensitiveOption);
    if (!list.isObject())
        list = JsonNode::object();
    int inputs = 0;
    QString current;
    for (const QString &line : lines) {
        if (line.contains(QLatin1String("input #"), Qt::CaseInsensitive)) {
            ++inputs;
            const QRegularExpressionMatch m = inputRe.match(line);
            // A header whose path does not parse clears the name, so its stream lines are dropped
            // instead of landing under the input before it. The input still counts.
            current = m.hasMatch() ? m.captured(1).trimmed() : QString();
        }
        if (current.isEmpty())
            continue;
        const std::string key = current.toStdString();
        if (!list.contains(key))
            list.add(key, JsonNode::object());
        if (!line.contains(QLatin1String("stream #"), Qt::CaseInsensitive))
            continue;
        const QRegularExpressionMatch m = streamRe.match(line);
        if (!m.hasMatch())
            continue;
        const QString number = m.captured(1).trimmed();
        (*list.find(key)).set(number.toStdString(), JsonNode(u'#' + number + u' ' + m.captured(2).trimmed()));
    }
    return inputs;
}

// A file that differs from both its neighbours is copied twice: for formats X, Y, X the pairs
// (1,2) and (2,3) differ and count ends at 4, not 3.
JsonNode StreamFormatCheck::CompareNeighbours(const JsonNode &list, int &count)
{
    JsonNode err = JsonNode::object();
    count = 0;
    for (int i = 1; i < list.size(); ++i) {
        if (list.at(i).toJson() == list.at(i - 1).toJson())
            continue;
        err.add(list.keyAt(i - 1), list.at(i - 1));
        err.add(list.keyAt(i), list.at(i));
        count += 2;
    }
    return err;
}

QString StreamFormatCheck::ReasonFor(const QStringList &lines, const QString &path)
{
    const QString prefix = path + QStringLiteral(": ");
    for (const QString &l : lines)
        if (l.startsWith(prefix))
            return l.mid(prefix.size()).trimmed();
    return {};
}

QCoro::Task<StreamFormatResult> StreamFormatCheck::run(QString ffmpeg, QStringList files)
{
    StreamFormatResult result;
    result.fileCount = int(files.size());
    JsonNode list = JsonNode::object();
    int readable = 0;
    QStringList rest = files;
    // Each pass ends the loop or drops at least one file. With five files and the third
    // unreadable, the first pass describes 2 and drops the third, and the second describes the
    // last 2, which gives 4 readable and 1 unreadable.
    while (!rest.isEmpty()) {
        FfmpegStep step;
        step.stop = stop;
        step.owner = owner;
        step.timeLimitMs = TimeLimitMs;
        const StepResult run = co_await step.run(ffmpeg, Arguments(rest));
        result.stopped = result.stopped || run.stopped || (stop && stop->ending());
        if (result.stopped || !run.errorText.isEmpty() || run.exitCode < 0)
            break;  // stopped, not started, killed or out of time: what is missing stays missing
        const int described = ReadDescriptions(run.lines, list);
        readable += std::min(described, int(rest.size()));
        if (described >= rest.size())
            break;
        // ffmpeg opens its inputs in order and stops at the first it cannot read.
        const QString bad = rest.at(described);
        result.unreadable << UnreadableFile{bad, ReasonFor(run.lines, bad)};
        rest = rest.mid(described + 1);
    }
    // Inputs that share a path, or a header without a parsed path, leave the list shorter than
    // readable. The size must be taken before the list is moved into the record below.
    result.described = !result.stopped && list.size() == readable
                       && readable + int(result.unreadable.size()) == result.fileCount;
    int count = 0;
    JsonNode err = CompareNeighbours(list, count);
    result.errCount = count;
    result.record.set("List", std::move(list));
    result.record.set("Err", std::move(err));
    co_return result;
}

QString StreamFormatCheck::PassedText(int fileCount)
{
    return QStringLiteral("共检查") + QString::number(fileCount) + QStringLiteral("个视频文件, 一切正常完全相同!");
}

QString StreamFormatCheck::ReportCaption()
{
    return QStringLiteral("不同规格视频流: ");
}

QString StreamFormatCheck::ReportText(const StreamFormatResult &r)
{
    QString text = QStringLiteral("共检查") + QString::number(r.fileCount) + QStringLiteral("个视频文件");
    if (r.errCount > 0 || r.unreadable.isEmpty())
        text += QStringLiteral("\r\n以下") + QString::number(r.errCount) + QStringLiteral("文件存在异常: \r\n")
                + (r.record.find("Err") ? r.record.find("Err")->toText(true) : QStringLiteral("{}"));
    if (!r.unreadable.isEmpty()) {
        text += QStringLiteral("\r\n以下") + QString::number(r.unreadable.size())
                + QStringLiteral("个文件无法读取, 未参与比较: ");
        for (const UnreadableFile &u : r.unreadable)
            text += QStringLiteral("\r\n") + u.path + (u.reason.isEmpty() ? QString() : QStringLiteral("  (") + u.reason + u')');
    }
    // A stop also leaves described false, so it is excluded here and gets its own line below.
    if (!r.described && !r.stopped)
        text += QStringLiteral("\r\nFFmpeg 未能给出全部文件的视频流信息, 检查未完成.");
    if (r.stopped)
        text += QStringLiteral("\r\n检查已中止.");
    return text;
}

} // namespace media
