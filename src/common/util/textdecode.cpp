/*
 * Turns bytes of unknown encoding into text and cuts text into lines. A byte-order mark decides
 * first, then a UTF-8 check, and the legacy code page is the fallback. OutputDecoder applies this
 * to data arriving in chunks: it looks for a mark once, at the start of the stream, and holds back
 * bytes cut by the end of a chunk, so chunks must come in order and finish() must follow the last.
 * OutputLineSplitter likewise keeps an unfinished line until a later push() or finish().
 */
#include "textdecode.h"

#include "platform/legacycodepage.h"

#include <QStringDecoder>

#include <utility>

namespace {

// Length of the sequence a lead byte starts; 0 for a byte that cannot lead.
int sequenceLength(uchar lead)
{
    if (lead < 0x80)
        return 1;
    // C0 and C1 could only start overlong forms of ASCII, and bytes from F5 up would pass
    // U+10FFFF, so none of them leads.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// The first continuation byte is narrowed after E0, F0 and F4 (overlongs and
// code points above U+10FFFF).
bool secondByteFits(uchar lead, uchar b)
{
    if (b < 0x80 || b > 0xBF)
        return false;
    // E0 80 80 would be a three-byte form of U+0000, and F4 90 80 80 would be U+110000.
    if (lead == 0xE0)
        return b >= 0xA0;
    if (lead == 0xF0)
        return b >= 0x90;
    if (lead == 0xF4)
        return b < 0x90;
    return true;
}

// Checks the sequence starting at data[pos]; returns its length, 0 when invalid,
// or -1 when it is valid so far but cut by the end of the data.
int checkSequence(QByteArrayView data, qsizetype pos)
{
    const uchar lead = uchar(data[pos]);
    const int len = sequenceLength(lead);
    if (len <= 1)
        return len;
    for (int k = 1; k < len; ++k) {
        // Reached only when the bytes so far fit, so -1 means that more data could still complete
        // the sequence.
        if (pos + k >= data.size())
            return -1;
        const uchar b = uchar(data[pos + k]);
        const bool fits = (k == 1) ? secondByteFits(lead, b) : (b >= 0x80 && b <= 0xBF);
        if (!fits)
            return 0;
    }
    return len;
}

// Bytes at the end that begin a valid sequence cut by the end of the data.
qsizetype cutUtf8Tail(QByteArrayView data)
{
    // Three steps back are enough, as the longest sequence has four bytes and a cut one lacks at
    // least one. For a tail E4 BD the loop skips BD, finds the lead E4 and returns 2.
    for (qsizetype back = 1; back <= 3 && back <= data.size(); ++back) {
        const qsizetype pos = data.size() - back;
        const uchar b = uchar(data[pos]);
        if (b >= 0x80 && b <= 0xBF)
            continue;
        return checkSequence(data, pos) == -1 ? back : 0;
    }
    return 0;
}

QString decodeUtf16(QByteArrayView bytes, QStringConverter::Encoding enc)
{
    QStringDecoder dec(enc, QStringConverter::Flag::Stateless);
    return dec(bytes);
}

} // namespace

bool IsValidUtf8(QByteArrayView bytes)
{
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        const int len = checkSequence(bytes, pos);
        // A sequence cut by the end (-1) counts as invalid here; callers that expect more data
        // handle the tail themselves.
        if (len <= 0)
            return false;
        pos += len;
    }
    return true;
}

QString DecodeGbk(QByteArrayView bytes)
{
    return platform::decodeLegacyCodePage(bytes);
}

std::optional<UnicodeReading> DecodeUnicode(QByteArrayView bytes)
{
    // Marks come before the UTF-8 check: EF BB BF is valid UTF-8 and would otherwise stay in the
    // text, while FF and FE would fail the check.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return UnicodeReading{QString::fromUtf8(bytes.sliced(3)), QStringLiteral("UTF-8")};
    if (bytes.startsWith("\xFF\xFE"))
        return UnicodeReading{decodeUtf16(bytes.sliced(2), QStringConverter::Utf16LE), QStringLiteral("UTF-16LE")};
    if (bytes.startsWith("\xFE\xFF"))
        return UnicodeReading{decodeUtf16(bytes.sliced(2), QStringConverter::Utf16BE), QStringLiteral("UTF-16BE")};
    // Plain ASCII and empty input pass too and are reported as UTF-8.
    if (IsValidUtf8(bytes))
        return UnicodeReading{QString::fromUtf8(bytes), QStringLiteral("UTF-8")};
    return std::nullopt;
}

QString DecodeOutput(QByteArrayView bytes)
{
    if (std::optional<UnicodeReading> unicode = DecodeUnicode(bytes))
        return std::move(unicode->text);
    return DecodeGbk(bytes);
}

