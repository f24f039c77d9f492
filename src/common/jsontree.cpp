#include "jsontree.h"

#include "textdecode.h"

#include <QFile>
#include <QSaveFile>

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

// Objects up to this size are searched linearly: a download's status object has
// about 25 members, and comparing them is cheaper than building a hash per object.
static constexpr int kIndexThreshold = 32;

struct JsonNode::Index
{
    // Keys view member names; the index is dropped whenever members move or reallocate.
    std::unordered_map<std::string_view, int> firstPos;
    const Member *storage = nullptr;
};

void JsonNode::IndexDeleter::operator()(Index *index) const noexcept
{
    delete index;
}

// --- construction -----------------------------------------------------------------

JsonNode::JsonNode(Type type) : m_type(type)
{
    if (type == Type::String)
        new (&m_u.s) std::string();
    else if (type == Type::Array || type == Type::Object)
        new (&m_u.items) std::vector<Member>();
}
JsonNode::JsonNode(bool b) noexcept : m_type(Type::Bool) { m_u.b = b; }
JsonNode::JsonNode(int v) noexcept : m_type(Type::Int) { m_u.i = v; }
JsonNode::JsonNode(unsigned v) noexcept : m_type(Type::Int) { m_u.i = v; }
JsonNode::JsonNode(long v) noexcept : m_type(Type::Int) { m_u.i = v; }
JsonNode::JsonNode(long long v) noexcept : m_type(Type::Int) { m_u.i = v; }
JsonNode::JsonNode(unsigned long v) noexcept : JsonNode(static_cast<unsigned long long>(v)) {}
JsonNode::JsonNode(unsigned long long v) noexcept
{
    if (v <= static_cast<unsigned long long>(INT64_MAX)) {
        m_type = Type::Int;
        m_u.i = static_cast<std::int64_t>(v);
    } else {
        m_type = Type::Double;
        m_u.d = static_cast<double>(v);
    }
}
JsonNode::JsonNode(double v) noexcept : m_type(Type::Double) { m_u.d = v; }
JsonNode::JsonNode(const char *utf8) : JsonNode(std::string_view(utf8 ? utf8 : "")) {}
JsonNode::JsonNode(std::string_view utf8) : m_type(Type::String) { new (&m_u.s) std::string(utf8); }
JsonNode::JsonNode(std::string utf8) noexcept : m_type(Type::String) { new (&m_u.s) std::string(std::move(utf8)); }
JsonNode::JsonNode(const QString &text) : m_type(Type::String) { new (&m_u.s) std::string(text.toStdString()); }

void JsonNode::destroyValue() noexcept
{
    if (m_type == Type::String)
        m_u.s.~basic_string();
    else if (m_type == Type::Array || m_type == Type::Object)
        m_u.items.~vector();
    m_type = Type::Null;
    m_u.i = 0;
    m_index.reset();
}

void JsonNode::copyValueFrom(const JsonNode &other)
{
    if (other.m_type == Type::String)
        new (&m_u.s) std::string(other.m_u.s);
    else if (other.isContainer())
        new (&m_u.items) std::vector<Member>(other.m_u.items);
    else
        m_u.i = other.m_u.i;
    m_type = other.m_type;
}

void JsonNode::moveValueFrom(JsonNode &other) noexcept
{
    if (other.m_type == Type::String)
        new (&m_u.s) std::string(std::move(other.m_u.s));
    else if (other.isContainer())
        new (&m_u.items) std::vector<Member>(std::move(other.m_u.items));
    else
        m_u.i = other.m_u.i;
    m_type = other.m_type;
    m_index = std::move(other.m_index);
    other.destroyValue();
}

JsonNode::JsonNode(const JsonNode &other)
{
    copyValueFrom(other);
}

JsonNode::JsonNode(JsonNode &&other) noexcept
{
    moveValueFrom(other);
}

JsonNode &JsonNode::operator=(const JsonNode &other)
{
    if (this != &other) {
        JsonNode copy(other);
        *this = std::move(copy);
    }
    return *this;
}

JsonNode &JsonNode::operator=(JsonNode &&other) noexcept
{
    if (this != &other) {
        // `other` may live inside this node's own members: take it out first.
        JsonNode tmp;
        tmp.moveValueFrom(other);
        destroyValue();
        moveValueFrom(tmp);
    }
    return *this;
}

