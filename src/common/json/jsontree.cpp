/*
 * Stores, copies, searches and edits the values of a JSON tree whose nodes are relocated as plain
 * bytes. Texts go through putText(), in place or on the heap; a container points to a block of
 * header and members, and that pointer is null until storage is needed. Edits of the content clear
 * the stamp and digest through touch() and, where names or positions change, update or drop the
 * name index. Additions then take room from spareSlot(), which may relocate the block, so block
 * pointers are read again afterwards and older references into the members must not be kept.
 */
#include "jsontree.h"

#include "common/json/jsonblockallocator.h"
#include "common/json/jsonnameindex.h"
#include "common/json/jsonwriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>
#include <stdexcept>

// --- storage ------------------------------------------------------------------------

void JsonNode::throwOutOfRange()
{
    throw std::out_of_range("JsonNode::at: no such member or element");
}

// Only for data tagged kHeapText: the bytes then hold the pointer and length putText() wrote,
// while for a text in place they are characters.
void JsonNode::releaseText(const unsigned char *data) noexcept
{
    char *p;
    std::size_t n;
    std::memcpy(&p, data, sizeof p);
    std::memcpy(&n, data + sizeof p, sizeof n);
    JsonBlockAllocator::give(p, n);
}

// Writes a text over `data` without freeing what was there, so the caller releases an old heap
// text first. A value keeps 22 bytes in place and sends 23 to the heap; a key still keeps 23 in
// place. In-place lengths stay far below 0xFF, so the tag tells both forms apart.
void JsonNode::putText(unsigned char *data, std::uint8_t &tag, std::size_t inlineCapacity, std::string_view s)
{
    if (s.size() <= inlineCapacity) {
        // An empty view may have a null data pointer, which memcpy must not be given even for zero
        // bytes.
        if (!s.empty())
            std::memcpy(data, s.data(), s.size());
        tag = std::uint8_t(s.size());
        return;
    }
    std::size_t granted = 0;
    char *p = static_cast<char *>(JsonBlockAllocator::take(s.size(), granted));
    std::memcpy(p, s.data(), s.size());
    const std::size_t n = s.size();
    // The pointer comes first and the length right after it, as viewText() and releaseText() read
    // them. The tag is set last, so a failed allocation leaves data and tag as they were.
    std::memcpy(data, &p, sizeof p);
    std::memcpy(data + sizeof p, &n, sizeof n);
    tag = kHeapText;
}

// Returns a block with its header filled in and its members still raw memory; `capacity` is a
// minimum. Four members ask for 32 + 4 * 48 = 224 bytes, and if 320 were granted the block would
// have room for 6.
JsonNode::Block *JsonNode::allocBlock(std::size_t capacity)
{
    static_assert(sizeof(Block) % alignof(Member) == 0, "members follow the header");
    std::size_t granted = 0;
    auto *b = static_cast<Block *>(JsonBlockAllocator::take(sizeof(Block) + capacity * sizeof(Member), granted));
    b->size = 0;
    b->stamp = 0;
    b->digest = 0;
    // The whole piece is usable: the class's slack is room to grow.
    b->capacity = std::uint32_t((granted - sizeof(Block)) / sizeof(Member));
    b->index = nullptr;
    return b;
}

