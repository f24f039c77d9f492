#pragma once
// The program's universal record: an ordered JSON tree.
//
// Objects keep their members in insertion order and allow duplicate names
// (process lists and speed samples rely on that). Looking a name up finds the
// first member of that name; large objects get a hashed index built lazily on
// first lookup, so the refresh loop's 3000-record merges stay linear.
// Strings are stored as UTF-8; QString accessors convert on demand.

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
    // Parses JSON text. On failure returns false, sets *error to a readable
    // message with the byte offset, and leaves this node unchanged.
    bool parse(std::string_view utf8, QString *error = nullptr);
    bool parse(const QString &text, QString *error = nullptr);
    static JsonNode fromJson(std::string_view utf8, bool *ok = nullptr, QString *error = nullptr);

    // Compact, or indented by two spaces.
    std::string toJson(bool indented = false) const;
    QString toText(bool indented = false) const;

    // Reads a file: UTF-8 with or without byte-order mark, UTF-16 with a mark,
    // else legacy bytes read as GBK. Missing, unreadable or invalid files leave
    // the node unchanged and return false with *error set.
    bool loadFile(const QString &filePath, QString *error = nullptr);
    // Writes the file atomically (QSaveFile): a failed save leaves the old file.
    bool saveFile(const QString &filePath, bool indented = true, bool withBom = false,
                  QString *error = nullptr) const;

    bool operator==(const JsonNode &other) const;
    bool operator!=(const JsonNode &other) const { return !(*this == other); }

private:
    friend struct JsonBuilder;
    struct Index;
    struct IndexDeleter {
        void operator()(Index *index) const noexcept;
    };
    void becomeContainer(Type t);
    void dropIndex() const noexcept;

    // Containers hold their members; scalars their value. One union keeps the node
    // small: a 3000-download reply makes over 100 000 of them per refresh.
    void destroyValue() noexcept;
    void copyValueFrom(const JsonNode &other);
    void moveValueFrom(JsonNode &other) noexcept;
    std::vector<Member> &items() noexcept { return m_u.items; }
    const std::vector<Member> &items() const noexcept { return m_u.items; }

    union Value {
        Value() noexcept : i(0) {}
        ~Value() {}
        bool b;
        std::int64_t i;
        double d;
        std::string s;
        std::vector<Member> items;  // array elements (empty names) or object members
    } m_u;
    Type m_type = Type::Null;
    mutable std::unique_ptr<Index, IndexDeleter> m_index;  // lazy name -> first position
};

struct JsonNode::Member
{
    std::string name;
    JsonNode value;
};