JsonNode::~JsonNode()
{
    destroyValue();
}

// --- scalars ------------------------------------------------------------------------

std::string_view JsonNode::str() const noexcept
{
    return m_type == Type::String ? std::string_view(m_u.s) : std::string_view();
}

static void appendDouble(std::string &out, double d)
{
    if (!std::isfinite(d)) {  // JSON has no NaN or infinity
        out += "null";
        return;
    }
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, res.ptr);
}

static void appendInt(std::string &out, std::int64_t v)
{
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

std::string JsonNode::toStdString() const
{
    switch (m_type) {
    case Type::Null:
        return {};
    case Type::Bool:
        return m_u.b ? "true" : "false";
    case Type::Int: {
        std::string s;
        appendInt(s, m_u.i);
        return s;
    }
    case Type::Double: {
        std::string s;
        appendDouble(s, m_u.d);
        return s;
    }
    case Type::String:
        return m_u.s;
    case Type::Array:
    case Type::Object:
        return toJson(false);
    }
    return {};
}

QString JsonNode::toString() const
{
    if (m_type == Type::String)
        return QString::fromUtf8(m_u.s.data(), qsizetype(m_u.s.size()));
    return QString::fromStdString(toStdString());
}

static bool parseIntText(std::string_view s, std::int64_t &out)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    auto res = std::from_chars(s.data(), s.data() + s.size(), out);
    if (res.ec == std::errc() && res.ptr == s.data() + s.size())
        return true;
    double d = 0;
    auto resd = std::from_chars(s.data(), s.data() + s.size(), d);
    if (resd.ec == std::errc() && resd.ptr == s.data() + s.size() && std::isfinite(d)
        && std::fabs(d) < 9.2e18) {
        out = static_cast<std::int64_t>(d);
        return true;
    }
    return false;
}

std::int64_t JsonNode::toInt(std::int64_t fallback) const noexcept
{
    switch (m_type) {
    case Type::Int:
        return m_u.i;
    case Type::Double:
        return std::isfinite(m_u.d) && std::fabs(m_u.d) < 9.2e18
                   ? static_cast<std::int64_t>(m_u.d)
                   : fallback;
    case Type::Bool:
        return m_u.b ? 1 : 0;
    case Type::String: {
        std::int64_t v = 0;
        return parseIntText(m_u.s, v) ? v : fallback;
    }
    default:
        return fallback;
    }
}

double JsonNode::toDouble(double fallback) const noexcept
{
    switch (m_type) {
    case Type::Int:
        return static_cast<double>(m_u.i);
    case Type::Double:
        return m_u.d;
    case Type::Bool:
        return m_u.b ? 1 : 0;
    case Type::String: {
        std::string_view s = m_u.s;
        while (!s.empty() && s.front() == ' ')
            s.remove_prefix(1);
        double d = 0;
        auto res = std::from_chars(s.data(), s.data() + s.size(), d);
        return res.ec == std::errc() && res.ptr != s.data() ? d : fallback;
    }
    default:
        return fallback;
    }
}

bool JsonNode::toBool(bool fallback) const noexcept
{
    switch (m_type) {
    case Type::Bool:
        return m_u.b;
    case Type::Int:
        return m_u.i != 0;
    case Type::Double:
        return m_u.d != 0;
    case Type::String: {
        if (m_u.s == "1")
            return true;
        if (m_u.s == "0")
            return false;
        std::string lower(m_u.s);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (lower == "true")
            return true;
        if (lower == "false")
            return false;
        return fallback;
    }
    default:
        return fallback;
    }
}

// --- containers ---------------------------------------------------------------------

int JsonNode::size() const noexcept
{
    return isContainer() ? int(m_u.items.size()) : 0;
}

JsonNode &JsonNode::at(int pos)
{
    if (!isContainer())
        throw std::out_of_range("JsonNode::at on a scalar");
    return items().at(std::size_t(pos)).value;
}

const JsonNode &JsonNode::at(int pos) const
{
    if (!isContainer())
        throw std::out_of_range("JsonNode::at on a scalar");
    return items().at(std::size_t(pos)).value;
}

