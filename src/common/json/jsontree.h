#pragma once
// The program's universal record: an ordered JSON tree.
//
// Objects keep their members in insertion order and allow duplicate names
// (process lists and speed samples rely on that). Looking a name up finds the
// first member of that name; large objects get a hashed index built lazily on
// first lookup, so the refresh loop's 3000-record merges stay linear.
// Strings are stored as UTF-8; QString accessors convert on demand.
//
// A refresh pass builds and frees some 100 000 nodes for 3000 downloads, so the
// layout is tight: a node is 24 bytes, a member 48, and short texts (gids, status
// codes, numbers as aria2 sends them) need no storage of their own.
//
// This header is the whole interface. Behind it: jsontree.cpp (values, lookup and
// changes), jsonreader.cpp (text and files in), jsonwriter.* (text and files out),
// jsondigest.*, jsonnameindex.* (lookup in large objects) and jsonblockallocator.*
// (the per-thread storage of blocks and long texts).

#include "base/result.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class JsonNameIndex;

class JsonNode
{
public:
    enum class Type : std::uint8_t { Null, Bool, Int, Double, String, Array, Object };

    struct Member;

    JsonNode() noexcept = default;
    explicit JsonNode(Type type);
    JsonNode(std::nullptr_t) noexcept {}
    JsonNode(bool b) noexcept;
    JsonNode(int v) noexcept;
    JsonNode(unsigned v) noexcept;
    JsonNode(long v) noexcept;
    JsonNode(unsigned long v) noexcept;
    JsonNode(long long v) noexcept;
    JsonNode(unsigned long long v) noexcept;
    JsonNode(double v) noexcept;
    JsonNode(const char *utf8);
    JsonNode(std::string_view utf8);
    JsonNode(std::string utf8) noexcept;
    JsonNode(const QString &text);

    JsonNode(const JsonNode &other);
    JsonNode(JsonNode &&other) noexcept;
    JsonNode &operator=(const JsonNode &other);
    JsonNode &operator=(JsonNode &&other) noexcept;
    ~JsonNode();

    static JsonNode object() { return JsonNode(Type::Object); }
    static JsonNode array() { return JsonNode(Type::Array); }

    // --- kind and scalar values -------------------------------------------------
    Type type() const noexcept { return m_type; }
    bool isNull() const noexcept { return m_type == Type::Null; }
    bool isObject() const noexcept { return m_type == Type::Object; }
    bool isArray() const noexcept { return m_type == Type::Array; }
    bool isString() const noexcept { return m_type == Type::String; }
    bool isNumber() const noexcept { return m_type == Type::Int || m_type == Type::Double; }
    bool isBool() const noexcept { return m_type == Type::Bool; }
    bool isContainer() const noexcept { return isObject() || isArray(); }

    // Raw UTF-8 of a string value; empty for every other kind.
    std::string_view str() const noexcept;
    // Text of a scalar: strings as they are, numbers in JSON form, "true"/"false";
    // empty for null; compact JSON for containers.
    QString toString() const;
    std::string toStdString() const;
    // Numbers, and strings holding a number (aria2 sends every number as a string).
    std::int64_t toInt(std::int64_t fallback = 0) const noexcept;
    double toDouble(double fallback = 0) const noexcept;
    // true, a non-zero number, or the strings "true"/"1" (any case).
    bool toBool(bool fallback = false) const noexcept;

    // --- containers --------------------------------------------------------------
    // Number of members (object) or elements (array); 0 for scalars.
    int size() const noexcept;
    bool isEmpty() const noexcept { return size() == 0; }

    // Element or member value at a position (arrays and objects alike).
    JsonNode &at(int pos);
    const JsonNode &at(int pos) const;
    // Member name at a position (empty for array elements).
    std::string_view keyAt(int pos) const;
    QString nameAt(int pos) const;

    // First member of that name, or -1 / nullptr.
    int indexOf(std::string_view name) const;
    JsonNode *find(std::string_view name);
    const JsonNode *find(std::string_view name) const;
    bool contains(std::string_view name) const { return indexOf(name) >= 0; }

    // Follows a "/"-separated path of member names (array steps may be decimal
    // indexes), e.g. "bittorrent/info/name"; nullptr when a step is missing.
    JsonNode *path(std::string_view p);
    const JsonNode *path(std::string_view p) const;

    // Convenience readers of a member (or path), with a fallback when missing.
    QString text(std::string_view pathOrName, const QString &fallback = {}) const;
    std::int64_t integer(std::string_view pathOrName, std::int64_t fallback = 0) const;

