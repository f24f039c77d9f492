#include "decodedtext.h"

#include "common/util/textdecode.h"
#include "platform/legacycodepage.h"

#include <optional>
#include <utility>

namespace {

// Shares below these are no text of the page (see the header).
constexpr double kGbkEveryday = 0.9;
constexpr double kReadable = 0.9;

enum class Script { Cyrillic, Latin, Japanese };

struct LegacyPage
{
    const char *name;   // DecodedText::encoding
    const char *iconv;  // converter name
    const char *alias;  // another name of the same table
    Script script;
};

// After GBK, in this order.
const LegacyPage kOtherPages[] = {
    {"CP1251", "CP1251", "WINDOWS-1251", Script::Cyrillic},
    {"CP1252", "CP1252", "WINDOWS-1252", Script::Latin},
    {"Shift-JIS", "CP932", "SHIFT_JIS", Script::Japanese},
};

// Every byte became a character: no U+FFFD, no control, private-use or unassigned
// character. ASCII is the same in every page and is not judged (a DOS end-of-file mark
// must not push a file into another page).
bool everyByteDecoded(const QString &text)
{
    for (const char32_t c : text.toUcs4()) {
        if (c < 0x80)
            continue;
        if (c == 0xFFFD)
            return false;
        switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
        case QChar::Other_Surrogate:
            return false;
        default:
            break;
        }
    }
    return true;
}

bool isCyrillic(char32_t c)
{
    return c >= 0x400 && c <= 0x4FF;
}

bool isLatin(char32_t c)
{
    return (c < 0x80 && QChar::isLetter(c)) || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || c == 0x192;
}

// Punctuation that Russian or Western European titles use; the other symbols of these
// pages (‹ ‚ ± ¶ ¤ ...) are what Chinese or Japanese bytes turn into.
bool isTitlePunctuation(char32_t c, Script script)
{
    static const char32_t common[] = {0xA0, 0xAB, 0xBB, 0xB0, 0xB7, 0xA9, 0xAE, 0x2122, 0x2013, 0x2014,
                                      0x2026, 0x2022, 0x201C, 0x201D, 0x201E, 0x2018, 0x2019, 0x20AC};
    for (const char32_t p : common)
        if (c == p)
            return true;
    if (script == Script::Cyrillic)
        return c == 0x2116;  // №
    return c == 0xA1 || c == 0xBF || c == 0xB4;  // ¡ ¿ ´
}

// One case, or a capital first and the rest small.
bool wellCased(const QList<char32_t> &word)
{
    bool allUpper = true;
    bool allLower = true;
    bool restLower = true;
    for (qsizetype i = 0; i < word.size(); ++i) {
        const bool upper = QChar::isUpper(word.at(i));
        allUpper = allUpper && upper;
        allLower = allLower && !upper;
        if (i > 0)
            restLower = restLower && !upper;
    }
    return allUpper || allLower || restLower;
}

// A word holding a character of the page: in the page's script and well cased. A cp1252
// word of more than three letters keeps at least half of them plain ASCII, as Western
// European words do (Cyrillic read as cp1252 gives words such as "Êèíî").
bool readableWord(const QList<char32_t> &word, Script script)
{
    int nonAscii = 0;
    for (const char32_t c : word) {
        if (c >= 0x80)
            ++nonAscii;
        if (script == Script::Cyrillic ? !isCyrillic(c) : !isLatin(c))
            return false;
    }
    if (script == Script::Latin && word.size() > 3 && nonAscii * 2 > word.size())
        return false;
    return wellCased(word);
}

// Kana, kanji, Japanese punctuation and full-width forms; half-width katakana are what
// GBK bytes turn into, and count against.
bool isJapanese(char32_t c)
{
    return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF)
           || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF01 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFEF)
           || (c >= 0x2010 && c <= 0x203B) || (c >= 0x2160 && c <= 0x217F) || (c >= 0x2460 && c <= 0x24FF)
           || (c >= 0x25A0 && c <= 0x25FF) || c == 0xA7 || c == 0xB0 || c == 0xB4 || c == 0xD7;
}

bool readsAs(const QString &text, Script script)
{
    int units = 0;
    int readable = 0;
    bool longWord = false;  // a readable word of two letters or more
    QList<char32_t> word;
    bool wordHasOwn = false;
    const auto endWord = [&] {
        if (wordHasOwn) {
            ++units;
            if (readableWord(word, script)) {
                ++readable;
                longWord = longWord || word.size() >= 2;
            }
        }
        word.clear();
        wordHasOwn = false;
    };
    for (const char32_t c : text.toUcs4()) {
        if (script == Script::Japanese) {
            if (c >= 0x80) {
                ++units;
                readable += isJapanese(c) ? 1 : 0;
            }
            continue;
        }
        if (QChar::isLetter(c)) {
            word << c;
            wordHasOwn = wordHasOwn || c >= 0x80;
            continue;
        }
        endWord();
        if (c >= 0x80 && !QChar::isSpace(c)) {
            ++units;
            readable += isTitlePunctuation(c, script) ? 1 : 0;
        }
    }
    endWord();
    if (units == 0 || readable < kReadable * units)
        return false;
    // One-letter words say little: "à" is "а" in cp1251.
    return script != Script::Cyrillic || longWord;
}

} // namespace

double GbkEverydayShare(QByteArrayView bytes)
{
    int pairs = 0;
    int everyday = 0;
    for (qsizetype i = 0; i + 1 < bytes.size(); ++i) {
        const uchar lead = uchar(bytes[i]);
        if (lead < 0x81 || lead == 0xFF)
            continue;
        const uchar trail = uchar(bytes[++i]);
        ++pairs;
        const bool row = (lead >= 0xA1 && lead <= 0xA9) || (lead >= 0xB0 && lead <= 0xD7);
        if (row && trail >= 0xA1 && trail <= 0xFE)
            ++everyday;
    }
    return pairs == 0 ? 1.0 : double(everyday) / pairs;
}

DecodedText DecodeTextFile(QByteArrayView bytes)
{
    if (std::optional<UnicodeReading> unicode = DecodeUnicode(bytes))
        return {std::move(unicode->text), std::move(unicode->encoding), true};

    const QString gbk = DecodeGbk(bytes);
    const bool gbkDecoded = everyByteDecoded(gbk);
    if (gbkDecoded && GbkEverydayShare(bytes) >= kGbkEveryday)
        return {gbk, QStringLiteral("GBK"), true};
    for (const LegacyPage &page : kOtherPages) {
        const std::optional<QString> text = platform::decodeCodePage(bytes, page.iconv, page.alias);
        if (text && everyByteDecoded(*text) && readsAs(*text, page.script))
            return {*text, QString::fromLatin1(page.name), true};
    }
    // Rare characters, but every byte is one: still the likeliest reading.
    return {gbk, QStringLiteral("GBK"), gbkDecoded};
}