// Members carry no pointers to themselves: moving the block moves them.
JsonNode::Block *JsonNode::resizeBlock(Block *b, std::size_t capacity)
{
    const std::size_t oldBytes = sizeof(Block) + b->capacity * sizeof(Member);
    const std::size_t newBytes = sizeof(Block) + capacity * sizeof(Member);
    // Only when both sizes lie above the largest class is the block handed to realloc; otherwise a
    // new block is taken and the bytes are copied.
    if (oldBytes > JsonBlockAllocator::kLargestClass && newBytes > JsonBlockAllocator::kLargestClass) {
        auto *grown = static_cast<Block *>(std::realloc(static_cast<void *>(b), newBytes));
        if (!grown)
            throw std::bad_alloc();
        grown->capacity = std::uint32_t(capacity);
        return grown;
    }
    Block *grown = allocBlock(capacity);
    // The copied header brings size, stamp, digest and index along, but also the old capacity, so
    // the new one is saved here and put back after the copy.
    const std::uint32_t room = grown->capacity;
    std::memcpy(static_cast<void *>(grown), static_cast<const void *>(b),
                sizeof(Block) + std::size_t(b->size) * sizeof(Member));
    grown->capacity = room;
    // The old members are not destroyed: their bytes now live in the new block, which owns their
    // texts and blocks.
    JsonBlockAllocator::give(b, oldBytes);
    return grown;
}

void JsonNode::destroyBlock(Block *b) noexcept
{
    // The members were built in raw memory, so their destructors are called by hand; each one
    // frees its own subtree, which makes this recurse with the depth of the tree.
    Member *m = b->items();
    for (std::uint32_t i = 0; i < b->size; ++i)
        m[i].~Member();
    delete b->index;
    JsonBlockAllocator::give(b, sizeof(Block) + b->capacity * sizeof(Member));
}

// Overwrites the value without releasing it, so the node must own nothing yet. Capacity 0 stores a
// null block, which is why readers of block() check for null even on a container.
void JsonNode::initContainer(Type t, std::size_t capacity)
{
    store<Block *>(capacity ? allocBlock(capacity) : nullptr);
    m_type = t;
}

// Returns raw memory just past the last member, growing the block from nothing to at least 4 and
// then to at least double. The size is not changed: the caller constructs the member first and
// then counts it, so that destroyBlock() never meets an unbuilt one.
JsonNode::Member *JsonNode::spareSlot()
{
    Block *b = block();
    if (!b) {
        b = allocBlock(4);
        store(b);
    } else if (b->size == b->capacity) {
        b = resizeBlock(b, std::max<std::size_t>(4, std::size_t(b->capacity) * 2));
        store(b);
    }
    return b->items() + b->size;
}

// --- construction -----------------------------------------------------------------

