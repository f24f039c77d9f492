/*
 * Checks bencoded torrent data and reads the few facts the program needs from it. BencodeReader
 * first walks the whole value, proving bounds, nesting and integers; member() and forEachItem()
 * then walk the same bytes again and rely on that first pass. CheckTorrentData() applies the
 * torrent rules on top, and ReadTorrentPayload() runs it before looking anything up. The LooksLike
 * functions are a looser test that only decides whether data is meant as a torrent, leaving damage
 * for the checker to report.
 */
#include "torrentcheck.h"

#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace {

// read() calls itself for each nested value, so this bounds the stack that hostile nesting could
// use. The root is at depth 0 and a value at depth 65 is refused.
constexpr int kMaxDepth = 64;
// aria2 reads a torrent into memory whole; the adder refuses local files of 10 MiB or more.
constexpr qint64 kMaxTorrentBytes = qint64(10) << 20;

// A bencode value found in the data: its kind and where its payload lies.
struct Value
{
    // The kind says which field below counts; the others keep their defaults.
    enum Kind { Integer, Text, List, Dictionary } kind = Integer;
    std::int64_t integer = 0;
    // A view into the reader's buffer, not a copy: it is valid only as long as that buffer.
    std::string_view text;   // Text: the bytes
    std::size_t begin = 0;   // List/Dictionary: offset of the first item
};

// A strict reader over the whole buffer. Every step checks bounds; errors carry a reason.
class BencodeReader
{
public:
    explicit BencodeReader(std::string_view data) : m_data(data) {}

    // Reads the value at m_pos and moves past it (containers are walked to their end, so
    // nesting and every integer inside are checked).
    bool read(Value &out, int depth = 0)
    {
        // Checked before a byte is looked at, so the recursion ends even where the data goes on
        // opening lists.
        if (depth > kMaxDepth)
            return failWith(QStringLiteral("嵌套层数超过 %1").arg(kMaxDepth));
        if (m_pos >= m_data.size())
            return failWith(QStringLiteral("数据不完整"));
        const char c = m_data[m_pos];
        if (c == 'i') {
            ++m_pos;
            out.kind = Value::Integer;
            return readInteger('e', out.integer);
        }
        if (c == 'l' || c == 'd') {
            ++m_pos;
            out.kind = c == 'l' ? Value::List : Value::Dictionary;
            out.begin = m_pos;
            // Flips with each item, so in a dictionary it tells whether the next one is a key. In
            // "d1:ai1ee" the item "a" is read as a key and 1 as its value.
            bool key = true;
            while (m_pos < m_data.size() && m_data[m_pos] != 'e') {
                Value item;
                if (!read(item, depth + 1))
                    return false;
                if (out.kind == Value::Dictionary && key && item.kind != Value::Text)
                    return failWith(QStringLiteral("字典的键不是字符串"));
                key = !key;
            }
            if (m_pos >= m_data.size())
                return failWith(QStringLiteral("数据不完整"));
            // An odd number of items leaves the flag at false: "d1:ae" ends after a key.
            if (out.kind == Value::Dictionary && !key)
                return failWith(QStringLiteral("字典的键缺少值"));
            ++m_pos;  // 'e'
            return true;
        }
        if (c >= '0' && c <= '9') {
            std::int64_t length = 0;
            // The position has not moved yet, so the digit in c is read again as part of the
            // length; for "4:spam" it then stands on the "s".
            if (!readInteger(':', length))
                return false;
            // Compared with the bytes left rather than added to the position, so a huge length
            // cannot overflow the sum. readInteger() never leaves the position past the end, which
            // keeps the subtraction valid.
            if (length < 0 || std::uint64_t(length) > m_data.size() - m_pos)
                return failWith(QStringLiteral("字符串长度超出文件"));
            out.kind = Value::Text;
            out.text = m_data.substr(m_pos, std::size_t(length));
            m_pos += std::size_t(length);
            return true;
        }
        return failWith(QStringLiteral("无法识别的数据"));
    }