std::string_view JsonNode::keyAt(int pos) const
{
    if (pos < 0 || pos >= size())
        return {};
    return items()[std::size_t(pos)].name;
}

QString JsonNode::nameAt(int pos) const
{
    const std::string_view k = keyAt(pos);
    return QString::fromUtf8(k.data(), qsizetype(k.size()));
}

void JsonNode::dropIndex() const noexcept
{
    m_index.reset();
}

int JsonNode::indexOf(std::string_view name) const
{
    if (m_type != Type::Object)
        return -1;
    const int n = int(items().size());
    if (n <= kIndexThreshold) {
        for (int i = 0; i < n; ++i)
            if (items()[std::size_t(i)].name == name)
                return i;
        return -1;
    }
    if (!m_index || m_index->storage != items().data()) {
        std::unique_ptr<Index, IndexDeleter> idx(new Index);
        idx->firstPos.reserve(std::size_t(n));
        for (int i = 0; i < n; ++i)
            idx->firstPos.try_emplace(items()[std::size_t(i)].name, i);
        idx->storage = items().data();
        m_index = std::move(idx);
    }
    auto it = m_index->firstPos.find(name);
    return it == m_index->firstPos.end() ? -1 : it->second;
}

JsonNode *JsonNode::find(std::string_view name)
{
    const int i = indexOf(name);
    return i < 0 ? nullptr : &items()[std::size_t(i)].value;
}

const JsonNode *JsonNode::find(std::string_view name) const
{
    const int i = indexOf(name);
    return i < 0 ? nullptr : &items()[std::size_t(i)].value;
}

template <typename Node>
static Node *followPath(Node *node, std::string_view p)
{
    while (node) {
        const std::size_t slash = p.find('/');
        const std::string_view step = p.substr(0, slash);
        if (node->isArray()) {
            int pos = -1;
            auto res = std::from_chars(step.data(), step.data() + step.size(), pos);
            if (res.ec != std::errc() || res.ptr != step.data() + step.size() || pos < 0
                || pos >= node->size())
                return nullptr;
            node = &node->at(pos);
        } else {
            node = node->find(step);
        }
        if (slash == std::string_view::npos)
            return node;
        p.remove_prefix(slash + 1);
    }
    return nullptr;
}

JsonNode *JsonNode::path(std::string_view p)
{
    return followPath(this, p);
}

const JsonNode *JsonNode::path(std::string_view p) const
{
    return followPath(this, p);
}

QString JsonNode::text(std::string_view pathOrName, const QString &fallback) const
{
    const JsonNode *n = path(pathOrName);
    return n ? n->toString() : fallback;
}

std::int64_t JsonNode::integer(std::string_view pathOrName, std::int64_t fallback) const
{
    const JsonNode *n = path(pathOrName);
    return n ? n->toInt(fallback) : fallback;
}

JsonNode &JsonNode::operator[](std::string_view name)
{
    becomeContainer(Type::Object);
    if (JsonNode *n = find(name))
        return *n;
    return add(name, JsonNode());
}

// --- mutation -----------------------------------------------------------------------

void JsonNode::becomeContainer(Type t)
{
    if (!isContainer())
        *this = JsonNode(t);
}

JsonNode &JsonNode::append(JsonNode value)
{
    becomeContainer(Type::Array);
    dropIndex();
    JsonNode &slot = items().emplace_back().value;
    slot.moveValueFrom(value);
    return slot;
}

JsonNode &JsonNode::add(std::string_view name, JsonNode value)
{
    becomeContainer(Type::Object);
    const Member *before = items().data();
    Member &m = items().emplace_back();
    m.name.assign(name);
    m.value.moveValueFrom(value);
    // Keep a live index when nothing moved: the refresh loop adds members one by one.
    if (m_index) {
        if (items().data() == before)
            m_index->firstPos.try_emplace(items().back().name, int(items().size()) - 1);
        else
            dropIndex();
    }
    return items().back().value;
}

JsonNode &JsonNode::set(std::string_view name, JsonNode value)
{
    becomeContainer(Type::Object);
    if (JsonNode *n = find(name)) {
        *n = std::move(value);
        return *n;
    }
    return add(name, std::move(value));
}

