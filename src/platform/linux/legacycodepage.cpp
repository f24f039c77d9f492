#include "platform/legacycodepage.h"

#include <QList>

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace platform {
namespace {

// One iconv conversion, opened under a page's name or else under its alias (CP936 is
// tried first, "GBK" is the same table under the name some C libraries know it by).
class IconvConverter
{
public:
    IconvConverter(const char *to, const char *toAlias, const char *from, const char *fromAlias)
        : m_cd(iconv_open(to, from))
    {
        if (m_cd == iconv_t(-1))
            m_cd = iconv_open(toAlias, fromAlias);
    }
    ~IconvConverter()
    {
        if (m_cd != iconv_t(-1))
            iconv_close(m_cd);
    }
    IconvConverter(const IconvConverter &) = delete;
    IconvConverter &operator=(const IconvConverter &) = delete;

    bool isValid() const { return m_cd != iconv_t(-1); }

    // Converts all of `input`; at a byte sequence it cannot convert, appends
    // `replacement` and skips one unit of `unitBytes` (the rest of the data when it is
    // cut at the end).
    QByteArray convert(QByteArrayView input, QByteArrayView replacement, size_t unitBytes)
    {
        QByteArray out;
        out.reserve(input.size() * 3 / 2 + 8);
        char *in = const_cast<char *>(input.data());
        size_t inLeft = size_t(input.size());
        char buf[4096];
        while (inLeft > 0) {
            char *o = buf;
            size_t oLeft = sizeof buf;
            const size_t r = iconv(m_cd, &in, &inLeft, &o, &oLeft);
            out.append(buf, qsizetype(o - buf));
            if (r != size_t(-1))
                break;
            if (errno == E2BIG)
                continue;
            // EILSEQ: skip the unconvertible unit; EINVAL: a sequence cut at the end.
            out.append(replacement);
            const size_t skip = (errno == EINVAL) ? inLeft : std::min(unitBytes, inLeft);
            in += skip;
            inLeft -= skip;
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

private:
    iconv_t m_cd;
};

} // namespace

QString decodeLegacyCodePage(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return {};
    IconvConverter toUtf8("UTF-8", "UTF-8", "CP936", "GBK");
    if (!toUtf8.isValid())
        return QString::fromLatin1(bytes);
    return QString::fromUtf8(toUtf8.convert(bytes, "\xEF\xBF\xBD", 1));
}

std::optional<QString> decodeCodePage(QByteArrayView bytes, const char *name, const char *alias)
{
    IconvConverter toUtf8("UTF-8", "UTF-8", name, alias);
    if (!toUtf8.isValid())
        return std::nullopt;
    if (bytes.isEmpty())
        return QString();
    return QString::fromUtf8(toUtf8.convert(bytes, "\xEF\xBF\xBD", 1));
}

QByteArray encodeLegacyCodePage(const QString &text)
{
    if (text.isEmpty())
        return {};
    IconvConverter fromUtf32("CP936", "GBK", "UTF-32LE", "UTF-32LE");
    if (!fromUtf32.isValid())
        return {};
    // UTF-32 so that an unconvertible character is skipped whole, one 4-byte unit.
    QByteArray utf32;
    for (const char32_t c : text.toUcs4()) {
        const char unit[4] = {char(c & 0xFF), char((c >> 8) & 0xFF), char((c >> 16) & 0xFF), char(c >> 24)};
        utf32.append(unit, 4);
    }
    return fromUtf32.convert(utf32, "?", 4);
}

} // namespace platform