    // Finds `name` in the dictionary `dict` (the first member of that name).
    std::optional<Value> member(const Value &dict, std::string_view name)
    {
        // Needs a dictionary from a successful read() over the same buffer: the loop has no bounds
        // check and ignores the results of read(), as the first pass already proved them. The
        // position is put back at the end, so lookups may be made in the middle of another walk.
        const std::size_t saved = m_pos;
        m_pos = dict.begin;
        std::optional<Value> found;
        while (m_data[m_pos] != 'e') {
            Value key, value;
            read(key);
            read(value);
            // The first of duplicate keys wins, so the checks and ReadTorrentPayload() see the
            // same one.
            if (!found && key.text == name)
                found = value;
        }
        m_pos = saved;
        return found;
    }

    // The items of the list `list`.
    template <typename F>
    bool forEachItem(const Value &list, F &&visit)
    {
        // Has the same precondition as member(). The visitor may call member() or forEachItem() on
        // the item, since both restore the position and this loop goes on with the next item. A
        // false from the visitor ends the walk and is returned.
        const std::size_t saved = m_pos;
        m_pos = list.begin;
        bool ok = true;
        while (ok && m_data[m_pos] != 'e') {
            Value item;
            read(item);
            ok = visit(item);
        }
        m_pos = saved;
        return ok;
    }

    std::size_t position() const { return m_pos; }
    const QString &reason() const { return m_reason; }

private:
    // Decimal digits up to `end`, with an optional minus for integers; no leading zeros,
    // no "-0", no overflow.
    bool readInteger(char end, std::int64_t &out)
    {
        bool negative = false;
        if (end == 'e' && m_pos < m_data.size() && m_data[m_pos] == '-') {
            negative = true;
            ++m_pos;
        }
        const std::size_t first = m_pos;
        std::uint64_t magnitude = 0;
        // A negative number may reach one further, to 9223372036854775808, the magnitude of the
        // smallest 64-bit integer.
        const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                             : std::uint64_t(std::numeric_limits<std::int64_t>::max());
        while (m_pos < m_data.size() && m_data[m_pos] >= '0' && m_data[m_pos] <= '9') {
            const unsigned digit = unsigned(m_data[m_pos] - '0');
            // Tests before multiplying, so the sum itself cannot overflow. With the limit
            // 9223372036854775807 and 922337203685477580 read so far, a 7 still fits and gives
            // exactly the limit, while an 8 lowers the bound to 922337203685477579 and is refused.
            if (magnitude > (limit - digit) / 10)
                return failWith(QStringLiteral("整数溢出"));
            magnitude = magnitude * 10 + digit;
            ++m_pos;
        }
        const std::size_t digits = m_pos - first;
        // Refuses "ie" and "i-e", which have no digits, and a number cut off by the end of the
        // data or followed by another character.
        if (digits == 0 || m_pos >= m_data.size() || m_data[m_pos] != end)
            return failWith(QStringLiteral("整数格式错误"));
        // Refuses "i03e" and "i-0e" but lets a single "0" pass. Text lengths come through here
        // too, so "03:abc" fails as well.
        if ((digits > 1 && m_data[first] == '0') || (negative && magnitude == 0))
            return failWith(QStringLiteral("整数格式错误"));
        ++m_pos;
        // Negated while unsigned, because the magnitude of the smallest integer does not fit the
        // signed type.
        out = negative ? std::int64_t(0 - magnitude) : std::int64_t(magnitude);
        return true;
    }

    bool failWith(const QString &reason)
    {
        // The first reason is the one kept; outer levels of read() just pass the false on.
        if (m_reason.isEmpty())
            m_reason = reason;
        return false;
    }

    std::string_view m_data;
    std::size_t m_pos = 0;
    QString m_reason;
};

// Why a name or path element cannot become a file name, or nothing.
std::optional<QString> badElement(std::string_view element)
{
    if (element.empty())
        return QStringLiteral("文件名为空");
    if (element == "." || element == "..")
        return QStringLiteral("文件名为 \".\" 或 \"..\"");
    for (const char c : element) {
        // Plain char may be signed, and then the bytes of UTF-8 text from 0x80 up would be
        // negative and count as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return QStringLiteral("文件名含有控制字符");
        if (c == '/')
            return QStringLiteral("文件名含有 \"/\"");
    }
    return std::nullopt;
}

} // namespace

