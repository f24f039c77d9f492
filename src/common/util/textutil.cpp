/*
 * Stateless helpers that split, wrap, format and shorten text, make ids and build menu entries.
 * None of them calls another, and they keep no changing data of their own, so they can run in any
 * order. Positions and widths count UTF-16 units, while CutToUtf8Bytes measures the encoded form.
 */
#include "textutil.h"

#include "common/json/jsontree.h"

#include <QDateTime>
#include <QRandomGenerator>

QStringList SplitText(const QString &text, const QString &separator)
{
    QStringList pieces;
    // An empty separator would be found again and again without moving `from`, so the loop would
    // never end.
    if (separator.isEmpty())
        return {text};
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(separator, from);
        if (at < 0)
            break;
        // With "," as separator, "a,,b," gives "a", "b" and a last empty piece.
        if (at > from)
            pieces << text.mid(from, at - from);
        from = at + separator.size();
    }
    pieces << text.mid(from);
    return pieces;
}

QString BreakLines(const QString &text, int width)
{
    // A width below 1 would never advance `pos`.
    if (width < 1 || text.size() < width)
        return text;
    QString out;
    qsizetype pos = 0;
    bool first = true;
    while (pos < text.size()) {
        qsizetype take = qMin<qsizetype>(width, text.size() - pos);
        if (pos + take < text.size() && text.at(pos + take - 1).isHighSurrogate()
            && text.at(pos + take).isLowSurrogate())
            take = take > 1 ? take - 1 : 2;  // width 1 keeps the pair whole instead of stalling
        const QString piece = text.mid(pos, take);
        if (first) {
            out = piece;
            first = false;
        } else {
            out += u'\r' + piece.trimmed();
        }
        // Advances by the untrimmed length, so trimming loses only blanks: "abc def" at width 3
        // becomes "abc", "de", "f".
        pos += take;
    }
    return out;
}

QString FormatSize(quint64 bytes, int decimals)
{
    constexpr quint64 kb = 1024, mb = kb * 1024, gb = mb * 1024, tb = gb * 1024;
    decimals = qBound(0, decimals, 15);
    const auto scaled = [&](quint64 unit, const char16_t *name) -> QString {
        return QString::number(static_cast<double>(bytes) / static_cast<double>(unit), 'f', decimals)
               + QStringView(name);
    };
    // The unit is chosen before rounding, so 1048575 bytes with two decimals read "1024.00 KB".
    if (bytes >= tb)
        return scaled(tb, u" TB");
    if (bytes >= gb)
        return scaled(gb, u" GB");
    if (bytes >= mb)
        return scaled(mb, u" MB");
    if (bytes < kb)
        return QString::number(bytes) + u" Byt";
    return scaled(kb, u" KB");
}

QString NewUniqueId()
{
    // Local wall clock as days since 1899-12-30, the classic date-time number.
    const QDateTime now = QDateTime::currentDateTime();
    // Labelling the local reading as UTC gives both ends one zone, so no offset enters the day
    // count.
    const QDateTime asUtc(now.date(), now.time(), Qt::UTC);
    static const QDateTime base(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    const double days = static_cast<double>(base.msecsTo(asUtc)) / 86400000.0;
    const double fraction = QRandomGenerator::global()->generateDouble();
    // A fraction below 0.0001 is written with an exponent, so an id can hold "e-" besides digits.
    QString id = QString::number(days, 'g', 15) + QString::number(fraction, 'g', 15);
    id.remove(u'.');
    return id;
}

QString IntText(qint64 n)
{
    return QString::number(n);
}

QString BoolText(bool b)
{
    return b ? QStringLiteral("True") : QStringLiteral("False");
}

bool AddMenuSpec(JsonNode &list, const QString &name, const QString &caption, int imageIndex,
                 bool enabled)
{
    JsonNode entry = JsonNode::object();
    entry.add("Caption", JsonNode(caption));
    entry.add("ImageIndex", JsonNode(imageIndex));
    entry.add("Enabled", JsonNode(enabled));
    entry.add("Name", JsonNode(name));
    list.add(name.toStdString(), std::move(entry));
    return true;
}

QString DecodeUtf8(const QByteArray &bytes)
{
    QByteArrayView view(bytes);
    if (view.startsWith("\xEF\xBB\xBF"))
        view = view.sliced(3);
    return QString::fromUtf8(view);
}

QString CutToUtf8Bytes(const QString &text, int maxBytes)
{
    int bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t u = text[i].unicode();
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        // Bytes the character takes; a lone surrogate counts as 3. With a limit of 5, "aé€" needs
        // 1 + 2 + 3, so the cut falls after "é".
        const int width = pair ? 4 : u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        if (bytes + width > maxBytes)
            break;
        bytes += width;
        i += pair ? 2 : 1;
    }
    return text.left(i);
}