JsonNode::JsonNode(Type type)
{
    if (type == Type::String)
        setText({});
    else if (type == Type::Array || type == Type::Object)
        initContainer(type, 0);
    else {
        // Eight zero bytes read back as 0, 0.0 or false, so one store serves each remaining kind.
        store<std::int64_t>(0);
        m_type = type;
    }
}
JsonNode::JsonNode(bool b) noexcept : m_type(Type::Bool) { store(b); }
JsonNode::JsonNode(int v) noexcept : m_type(Type::Int) { store<std::int64_t>(v); }
JsonNode::JsonNode(unsigned v) noexcept : m_type(Type::Int) { store<std::int64_t>(v); }
JsonNode::JsonNode(long v) noexcept : m_type(Type::Int) { store<std::int64_t>(v); }
JsonNode::JsonNode(long long v) noexcept : m_type(Type::Int) { store<std::int64_t>(v); }
JsonNode::JsonNode(unsigned long v) noexcept : JsonNode(static_cast<unsigned long long>(v)) {}
// Values above INT64_MAX do not fit the Int kind and become Double, which loses low digits:
// 18446744073709551615 is kept as about 1.8446744073709552e19.
JsonNode::JsonNode(unsigned long long v) noexcept
{
    if (v <= static_cast<unsigned long long>(INT64_MAX)) {
        m_type = Type::Int;
        store(static_cast<std::int64_t>(v));
    } else {
        m_type = Type::Double;
        store(static_cast<double>(v));
    }
}
JsonNode::JsonNode(double v) noexcept : m_type(Type::Double) { store(v); }
JsonNode::JsonNode(const char *utf8) : JsonNode(std::string_view(utf8 ? utf8 : "")) {}
JsonNode::JsonNode(std::string_view utf8) { setText(utf8); }
JsonNode::JsonNode(std::string utf8) noexcept { setText(utf8); }
JsonNode::JsonNode(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    setText(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

// Frees what the node owns but leaves type and tag standing. The caller must overwrite them or be
// the destructor, or the same storage would be freed twice; destroyValue() also resets them.
void JsonNode::releaseValue() noexcept
{
    if (m_type == Type::String) {
        if (m_tag == kHeapText)
            releaseText(m_data);
    } else if (m_type == Type::Array || m_type == Type::Object) {
        if (Block *b = block())
            destroyBlock(b);
    }
}

void JsonNode::destroyValue() noexcept
{
    releaseValue();
    m_type = Type::Null;
    m_tag = 0;
}

// Deep copy into a node that owns nothing yet. The digest goes along because the content is the
// same; stamp and index stay at the zero and null that allocBlock() set.
void JsonNode::copyValueFrom(const JsonNode &other)
{
    if (other.m_type == Type::String) {
        setText(other.str());
    } else if (other.isContainer()) {
        const Block *from = other.block();
        const std::uint32_t n = from ? from->size : 0;
        initContainer(other.m_type, n);
        Block *to = block();
        try {
            for (std::uint32_t i = 0; i < n; ++i) {
                new (to->items() + i) Member(from->items()[i]);
                // Counting each member as soon as it is built lets the handler below destroy
                // exactly those that exist when a later copy throws.
                ++to->size;
            }
        } catch (...) {
            destroyValue();
            throw;
        }
        // A block exists here only when n is above 0, so `from` is not null either.
        if (to)
            to->digest = from->digest;
    } else {
        std::memcpy(m_data, other.m_data, sizeof(std::int64_t));
        m_type = other.m_type;
    }
}

// Takes over all 24 bytes, including any heap pointer, and turns `other` into Null so that only
// one node frees it. This node's old value must already be released.
void JsonNode::moveValueFrom(JsonNode &other) noexcept
{
    std::memcpy(static_cast<void *>(this), &other, sizeof *this);
    other.m_type = Type::Null;
    other.m_tag = 0;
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
        // The copy is finished before anything here is released, so a throwing copy leaves this
        // node unchanged and `other` may be one of its own descendants.
        JsonNode copy(other);
        *this = std::move(copy);
    }
    return *this;
}

JsonNode &JsonNode::operator=(JsonNode &&other) noexcept
{
    if (this != &other) {
        // `other` may live inside this node's own members: take it out first.
        JsonNode tmp(std::move(other));
        releaseValue();
        moveValueFrom(tmp);
    }
    return *this;
}

// --- scalars ------------------------------------------------------------------------

std::string JsonNode::toStdString() const
{
    switch (m_type) {
    case Type::Null:
        return {};
    case Type::Bool:
        return load<bool>() ? "true" : "false";
    case Type::Int: {
        std::string s;
        JsonWriter::appendInt(s, load<std::int64_t>());
        return s;
    }
    case Type::Double: {
        std::string s;
        JsonWriter::appendDouble(s, load<double>());
        return s;
    }
    case Type::String:
        return std::string(str());
    case Type::Array:
    case Type::Object:
        return toJson(false);
    }
    return {};
}

QString JsonNode::toString() const
{
    if (m_type == Type::String) {
        const std::string_view s = str();
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    return QString::fromStdString(toStdString());
}

// Reads a whole text as an integer, apart from spaces and tabs around it and a leading plus sign,
// which from_chars does not accept. `out` may be written even when the result is false.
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
    // Text that is no plain integer gets a second try as a floating-point number and is cut toward
    // zero: "1e3" gives 1000 and "2.9" gives 2.
    double d = 0;
    auto resd = std::from_chars(s.data(), s.data() + s.size(), d);
    // The limit lies just below 2^63, about 9.223e18, because casting a double outside the
    // integer's range is undefined. "9300000000000000000" fails here after overflowing the integer
    // parse.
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
        return load<std::int64_t>();
    case Type::Double: {
        const double d = load<double>();
        // Cuts toward zero, so -2.7 gives -2; NaN, infinities and magnitudes from 9.2e18 up give
        // the fallback.
        return std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<std::int64_t>(d) : fallback;
    }
    case Type::Bool:
        return load<bool>() ? 1 : 0;
    case Type::String: {
        std::int64_t v = 0;
        return parseIntText(str(), v) ? v : fallback;
    }
    default:
        return fallback;
    }
}