    // Member of that name; appended as null when missing (turns a scalar node into an object).
    JsonNode &operator[](std::string_view name);

    // --- mutation ----------------------------------------------------------------
    // Array: append an element (a scalar node becomes an array).
    JsonNode &append(JsonNode value);
    // Object: append a member, duplicates allowed (a scalar node becomes an object).
    JsonNode &add(std::string_view name, JsonNode value);
    // Object: replace the first member of that name, or append it.
    JsonNode &set(std::string_view name, JsonNode value);
    // Insert at a position (0 = front, size() = end). For arrays the name is ignored.
    JsonNode &insert(int pos, std::string_view name, JsonNode value);
    // Delete the member or element at a position.
    void removeAt(int pos);
    // Delete the first member of that name; false when there was none.
    bool remove(std::string_view name);
    // Remove and return the value at a position.
    JsonNode take(int pos);
    // Rename the member at a position, keeping its place.
    void rename(int pos, std::string_view newName);
    // Move the member or element at `from` so that it ends up at position `to`.
    void move(int from, int to);
    // Room for that many members or elements without reallocating.
    void reserve(int count);
    // Remove every member or element, keeping the kind.
    void clear();

    // --- text and files ----------------------------------------------------------
    // Parses JSON text. A failure (InvalidData) says why and leaves this node unchanged.
    Result<> parse(std::string_view utf8);
    Result<> parse(const QString &text);
    // The parsed text, or a null node when it is not JSON (output of a tool that may fail).
    static JsonNode fromJson(std::string_view utf8);

    // Compact, or indented by two spaces.
    std::string toJson(bool indented = false) const;
    QString toText(bool indented = false) const;

    // Reads a file: UTF-8 with or without byte-order mark, UTF-16 with a mark,
    // else legacy bytes read as GBK. Missing (NotFound), unreadable or invalid files
    // leave the node unchanged.
    Result<> loadFile(const QString &filePath);
    // Writes the file atomically, readable by the user alone (mode 0600), and never
    // through a symbolic link: a failed save leaves the old file.
    Result<> saveFile(const QString &filePath, bool indented = true, bool withBom = false) const;

    // --- digests and stamps ----------------------------------------------------------
    // A 64-bit digest of the content (kinds, number representation, names, order,
    // values): equal trees have equal digests, different ones practically never; never 0.
    // The parser works out each container's digest while the text is at hand and the
    // container keeps it, as does a copy, until it is changed; other containers are
    // read to answer.
    std::uint64_t digest() const noexcept;

    // A container can carry a stamp: a number its owner sets to recognise the content
    // later without reading it. Whatever could change the container through it clears
    // the stamp (and the kept digest): every non-const accessor and mutator (reserve
    // aside), so also any change below it made through references taken from it. Moving
    // the node keeps the stamp; a copy starts without one. Scalars read 0.
    std::uint64_t stamp() const noexcept;
    // Containers only; anything else is left as it is.
    void setStamp(std::uint64_t value);

    bool operator==(const JsonNode &other) const;
    bool operator!=(const JsonNode &other) const { return !(*this == other); }

private:
    friend struct JsonReader;
    friend struct JsonDigest;
    class Key;
    struct Block;

    // The value lives in 24 bytes: texts of up to 22 bytes (gids, status codes, numbers
    // as aria2 sends them) in place, longer ones and containers behind one pointer.
    // Nothing points into a node itself, so containers relocate members as plain bytes.
    static constexpr std::size_t kInlineText = 22;
    static constexpr std::uint8_t kHeapText = 0xFF;

    template <typename T>
    T load(std::size_t offset = 0) const noexcept
    {
        T v;
        std::memcpy(&v, m_data + offset, sizeof v);
        return v;
    }
    template <typename T>
    void store(T v, std::size_t offset = 0) noexcept
    {
        std::memcpy(m_data + offset, &v, sizeof v);
    }
    Block *block() const noexcept { return load<Block *>(); }
    // The container is about to be changed, or handed out for changing.
    void touch() noexcept;
    static Block *allocBlock(std::size_t capacity);
    static Block *resizeBlock(Block *b, std::size_t capacity);
    static void destroyBlock(Block *b) noexcept;
    static std::string_view viewText(const unsigned char *data, std::uint8_t tag) noexcept;
    static void putText(unsigned char *data, std::uint8_t &tag, std::size_t inlineCapacity, std::string_view s);
    static void releaseText(const unsigned char *data) noexcept;
    [[noreturn]] static void throwOutOfRange();