JsonNode &JsonNode::insert(int pos, std::string_view name, JsonNode value)
{
    becomeContainer(Type::Object);
    pos = std::clamp(pos, 0, int(items().size()));
    dropIndex();
    auto it = items().insert(items().begin() + pos,
                             Member{isArray() ? std::string() : std::string(name), std::move(value)});
    return it->value;
}

void JsonNode::removeAt(int pos)
{
    if (pos < 0 || pos >= size())
        return;
    dropIndex();
    items().erase(items().begin() + pos);
}

bool JsonNode::remove(std::string_view name)
{
    const int i = indexOf(name);
    if (i < 0)
        return false;
    removeAt(i);
    return true;
}

JsonNode JsonNode::take(int pos)
{
    if (pos < 0 || pos >= size())
        return {};
    JsonNode v = std::move(items()[std::size_t(pos)].value);
    removeAt(pos);
    return v;
}

void JsonNode::rename(int pos, std::string_view newName)
{
    if (m_type != Type::Object || pos < 0 || pos >= int(items().size()))
        return;
    dropIndex();
    items()[std::size_t(pos)].name = std::string(newName);
}

void JsonNode::move(int from, int to)
{
    const int n = size();
    if (from < 0 || from >= n || to < 0 || to >= n || from == to)
        return;
    dropIndex();
    auto first = items().begin();
    if (from < to)
        std::rotate(first + from, first + from + 1, first + to + 1);
    else
        std::rotate(first + to, first + from, first + from + 1);
}

void JsonNode::reserve(int count)
{
    if (isContainer() && count > 0)
        items().reserve(std::size_t(count));
}

void JsonNode::clear()
{
    dropIndex();
    if (isContainer())
        items().clear();
    else if (isString())
        m_u.s.clear();
}

// --- parsing ------------------------------------------------------------------------

namespace {

simdjson::dom::parser &threadParser()
{
    // One parser per thread keeps its buffers between the loop's passes.
    thread_local simdjson::dom::parser parser;
    return parser;
}

} // namespace

// Builds the tree in place from simdjson's document: every node is constructed
// once where it lives, never moved.
struct JsonBuilder
{
    static void fill(JsonNode &node, simdjson::dom::element el)
    {
        using simdjson::dom::element_type;
        switch (el.type()) {
        case element_type::OBJECT: {
            simdjson::dom::object obj = el.get_object().value_unsafe();
            new (&node.m_u.items) std::vector<JsonNode::Member>();
            node.m_type = JsonNode::Type::Object;
            node.m_u.items.reserve(obj.size());
            for (auto field : obj) {
                JsonNode::Member &m = node.m_u.items.emplace_back();
                m.name.assign(field.key);
                fill(m.value, field.value);
            }
            return;
        }
        case element_type::ARRAY: {
            simdjson::dom::array arr = el.get_array().value_unsafe();
            new (&node.m_u.items) std::vector<JsonNode::Member>();
            node.m_type = JsonNode::Type::Array;
            node.m_u.items.reserve(arr.size());
            for (auto child : arr)
                fill(node.m_u.items.emplace_back().value, child);
            return;
        }
        case element_type::STRING:
            new (&node.m_u.s) std::string(el.get_string().value_unsafe());
            node.m_type = JsonNode::Type::String;
            return;
        case element_type::INT64:
            node.m_u.i = el.get_int64().value_unsafe();
            node.m_type = JsonNode::Type::Int;
            return;
        case element_type::UINT64:
            node = JsonNode(static_cast<unsigned long long>(el.get_uint64().value_unsafe()));
            return;
        case element_type::DOUBLE:
            node.m_u.d = el.get_double().value_unsafe();
            node.m_type = JsonNode::Type::Double;
            return;
        case element_type::BOOL:
            node.m_u.b = el.get_bool().value_unsafe();
            node.m_type = JsonNode::Type::Bool;
            return;
        case element_type::NULL_VALUE:
            return;
        }
    }
};