Result<> CheckTorrentData(QByteArrayView data)
{
    // The views and offsets found by the reader all point into this buffer, so nothing here may
    // outlive data.
    const std::string_view bytes(data.data(), std::size_t(data.size()));
    BencodeReader reader(bytes);
    Value root;
    if (!reader.read(root))
        return fail(reader.reason());
    // A trailing line end is common in hand-edited files; anything else is not a torrent.
    for (std::size_t i = reader.position(); i < bytes.size(); ++i)
        if (bytes[i] != '\n' && bytes[i] != '\r')
            return fail(QStringLiteral("种子数据之后还有多余内容"));
    if (root.kind != Value::Dictionary)
        return fail(QStringLiteral("不是字典"));

    const std::optional<Value> info = reader.member(root, "info");
    if (!info || info->kind != Value::Dictionary)
        return fail(QStringLiteral("缺少 info"));
    // begin is an offset into the same bytes, so an "e" there means that the container closes
    // without an item. The tests for files and path below work the same way.
    if (bytes[info->begin] == 'e')
        return fail(QStringLiteral("info 为空"));

    // Both names are checked, since either may end up as the name on disk; only "name" is
    // required.
    for (const std::string_view key : {std::string_view("name"), std::string_view("name.utf-8")}) {
        const std::optional<Value> name = reader.member(*info, key);
        if (!name) {
            if (key == "name")
                return fail(QStringLiteral("缺少 name"));
            continue;
        }
        if (name->kind != Value::Text)
            return fail(QStringLiteral("name 不是字符串"));
        if (const auto why = badElement(name->text))
            return fail(QStringLiteral("name: ") + *why);
    }

    const std::optional<Value> pieceLength = reader.member(*info, "piece length");
    if (!pieceLength || pieceLength->kind != Value::Integer || pieceLength->integer <= 0)
        return fail(QStringLiteral("piece length 缺失或不是正数"));
    const std::optional<Value> pieces = reader.member(*info, "pieces");
    // Each piece has a SHA-1 hash of 20 bytes: 40 bytes are two pieces, 50 are refused, and so is
    // an empty text, which the remainder alone would let pass.
    if (!pieces || pieces->kind != Value::Text || pieces->text.empty() || pieces->text.size() % 20 != 0)
        return fail(QStringLiteral("pieces 的长度不是 20 的倍数"));

    const std::optional<Value> length = reader.member(*info, "length");
    const std::optional<Value> files = reader.member(*info, "files");
    if (length && files)
        return fail(QStringLiteral("同时含有 length 和 files"));
    // A single-file torrent ends here. Its one size must be positive, which matches the refusal of
    // a zero total for several files.
    if (length) {
        if (length->kind != Value::Integer || length->integer <= 0)
            return fail(QStringLiteral("文件大小缺失或不是正数"));
        return {};
    }
    if (!files || files->kind != Value::List || bytes[files->begin] == 'e')
        return fail(QStringLiteral("缺少 length 或 files"));

    // forEachItem() hands back only a bool, so the visitors leave their reason here.
    QString why;
    std::int64_t total = 0;
    const bool filesOk = reader.forEachItem(*files, [&](const Value &file) {
        if (file.kind != Value::Dictionary) {
            why = QStringLiteral("files 的条目不是字典");
            return false;
        }
        const std::optional<Value> size = reader.member(file, "length");
        // Empty files are common in multi-file torrents; a negative size is not.
        if (!size || size->kind != Value::Integer || size->integer < 0) {
            why = QStringLiteral("文件大小缺失或为负数");
            return false;
        }
        // total is never negative, so the subtraction cannot overflow, and the addition below is
        // reached only when it fits.
        if (size->integer > std::numeric_limits<std::int64_t>::max() - total) {
            why = QStringLiteral("文件总大小溢出");
            return false;
        }
        total += size->integer;
        for (const std::string_view key : {std::string_view("path"), std::string_view("path.utf-8")}) {
            const std::optional<Value> path = reader.member(file, key);
            if (!path) {
                if (key == "path") {
                    why = QStringLiteral("缺少 path");
                    return false;
                }
                continue;
            }
            if (path->kind != Value::List || bytes[path->begin] == 'e') {
                why = QStringLiteral("path 为空");
                return false;
            }
            // A walk inside the walk over files: each element must be a single file name by
            // itself, so no element can climb out of the folder or name an absolute path.
            const bool elementsOk = reader.forEachItem(*path, [&](const Value &element) {
                if (element.kind != Value::Text) {
                    why = QStringLiteral("path 的元素不是字符串");
                    return false;
                }
                if (const auto bad = badElement(element.text)) {
                    why = QStringLiteral("path: ") + *bad;
                    return false;
                }
                return true;
            });
            if (!elementsOk)
                return false;
        }
        return true;
    });
    if (!filesOk)
        return fail(why);
    if (total == 0)
        return fail(QStringLiteral("文件总大小为 0"));
    return {};
}

