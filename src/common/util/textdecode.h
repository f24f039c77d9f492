#pragma once
// Decoding of child program output: a byte-order mark decides when present,
// else valid UTF-8 is UTF-8 and anything else is the legacy code page GBK
// (CP936), which Chinese tools write.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// UTF-8 check: no overlong forms, nothing above U+10FFFF, no cut sequence.
bool IsValidUtf8(QByteArrayView bytes);

// The reading that needs no legacy code page: the byte-order mark's encoding (the mark
// dropped), else UTF-8 when the bytes are valid UTF-8; nothing otherwise. `encoding` is
// "UTF-8", "UTF-16LE" or "UTF-16BE".
struct UnicodeReading
{
    QString text;
    QString encoding;
};
std::optional<UnicodeReading> DecodeUnicode(QByteArrayView bytes);

// One block of output decoded by itself (BOM, UTF-8, else GBK).
QString DecodeOutput(QByteArrayView bytes);

// GBK/CP936 bytes to text; undecodable bytes become U+FFFD.
QString DecodeGbk(QByteArrayView bytes);

// Decodes a child's output stream read by read. Like DecodeOutput, but a
// byte-order mark at the start of the stream fixes the encoding for the whole
// stream, and a UTF-8 sequence cut by a read boundary is held back for the next
// read instead of turning the whole read into GBK.
class OutputDecoder
{
public:
    OutputDecoder();
    ~OutputDecoder();
    OutputDecoder(OutputDecoder &&) noexcept;
    OutputDecoder &operator=(OutputDecoder &&) noexcept;

    QString decode(QByteArrayView chunk);
    // Decodes whatever was held back; the decoder is fresh afterwards.
    QString finish();
    void reset();

private:
    struct State;
    std::unique_ptr<State> d;
};

// Splits decoded text into lines. CR LF, LF and a lone CR end a line (progress
// meters rewrite their line with CR). A line without its end yet is kept for
// the next push, so a line cut by a read boundary is not split in two.
class OutputLineSplitter
{
public:
    // Complete lines of `text` together with what was carried over.
    QStringList push(const QString &text);
    // The unfinished last line, if any; the splitter is fresh afterwards.
    QStringList finish();
    void reset();

private:
    QString m_partial;
    bool m_lastWasCr = false;
};