// --- OutputDecoder ------------------------------------------------------------------

struct OutputDecoder::State
{
    // Start lasts until the first bytes show whether there is a mark; Plain or Marked then holds
    // until reset().
    enum class Mode { Start, Plain, Marked };
    Mode mode = Mode::Start;
    QStringDecoder marked;  // stateful: keeps a unit cut by a read boundary
    // Bytes not decoded yet: a possible beginning of a mark, or a cut UTF-8 sequence.
    QByteArray held;
};

OutputDecoder::OutputDecoder() : d(std::make_unique<State>()) {}
OutputDecoder::~OutputDecoder() = default;
// A moved-from decoder has no State, so it needs reset() or an assignment before decode() or
// finish().
OutputDecoder::OutputDecoder(OutputDecoder &&) noexcept = default;
OutputDecoder &OutputDecoder::operator=(OutputDecoder &&) noexcept = default;

void OutputDecoder::reset()
{
    d = std::make_unique<State>();
}

QString OutputDecoder::decode(QByteArrayView chunk)
{
    // Held bytes go in front of the new ones, so a character split between two chunks is whole
    // again.
    QByteArray data = d->held;
    data.append(chunk);
    d->held.clear();
    if (data.isEmpty())
        return {};

    if (d->mode == State::Mode::Start) {
        static const QByteArrayView boms[] = {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
        for (QByteArrayView bom : boms) {
            // A first chunk of EF alone, or EF BB, proves nothing yet and waits for more bytes.
            if (data.size() < bom.size() && bom.startsWith(data)) {
                d->held = data;  // may still become a mark
                return {};
            }
        }
        struct Mark { QByteArrayView bytes; QStringConverter::Encoding enc; };
        static const Mark marks[] = {{"\xEF\xBB\xBF", QStringConverter::Utf8},
                                     {"\xFF\xFE", QStringConverter::Utf16LE},
                                     {"\xFE\xFF", QStringConverter::Utf16BE}};
        // Settled before the search, so a mark's bytes later in the stream are never taken for a
        // mark.
        d->mode = State::Mode::Plain;
        for (const Mark &m : marks) {
            if (data.startsWith(m.bytes)) {
                d->mode = State::Mode::Marked;
                d->marked = QStringDecoder(m.enc);
                data.remove(0, m.bytes.size());
                break;
            }
        }
    }

    if (d->mode == State::Mode::Marked)
        return d->marked.decode(data);

    if (IsValidUtf8(data))
        return QString::fromUtf8(data);
    // A chunk ending in E4 BD gives its text up to there; when the next one begins with A0, the
    // three bytes decode as one character.
    const qsizetype tail = cutUtf8Tail(data);
    if (tail > 0 && IsValidUtf8(QByteArrayView(data).chopped(tail))) {
        d->held = data.right(tail);
        return QString::fromUtf8(QByteArrayView(data).chopped(tail));
    }
    // Nothing is held in this case. The choice is made anew for each chunk, so UTF-8 and code page
    // output may follow each other in one stream.
    return DecodeGbk(data);
}

QString OutputDecoder::finish()
{
    QString rest;
    // What is still held never got its missing bytes, so it fails the UTF-8 check and is read in
    // the code page.
    if (!d->held.isEmpty())
        rest = DecodeOutput(d->held);
    reset();
    return rest;
}

// --- OutputLineSplitter -------------------------------------------------------------

QStringList OutputLineSplitter::push(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        // A CR ends its line at once, without waiting for an LF. For "a\r\nb" the CR yields "a"
        // and the LF is skipped here; without this an empty line would follow. The flag outlives
        // the call, so "a\r" and "\nb" in two pushes give the same.
        if (c == u'\n' && i == start && m_lastWasCr && m_partial.isEmpty()) {
            // LF of a CR LF pair whose CR ended the line already.
            m_lastWasCr = false;
            start = i + 1;
            continue;
        }
        // Joins the part left by earlier pushes with the text up to this break.
        m_partial.append(QStringView(text).mid(start, i - start));
        lines.append(m_partial);
        m_partial.clear();
        m_lastWasCr = (c == u'\r');
        start = i + 1;
    }
    if (start < n) {
        m_partial.append(QStringView(text).mid(start));
        m_lastWasCr = false;
    }
    return lines;
}

QStringList OutputLineSplitter::finish()
{
    QStringList rest;
    // A last line without a break is still delivered, while text that ended in a break adds no
    // empty line.
    if (!m_partial.isEmpty())
        rest.append(m_partial);
    reset();
    return rest;
}

void OutputLineSplitter::reset()
{
    m_partial.clear();
    m_lastWasCr = false;
}
