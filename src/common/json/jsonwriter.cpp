/*
 * Turns a JsonNode tree into JSON text by appending to a caller's string, so nested nodes share
 * one growing buffer. JsonWriter::write handles scalars through the append helpers and calls
 * itself for members. JsonNode::toJson, toText and saveFile sit on top of it: toText converts the
 * finished UTF-8 to a QString, while saveFile hands the bytes to an atomic save.
 */
#include "jsonwriter.h"

#include "common/util/atomicsave.h"
#include "common/json/jsontree.h"

#include <charconv>
#include <cmath>

void JsonWriter::appendInt(std::string &out, std::int64_t v)
{
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room. No terminator is written; res.ptr marks the end.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

void JsonWriter::appendDouble(std::string &out, double d)
{
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[32];
    // Whole values come out without a decimal point: 5.0 is written as 5.
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, res.ptr);
}

void JsonWriter::appendString(std::string &out, std::string_view s)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Unsigned, so that UTF-8 bytes from 0x80 up pass the test below instead of counting as
        // negative control characters.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(s.data() + start, i - start);
        start = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    out.append(s.data() + start, s.size() - start);
    out += '"';
}

void JsonWriter::write(std::string &out, const JsonNode &n, bool indented, int depth)
{
    switch (n.type()) {
    case JsonNode::Type::Null: out += "null"; return;
    case JsonNode::Type::Bool: out += n.toBool() ? "true" : "false"; return;
    case JsonNode::Type::Int: appendInt(out, n.toInt()); return;
    case JsonNode::Type::Double: appendDouble(out, n.toDouble()); return;
    case JsonNode::Type::String: appendString(out, n.str()); return;
    case JsonNode::Type::Array:
    case JsonNode::Type::Object: break;
    }
    const bool obj = n.isObject();
    const int count = n.size();
    out += obj ? '{' : '[';
    if (count == 0) {
        out += obj ? '}' : ']';
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (i)
            out += ',';
        if (indented) {
            out += '\n';
            // Members sit one level deeper than their bracket: at depth 1 they get four spaces and
            // the closing bracket two.
            out.append(std::size_t(2 * (depth + 1)), ' ');
        }
        if (obj) {
            appendString(out, n.keyAt(i));
            out += indented ? ": " : ":";
        }
        write(out, n.at(i), indented, depth + 1);
    }
    if (indented) {
        out += '\n';
        out.append(std::size_t(2 * depth), ' ');
    }
    out += obj ? '}' : ']';
}

// --- JsonNode's text and file output -------------------------------------------------

std::string JsonNode::toJson(bool indented) const
{
    std::string out;
    JsonWriter::write(out, *this, indented);
    return out;
}

QString JsonNode::toText(bool indented) const
{
    const std::string s = toJson(indented);
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

Result<> JsonNode::saveFile(const QString &filePath, bool indented, bool withBom) const
{
    std::string bytes = withBom ? std::string("\xEF\xBB\xBF") : std::string();
    // Appends behind the byte-order mark, if there is one.
    JsonWriter::write(bytes, *this, indented);
    // The stores hold proxy passwords and request headers: the file is the user's alone.
    const Result<> saved =
        saveFileAtomically(filePath, QByteArrayView(bytes.data(), qsizetype(bytes.size())), FileAccess::Private);
    if (!saved.ok())
        return fail(saved.errorCode(), QStringLiteral("无法写入文件 ") + saved.error());
    return {};
}