double JsonNode::toDouble(double fallback) const noexcept
{
    switch (m_type) {
    case Type::Int:
        return static_cast<double>(load<std::int64_t>());
    case Type::Double:
        return load<double>();
    case Type::Bool:
        return load<bool>() ? 1 : 0;
    case Type::String: {
        std::string_view s = str();
        while (!s.empty() && s.front() == ' ')
            s.remove_prefix(1);
        double d = 0;
        auto res = std::from_chars(s.data(), s.data() + s.size(), d);
        // A number at the start is enough, unlike in toInt(): "12.5 KB" gives 12.5 here, while "12
        // KB" gives the fallback there.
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
        return load<bool>();
    case Type::Int:
        return load<std::int64_t>() != 0;
    case Type::Double:
        return load<double>() != 0;
    case Type::String: {
        const std::string_view s = str();
        if (s == "1")
            return true;
        if (s == "0")
            return false;
        // Only the node's text is lowered, so `word` must be given in lower case.
        const auto equalsNoCase = [s](std::string_view word) {
            return s.size() == word.size()
                   && std::equal(s.begin(), s.end(), word.begin(), [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) == b;
                      });
        };
        if (equalsNoCase("true"))
            return true;
        if (equalsNoCase("false"))
            return false;
        // Other texts, "2" and the empty one among them, give the fallback and are not read as
        // numbers.
        return fallback;
    }
    default:
        return fallback;
    }
}

// --- containers ---------------------------------------------------------------------

QString JsonNode::nameAt(int pos) const
{
    // keyAt() answers a bad position with an empty name, where at() throws.
    const std::string_view k = keyAt(pos);
    return QString::fromUtf8(k.data(), qsizetype(k.size()));
}

void JsonNode::dropIndex() const noexcept
{
    // In a scalar or a text the same bytes are no block pointer, so the kind is checked before
    // block() is read.
    if (!isContainer())
        return;
    if (Block *b = block(); b && b->index) {
        delete b->index;
        b->index = nullptr;
    }
}

// Linear up to 32 members, hashed from 33 on. The method is const but can write: the first lookup
// in a large object builds the index and leaves it in the block. An object that shrinks to 32 or
// fewer is scanned again while its index remains, so edits must keep that index right for when it
// grows back.
int JsonNode::indexOf(std::string_view name) const
{
    if (m_type != Type::Object)
        return -1;
    Block *b = block();
    if (!b)
        return -1;
    const Member *items = b->items();
    const int n = int(b->size);
    if (n <= JsonNameIndex::kThreshold) {
        for (int i = 0; i < n; ++i)
            if (items[i].name.view() == name)
                return i;
        return -1;
    }
    if (!b->index)
        b->index = new JsonNameIndex(items, n);
    return b->index->lookup(items, name);
}

JsonNode *JsonNode::find(std::string_view name)
{
    // The caller can change the value through the returned pointer unseen, so stamp and digest are
    // given up now, even when the name turns out to be missing.
    touch();
    const int i = indexOf(name);
    return i < 0 ? nullptr : &block()->items()[i].value;
}

const JsonNode *JsonNode::find(std::string_view name) const
{
    const int i = indexOf(name);
    return i < 0 ? nullptr : &block()->items()[i].value;
}