bool JsonNode::parse(std::string_view utf8, QString *error)
{
    // Tolerate a byte-order mark in front of text read from elsewhere.
    if (utf8.size() >= 3 && utf8.substr(0, 3) == "\xEF\xBB\xBF")
        utf8.remove_prefix(3);
    simdjson::dom::element root;
    auto err = threadParser().parse(utf8.data(), utf8.size(), true).get(root);
    if (err) {
        if (error)
            *error = QStringLiteral("JSON 解析失败: %1").arg(QString::fromUtf8(simdjson::error_message(err)));
        return false;
    }
    JsonNode built;
    JsonBuilder::fill(built, root);
    *this = std::move(built);
    return true;
}

bool JsonNode::parse(const QString &text, QString *error)
{
    const QByteArray utf8 = text.toUtf8();
    return parse(std::string_view(utf8.constData(), std::size_t(utf8.size())), error);
}

JsonNode JsonNode::fromJson(std::string_view utf8, bool *ok, QString *error)
{
    JsonNode node;
    const bool good = node.parse(utf8, error);
    if (ok)
        *ok = good;
    return node;
}

// --- writing ------------------------------------------------------------------------

namespace {

void appendEscaped(std::string &out, std::string_view s)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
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

void writeNode(std::string &out, const JsonNode &n, bool indented, int depth)
{
    switch (n.type()) {
    case JsonNode::Type::Null: out += "null"; return;
    case JsonNode::Type::Bool: out += n.toBool() ? "true" : "false"; return;
    case JsonNode::Type::Int: appendInt(out, n.toInt()); return;
    case JsonNode::Type::Double: appendDouble(out, n.toDouble()); return;
    case JsonNode::Type::String: appendEscaped(out, n.str()); return;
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
            out.append(std::size_t(2 * (depth + 1)), ' ');
        }
        if (obj) {
            appendEscaped(out, n.keyAt(i));
            out += indented ? ": " : ":";
        }
        writeNode(out, n.at(i), indented, depth + 1);
    }
    if (indented) {
        out += '\n';
        out.append(std::size_t(2 * depth), ' ');
    }
    out += obj ? '}' : ']';
}

} // namespace

std::string JsonNode::toJson(bool indented) const
{
    std::string out;
    writeNode(out, *this, indented, 0);
    return out;
}

QString JsonNode::toText(bool indented) const
{
    const std::string s = toJson(indented);
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// --- files --------------------------------------------------------------------------

bool JsonNode::loadFile(const QString &filePath, QString *error)
{
    QFile f(filePath);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("无法读取文件 %1: %2").arg(filePath, f.errorString());
        return false;
    }
    const QByteArray bytes = f.readAll();
    const bool plainUtf8 = !bytes.startsWith("\xFF\xFE") && !bytes.startsWith("\xFE\xFF")
                           && IsValidUtf8(bytes);
    if (plainUtf8)
        return parse(std::string_view(bytes.constData(), std::size_t(bytes.size())), error);
    return parse(DecodeOutput(bytes), error);
}

bool JsonNode::saveFile(const QString &filePath, bool indented, bool withBom, QString *error) const
{
    QSaveFile f(filePath);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("无法写入文件 %1: %2").arg(filePath, f.errorString());
        return false;
    }
    if (withBom)
        f.write("\xEF\xBB\xBF", 3);
    const std::string s = toJson(indented);
    f.write(s.data(), qint64(s.size()));
    if (!f.commit()) {
        if (error)
            *error = QStringLiteral("无法写入文件 %1: %2").arg(filePath, f.errorString());
        return false;
    }
    return true;
}

bool JsonNode::operator==(const JsonNode &other) const
{
    if (isNumber() && other.isNumber()) {
        if (m_type == Type::Int && other.m_type == Type::Int)
            return m_u.i == other.m_u.i;
        return toDouble() == other.toDouble();
    }
    if (m_type != other.m_type)
        return false;
    switch (m_type) {
    case Type::Null: return true;
    case Type::Bool: return m_u.b == other.m_u.b;
    case Type::String: return m_u.s == other.m_u.s;
    case Type::Array:
    case Type::Object:
        if (items().size() != other.items().size())
            return false;
        for (std::size_t i = 0; i < items().size(); ++i)
            if (items()[i].name != other.items()[i].name || items()[i].value != other.items()[i].value)
                return false;
        return true;
    default: return false;
    }
}