Result<> CheckTorrentFile(const QString &path)
{
    QFile file(path);
    const auto refused = [&](const QString &reason) {
        return fail(QStringLiteral("种子文件无效: %1\r\n%2").arg(path, reason));
    };
    if (!file.open(QIODevice::ReadOnly))
        return refused(file.errorString());
    // The size is asked before reading, so an oversized file is never loaded.
    if (file.size() >= kMaxTorrentBytes)
        return refused(QStringLiteral("文件过大"));
    const QByteArray data = file.readAll();
    if (const Result<> checked = CheckTorrentData(data); !checked)
        return refused(checked.error());
    return {};
}

std::optional<TorrentPayload> ReadTorrentPayload(QByteArrayView data)
{
    // This check is what allows info and name to be used below without testing them.
    if (!CheckTorrentData(data))
        return std::nullopt;
    const std::string_view bytes(data.data(), std::size_t(data.size()));
    BencodeReader reader(bytes);
    Value root;
    reader.read(root);
    const std::optional<Value> info = reader.member(root, "info");
    // aria2 prefers the UTF-8 name where a torrent gives both.
    std::optional<Value> name = reader.member(*info, "name.utf-8");
    // "name" is required by the check, so after this fallback a name is there.
    if (!name)
        name = reader.member(*info, "name");
    TorrentPayload payload;
    payload.name = QString::fromUtf8(name->text.data(), qsizetype(name->text.size()));
    // The check lets just one of "length" and "files" through, so the presence of "length" settles
    // the kind.
    payload.singleFile = reader.member(*info, "length").has_value();
    return payload;
}

std::optional<TorrentPayload> ReadTorrentPayloadFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() >= kMaxTorrentBytes)
        return std::nullopt;
    return ReadTorrentPayload(file.readAll());
}

bool LooksLikeTorrentData(QByteArrayView data)
{
    const std::string_view bytes(data.data(), std::size_t(data.size()));
    if (bytes.empty() || bytes[0] != 'd')
        return false;
    // The top-level members one by one, each read on its own, up to "info".
    std::size_t pos = 1;
    while (pos < bytes.size() && bytes[pos] != 'e') {
        // A fresh reader on the rest of the data reads one key or value, and its position() tells
        // how far to move on.
        BencodeReader keyReader(bytes.substr(pos));
        Value key;
        if (!keyReader.read(key) || key.kind != Value::Text)
            return false;
        pos += keyReader.position();
        // Stops at the opening of "info" without reading it, so a torrent damaged further in still
        // counts. In "d4:infod" the key takes 6 bytes from 1, and the "d" at 7 gives true.
        if (key.text == "info")
            return pos < bytes.size() && bytes[pos] == 'd';
        BencodeReader valueReader(bytes.substr(pos));
        Value value;
        if (!valueReader.read(value))
            return false;
        pos += valueReader.position();
    }
    return false;
}

bool LooksLikeTorrentFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    // The name alone is enough, whatever the content or size; a bad file of this name is then
    // refused by the checker with a reason.
    if (info.fileName().endsWith(QLatin1String(".torrent"), Qt::CaseInsensitive))
        return true;
    if (info.size() < 2 || info.size() >= kMaxTorrentBytes)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // One byte rules out most ordinary files before the whole content is read.
    char first = 0;
    if (!file.getChar(&first) || first != 'd')
        return false;
    // getChar() consumed the first byte, which the content test needs.
    file.seek(0);
    return LooksLikeTorrentData(file.readAll());
}