    void becomeContainer(Type t);
    void dropIndex() const noexcept;
    void releaseValue() noexcept;
    void destroyValue() noexcept;
    void copyValueFrom(const JsonNode &other);
    void moveValueFrom(JsonNode &other) noexcept;
    void setText(std::string_view utf8)
    {
        putText(m_data, m_tag, kInlineText, utf8);
        m_type = Type::String;
    }
    void initContainer(Type t, std::size_t capacity);
    Member *spareSlot();

    alignas(8) unsigned char m_data[kInlineText];
    std::uint8_t m_tag = 0;  // text: its length in place, or kHeapText
    Type m_type = Type::Null;
};

// A member name: up to 23 bytes in place, longer ones on the heap.
class JsonNode::Key
{
public:
    Key() noexcept = default;
    explicit Key(std::string_view s) { JsonNode::putText(m_data, m_tag, kInline, s); }
    Key(const Key &other) : Key(other.view()) {}
    Key(Key &&other) noexcept
    {
        std::memcpy(static_cast<void *>(this), &other, sizeof *this);
        other.m_tag = 0;
    }
    Key &operator=(const Key &) = delete;
    ~Key() { release(); }

    std::string_view view() const noexcept { return JsonNode::viewText(m_data, m_tag); }
    void assign(std::string_view s)
    {
        Key fresh(s);
        release();
        std::memcpy(static_cast<void *>(this), &fresh, sizeof *this);
        fresh.m_tag = 0;
    }

private:
    static constexpr std::size_t kInline = 23;
    void release() noexcept
    {
        if (m_tag == kHeapText)
            JsonNode::releaseText(m_data);
    }

    alignas(8) unsigned char m_data[kInline];
    std::uint8_t m_tag = 0;
};

struct JsonNode::Member
{
    Key name;
    JsonNode value;
};

// Container storage: this header, then `capacity` members.
struct JsonNode::Block
{
    std::uint32_t size;
    std::uint32_t capacity;
    JsonNameIndex *index;  // lazy name -> first position of big objects
    std::uint64_t stamp;
    std::uint64_t digest;  // of the content, 0 when not known
    Member *items() noexcept { return reinterpret_cast<Member *>(this + 1); }
    const Member *items() const noexcept { return reinterpret_cast<const Member *>(this + 1); }
};

static_assert(sizeof(JsonNode) == 24);
static_assert(sizeof(JsonNode::Member) == 48);

inline std::string_view JsonNode::viewText(const unsigned char *data, std::uint8_t tag) noexcept
{
    if (tag != kHeapText)
        return std::string_view(reinterpret_cast<const char *>(data), tag);
    const char *p;
    std::size_t n;
    std::memcpy(&p, data, sizeof p);
    std::memcpy(&n, data + sizeof p, sizeof n);
    return std::string_view(p, n);
}

inline JsonNode::~JsonNode()
{
    if (m_type >= Type::String)
        releaseValue();
}

inline std::string_view JsonNode::str() const noexcept
{
    return m_type == Type::String ? viewText(m_data, m_tag) : std::string_view();
}

inline int JsonNode::size() const noexcept
{
    if (!isContainer())
        return 0;
    const Block *b = block();
    return b ? int(b->size) : 0;
}

inline void JsonNode::touch() noexcept
{
    if (isContainer()) {
        Block *b = block();
        // Read before writing: most containers keep neither, and their storage stays clean.
        if (b && (b->stamp | b->digest)) {
            b->stamp = 0;
            b->digest = 0;
        }
    }
}

inline JsonNode &JsonNode::at(int pos)
{
    Block *b = isContainer() ? block() : nullptr;
    if (!b || std::uint32_t(pos) >= b->size)
        throwOutOfRange();
    if (b->stamp | b->digest) {
        b->stamp = 0;
        b->digest = 0;
    }
    return b->items()[pos].value;
}

inline std::uint64_t JsonNode::stamp() const noexcept
{
    const Block *b = isContainer() ? block() : nullptr;
    return b ? b->stamp : 0;
}

inline const JsonNode &JsonNode::at(int pos) const
{
    const Block *b = isContainer() ? block() : nullptr;
    if (!b || std::uint32_t(pos) >= b->size)
        throwOutOfRange();
    return b->items()[pos].value;
}

inline std::string_view JsonNode::keyAt(int pos) const
{
    const Block *b = isContainer() ? block() : nullptr;
    if (!b || std::uint32_t(pos) >= b->size)
        return {};
    return b->items()[pos].name.view();
}