// Walks one step per "/": "files/0/path" finds "files", takes element 0 of that array, then finds
// "path" in it. A name that itself contains a slash cannot be reached. With a non-const node, each
// container on the way loses its stamp and digest.
template <typename Node>
static Node *followPath(Node *node, std::string_view p)
{
    while (node) {
        const std::size_t slash = p.find('/');
        const std::string_view step = p.substr(0, slash);
        if (node->isArray()) {
            int pos = -1;
            auto res = std::from_chars(step.data(), step.data() + step.size(), pos);
            // An array step must be a decimal number to its last character and within range;
            // checking here keeps at() from throwing.
            if (res.ec != std::errc() || res.ptr != step.data() + step.size() || pos < 0
                || pos >= node->size())
                return nullptr;
            node = &node->at(pos);
        } else {
            // On a scalar find() returns null, which ends the loop and the walk.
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
    // The fallback stands in only for a missing step: a member that is present but null gives an
    // empty text. In integer() a null member does give the fallback.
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
    // An existing container keeps its kind, so an array stays an array even when Object is asked
    // for; any other value is discarded.
    if (!isContainer())
        *this = JsonNode(t);
}

// `value` is the node's own copy, so appending one of its elements still works when spareSlot()
// moves the block. The returned reference lasts until the next relocation or shift of the members.
JsonNode &JsonNode::append(JsonNode value)
{
    becomeContainer(Type::Array);
    touch();
    dropIndex();
    Member *slot = spareSlot();
    new (slot) Member{Key(), std::move(value)};
    ++block()->size;
    return slot->value;
}

JsonNode &JsonNode::add(std::string_view name, JsonNode value)
{
    becomeContainer(Type::Object);
    touch();
    // The name may be one of this node's own: copy it before the members can move.
    Key key(name);
    Member *slot = spareSlot();
    new (slot) Member{std::move(key), std::move(value)};
    Block *b = block();
    const int pos = int(b->size++);
    // Keep a live index: the refresh loop adds members one by one.
    if (b->index)
        b->index->enter(b->items(), pos);
    return slot->value;
}

JsonNode &JsonNode::set(std::string_view name, JsonNode value)
{
    becomeContainer(Type::Object);
    // The value is replaced in place, so position, name and index stay right; later duplicates of
    // the name are left alone.
    if (JsonNode *n = find(name)) {
        *n = std::move(value);
        return *n;
    }
    return add(name, std::move(value));
}

JsonNode &JsonNode::insert(int pos, std::string_view name, JsonNode value)
{
    becomeContainer(Type::Object);
    touch();
    Key key(isArray() ? std::string_view() : name);
    dropIndex();
    Member *end = spareSlot();
    // Read only now, since spareSlot() may have replaced the block.
    Block *b = block();
    // Positions outside the range are pulled in: with 3 members, -1 inserts at the front and 99 at
    // the end.
    pos = std::clamp(pos, 0, int(b->size));
    Member *at = b->items() + pos;
    // Inserting at 2 among 5 members shifts 3 of them up by one. The bytes left at `at` then
    // belong to the shifted copy, so the new member is constructed over them, not assigned. Both
    // moves are noexcept, so no exception can leave the gap unfilled.
    std::memmove(static_cast<void *>(at + 1), static_cast<const void *>(at), std::size_t(end - at) * sizeof(Member));
    new (at) Member{std::move(key), std::move(value)};
    ++b->size;
    return at->value;
}

void JsonNode::removeAt(int pos)
{
    if (pos < 0 || pos >= size())
        return;
    touch();
    Block *b = block();
    // The last member leaves the others where they are: the index stays (the refresh
    // loop's "_info" goes last, and the list it leaves is looked up by gid).
    if (b->index && std::uint32_t(pos) + 1 == b->size)
        b->index->erase(b->items(), pos);
    else
        dropIndex();
    Member *at = b->items() + pos;
    // Destroyed only after the index entry is out, because erase() reads this member's name. The
    // bytes of the followers then close the gap without further constructors or destructors.
    at->~Member();
    std::memmove(static_cast<void *>(at), static_cast<const void *>(at + 1),
                 std::size_t(b->size - std::uint32_t(pos) - 1) * sizeof(Member));
    --b->size;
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
    touch();
    // The move leaves a Null value behind, so removeAt() has only the name left to free.
    JsonNode v = std::move(block()->items()[pos].value);
    removeAt(pos);
    return v;
}

void JsonNode::rename(int pos, std::string_view newName)
{
    if (m_type != Type::Object || pos < 0 || pos >= size())
        return;
    touch();
    // The index is hashed by name, and another member may now be the first of the old or the new
    // name.
    dropIndex();
    block()->items()[pos].name.assign(newName);
}

// Relocates the member as bytes, running no constructor or destructor. Moving 1 to 3 shifts
// members 2 and 3 down to 1 and 2; moving 3 to 1 shifts 1 and 2 up to 2 and 3.
void JsonNode::move(int from, int to)
{
    const int n = size();
    if (from < 0 || from >= n || to < 0 || to >= n || from == to)
        return;
    touch();
    dropIndex();
    Member *items = block()->items();
    alignas(Member) unsigned char held[sizeof(Member)];
    std::memcpy(held, static_cast<const void *>(items + from), sizeof(Member));
    if (from < to)
        std::memmove(static_cast<void *>(items + from), static_cast<const void *>(items + from + 1),
                     std::size_t(to - from) * sizeof(Member));
    else
        std::memmove(static_cast<void *>(items + to + 1), static_cast<const void *>(items + to),
                     std::size_t(from - to) * sizeof(Member));
    std::memcpy(static_cast<void *>(items + to), held, sizeof(Member));
}

// Grows but never shrinks. The content is unchanged, so touch() is not called, and resizeBlock()
// carries stamp, digest and index over.
void JsonNode::reserve(int count)
{
    if (!isContainer() || count <= 0)
        return;
    Block *b = block();
    if (!b)
        store(allocBlock(std::size_t(count)));
    else if (std::uint32_t(count) > b->capacity)
        store(resizeBlock(b, std::size_t(count)));
}

void JsonNode::clear()
{
    if (isContainer()) {
        touch();
        dropIndex();
        if (Block *b = block()) {
            Member *m = b->items();
            for (std::uint32_t i = 0; i < b->size; ++i)
                m[i].~Member();
            // The block and its capacity are kept for refilling.
            b->size = 0;
        }
    } else if (isString()) {
        releaseValue();
        // The tag must stop saying kHeapText once the text is freed, or the destructor would free
        // it again. The node remains a string, now empty.
        m_tag = 0;
    }
}

// --- stamps and comparison ---------------------------------------------------------

void JsonNode::setStamp(std::uint64_t value)
{
    if (!isContainer())
        return;
    // An empty container may have no block, and the stamp lives in its header. Set the stamp after
    // the last edit, since touch() clears it.
    if (!block())
        store(allocBlock(0));
    block()->stamp = value;
}

bool JsonNode::operator==(const JsonNode &other) const
{
    if (isNumber() && other.isNumber()) {
        if (m_type == Type::Int && other.m_type == Type::Int)
            return load<std::int64_t>() == other.load<std::int64_t>();
        // Mixed kinds compare as doubles, so 1 equals 1.0. Large integers are rounded on the way:
        // 9007199254740993 equals the double 9007199254740992.
        return toDouble() == other.toDouble();
    }
    if (m_type != other.m_type)
        return false;
    switch (m_type) {
    case Type::Null: return true;
    case Type::Bool: return load<bool>() == other.load<bool>();
    case Type::String: return str() == other.str();
    case Type::Array:
    case Type::Object: {
        const int n = size();
        if (n != other.size())
            return false;
        // Members are compared position by position, so objects with the same members in another
        // order are not equal.
        for (int i = 0; i < n; ++i)
            if (keyAt(i) != other.keyAt(i) || at(i) != other.at(i))
                return false;
        return true;
    }
    default: return false;
    }
}
