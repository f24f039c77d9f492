/*
 * Compares the streams of clips that are to be joined without encoding and words the differences
 * for the user. run() has StreamFormatCheck describe each distinct file, maps the descriptions
 * back to the full list and hands them to Compare, which measures the later clips against the
 * first. FormatParts reduces a description to the parts that must agree. MismatchText and
 * UnreadableText turn the results into messages.
 */
#include "joinformatcheck.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace media {

namespace {

// "#3 Video: ..." -> "Video: ...".
QString withoutNumber(const QString &line)
{
    static const QRegularExpression number(QStringLiteral("^#\\d+\\s+"));
    QString text = line;
    return text.remove(number);
}

// The kind word of a description: "Video", "Audio", "Subtitle" ...
QString kindOf(const QString &description)
{
    return description.section(u':', 0, 0).trimmed();
}

// The parts of `parts` that `other` lacks, the first one without its kind word.
QStringList lacking(const QStringList &parts, const QStringList &other)
{
    QStringList out;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // Parts are looked up whatever their position, so a part that merely moved is not listed.
        if (other.contains(parts.at(i)))
            continue;
        const QString &p = parts.at(i);
        out << (i == 0 && p.contains(u':') ? p.section(u':', 1).trimmed() : p);
    }
    return out;
}

} // namespace

// Video: h264 (High), yuv420p(tv, bt709), 1920x1080, 5000 kb/s, 25 fps (default) yields three
// parts: Video: h264 (High), then yuv420p(tv, bt709), then 1920x1080. Bit rate, frame rate and
// time bases are left out, so clips differing in these alone count as equal.
QStringList JoinFormatCheck::FormatParts(const QString &description)
{
    static const QRegularExpression marks(QStringLiteral("\\s*\\((default|forced)\\)"));
    static const QRegularExpression carried(QStringLiteral("^\\d+(\\.\\d+)?k? (kb/s|fps|tbr|tbn|tbc)$"));
    QString text = description;
    // Removed before splitting, since 25 fps (default) would not match the pattern of the carried
    // values.
    text.remove(marks);
    QStringList parts;
    int depth = 0;
    QString part;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Commas inside brackets do not split. A stray closing bracket leaves the depth at 0;
        // below 0, later commas would no longer split.
        if (c == u'(' || c == u'[')
            ++depth;
        else if ((c == u')' || c == u']') && depth > 0)
            --depth;
        if (c == u',' && depth == 0) {
            parts << part.trimmed();
            part.clear();
            continue;
        }
        part += c;
    }
    parts << part.trimmed();
    QStringList kept;
    for (const QString &p : std::as_const(parts))
        if (!p.isEmpty() && !carried.match(p).hasMatch())
            kept << p;
    return kept;
}

QList<JoinMismatch> JoinFormatCheck::Compare(const QStringList &paths, const QList<JsonNode> &descriptions)
{
    QList<JoinMismatch> mismatches;
    if (descriptions.isEmpty())
        return mismatches;
    const JsonNode &first = descriptions.first();
    // Needs a path for each description; entries beyond the shorter list are not compared.
    for (qsizetype k = 1; k < descriptions.size() && k < paths.size(); ++k) {
        const JsonNode &other = descriptions.at(k);
        // Every stream number of either clip, the first clip's order first.
        QStringList numbers;
        for (const JsonNode *clip : {&first, &other})
            for (int i = 0; i < clip->size(); ++i)
                if (!numbers.contains(clip->nameAt(i)))
                    numbers << clip->nameAt(i);
        JoinMismatch m;
        for (const QString &n : std::as_const(numbers)) {
            const JsonNode *a = first.find(n.toStdString());
            const JsonNode *b = other.find(n.toStdString());
            const QString da = a ? withoutNumber(a->toString()) : QString();
            const QString db = b ? withoutNumber(b->toString()) : QString();
            // The number comes from one of the two clips, so at most one of them lacks it.
            if (!a) {
                m.differences << u'#' + n + u' ' + db + QStringLiteral(" (第1个文件没有此流)");
                continue;
            }
            if (!b) {
                m.differences << u'#' + n + u' ' + kindOf(da) + QStringLiteral(": 此文件没有此流 (第1个文件: ")
                                     + lacking(FormatParts(da), {}).join(QStringLiteral(", ")) + u')';
                continue;
            }
            const QStringList pa = FormatParts(da);
            const QStringList pb = FormatParts(db);
            if (pa == pb)
                continue;
            // When the first clip is h264 and this one hevc, `mine` holds hevc and `theirs` h264;
            // parts both share stay out of the message.
            QStringList mine = lacking(pb, pa);
            QStringList theirs = lacking(pa, pb);
            if (mine.isEmpty() && theirs.isEmpty()) {  // the same parts in another order
                mine = pb;
                theirs = pa;
            }
            m.differences << u'#' + n + u' ' + kindOf(db) + QStringLiteral(": ") + mine.join(QStringLiteral(", "))
                                 + QStringLiteral(" (第1个文件: ") + theirs.join(QStringLiteral(", ")) + u')';
        }
        if (m.differences.isEmpty())
            continue;
        // Counted from 1, so the second path (k = 1) is file 2.
        m.position = int(k) + 1;
        m.path = paths.at(k);
        mismatches << m;
    }
    return mismatches;
}

QCoro::Task<JoinFormatResult> JoinFormatCheck::run(QString ffmpeg, QStringList paths)
{
    JoinFormatResult result;
    // ffmpeg describes each file once: a clip listed twice is one input.
    QStringList distinct;
    for (const QString &p : paths)
        if (!distinct.contains(p))
            distinct << p;
    StreamFormatCheck check;
    check.stop = stop;
    const StreamFormatResult described = co_await check.run(ffmpeg, distinct);
    result.stopped = described.stopped;
    result.unreadable = described.unreadable;
    const JsonNode *list = described.record.find("List");
    // Descriptions are matched to files by position, so the count has to agree. An incomplete
    // result carries no mismatches, hence `complete` must be read before an empty list means that
    // the clips fit.
    result.complete = described.described && described.unreadable.isEmpty() && list && list->size() == distinct.size();
    if (!result.complete)
        co_return result;
    QList<JsonNode> descriptions;
    // For the paths A, B, A the distinct list is A, B, and the third entry takes A's description
    // again.
    for (const QString &p : paths)
        descriptions << list->at(int(distinct.indexOf(p)));
    result.mismatches = Compare(paths, descriptions);
    co_return result;
}

QString JoinFormatCheck::MismatchText(const QStringList &paths, const QList<JoinMismatch> &mismatches)
{
    // The heading is written even for an empty list, so the text suits only a list with
    // mismatches.
    QString text = QStringLiteral("以下文件与第1个文件 (") + (paths.isEmpty() ? QString() : QFileInfo(paths.first()).fileName())
                   + QStringLiteral(") 的规格不同, 直接合并 (流复制) 会得到无法正常播放的文件:");
    for (const JoinMismatch &m : mismatches) {
        text += QStringLiteral("\r\n第%1个文件: ").arg(m.position) + m.path;
        for (const QString &d : m.differences)
            text += QStringLiteral("\r\n    ") + d;
    }
    return text;
}

QString JoinFormatCheck::UnreadableText(const QList<UnreadableFile> &unreadable)
{
    QString text = QStringLiteral("以下文件无法读取, 合并已取消:");
    for (const UnreadableFile &u : unreadable)
        text += QStringLiteral("\r\n") + u.path + (u.reason.isEmpty() ? QString() : QStringLiteral("  (") + u.reason + u')');
    return text;
}

} // namespace media
