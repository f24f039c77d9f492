/*
 * Turns the items aria2 refused in one batch into the closing block of an add's summary. callError
 * pulls one call's message out of the multicall answer, and text writes each failed item in pieces
 * with the wording reason finds for that message. Nothing is kept between calls, so the functions
 * can be used in any order.
 */
#include "addfailurereport.h"

#include "common/json/jsontree.h"

#include <QStringList>

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kIndent = QStringLiteral("   ");

// aria2's messages that a user meets when adding, in words of the window.
struct KnownMessage
{
    const char *start;
    const char16_t *reason;
};
// Matched as prefixes from the top down, so where two starts could fit, the earlier entry wins.
constexpr KnownMessage kKnown[] = {
    {"No URI to download", u"不是可下载的链接"},
    {"Bencode decoding failed", u"种子文件无法解析"},
    {"Torrent file format error", u"种子文件格式错误"},
    {"Metalink", u"Metalink 文件无效"},
    {"Max download result", u"任务数量已达上限"},
};

// Pieces of `text` at most `width` long, a surrogate pair never split.
QStringList pieces(const QString &text, int width)
{
    // The width must be at least 2: at width 1 a surrogate pair would shrink the piece to nothing
    // and the loop would not advance.
    QStringList out;
    for (qsizetype at = 0; at < text.size();) {
        qsizetype n = qMin<qsizetype>(width, text.size() - at);
        if (at + n < text.size() && text.at(at + n - 1).isHighSurrogate())
            --n;
        out << text.mid(at, n);
        at += n;
    }
    // Empty text still gives one piece, because text() takes parts.first() unchecked.
    if (out.isEmpty())
        out << QString();
    return out;
}

} // namespace

QString AddFailureReport::callError(const JsonNode &response, int index)
{
    const JsonNode *answers = response.isObject() ? response.find("result") : nullptr;
    if (!answers || !answers->isArray() || index < 0 || index >= answers->size())
        return {};
    const JsonNode &answer = answers->at(index);
    // In a multicall a successful call answers with an array and a failed one with an object, so
    // the type alone tells them apart.
    return answer.isObject() ? answer.text("message").trimmed() : QString();
}

QString AddFailureReport::reason(const QString &message)
{
    QString shown = QStringLiteral("aria2 未接受");
    for (const KnownMessage &known : kKnown) {
        if (message.startsWith(QLatin1String(known.start))) {
            shown = QString::fromUtf16(known.reason);
            break;
        }
    }
    return message.isEmpty() ? shown : shown + QStringLiteral(" (aria2: ") + message + u')';
}

QString AddFailureReport::text(const QList<FailedAdd> &failed)
{
    QStringList lines{QStringLiteral("失败的项:")};
    const qsizetype listed = qMin<qsizetype>(failed.size(), MaxListed);
    for (qsizetype i = 0; i < listed; ++i) {
        const QStringList parts = pieces(failed.at(i).text, LineWidth);
        lines << QString::number(i + 1) + QStringLiteral(". ") + parts.first();
        for (qsizetype k = 1; k < parts.size(); ++k)
            lines << kIndent + parts.at(k);
        lines << kIndent + QStringLiteral("原因: ") + reason(failed.at(i).message);
    }
    // With 23 failures, 20 are listed and this line counts the other 3.
    if (failed.size() > listed)
        lines << QStringLiteral("另有 ") + QString::number(failed.size() - listed) + QStringLiteral(" 条失败未列出");
    return lines.join(kCrLf);
}
