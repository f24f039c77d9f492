/*
 * Implements the JSON tree: node storage, conversions, lookup, editing, digests, parsing, and
 * reading and writing of files. A container node points to a block, a header followed by its
 * members, and arrays use the same members as objects, with empty names. Blocks and long strings
 * come from a per-thread cache of freed pieces. Parsing lets simdjson read the text, then builds
 * the tree and its container digests in one walk. Edits that shift or rename members drop the
 * block's name index, which the next lookup in a large object builds again.
 */
#include "jsontree.h"

#include "textdecode.h"

#include <QFile>
#include <QSaveFile>

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

// Objects up to this size are searched linearly: a download's status object has
// about 25 members, and comparing them is cheaper than building a hash per object.
static constexpr int kIndexThreshold = 32;

// The hash is cut to 32 bits to keep a slot small. Different names can share one, so a match is
// confirmed by comparing the names.
static std::uint32_t hashName(std::string_view name) noexcept
{
    return std::uint32_t(std::hash<std::string_view>{}(name));
}

// Open addressing over member positions. The table holds positions and hashes, not
// names, so the index survives the members being relocated; only a change of
// positions (insert, remove, rename, move) drops it.
struct JsonNode::Index
{
    struct Slot
    {
        std::int32_t pos;  // -1: empty
        std::uint32_t hash;
    };
    // The size is a power of two, so `hash & mask` picks a slot. At least half the slots stay
    // empty, which is what ends the probe loops.
    std::vector<Slot> table;
    std::uint32_t used = 0;

    explicit Index(std::size_t members)
    {
        std::size_t n = 64;
        // Room for twice the members: 33 members need 66 slots, so the table gets 128.
        while (n < members * 2)
            n *= 2;
        table.assign(n, Slot{-1, 0});
    }

    // The first member of that name wins: a later duplicate is not entered.
    void enter(const Member *items, std::string_view name, std::uint32_t hash, int pos)
    {
        // A table of 128 slots takes 64 entries; the 65th doubles it first.
        if ((used + 1) * 2 > table.size())
            grow();
        const std::size_t mask = table.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot &s = table[i];
            if (s.pos < 0) {
                s = Slot{pos, hash};
                ++used;
                return;
            }
            // Keeping the earlier entry makes the index agree with the linear search in indexOf,
            // which also returns the first match.
            if (s.hash == hash && items[s.pos].name.view() == name)
                return;
        }
    }

    // `items` must be the members of the block that owns the index, in the order they were
    // entered: the stored positions are used to reach the names.
    int lookup(const Member *items, std::string_view name) const
    {
        const std::uint32_t hash = hashName(name);
        const std::size_t mask = table.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot &s = table[i];
            if (s.pos < 0)
                return -1;
            if (s.hash == hash && items[s.pos].name.view() == name)
                return s.pos;
        }
    }

    // Takes the entry of the member at `pos` out, if it is its name's entry.
    void erase(const Member *items, int pos)
    {
        // The member must still be alive here, since its name gives the place where the probe
        // starts. removeAt therefore calls this before destroying it, and just for the last
        // member, so no later duplicate has to take over the name.
        const std::uint32_t hash = hashName(items[pos].name.view());
        const std::size_t mask = table.size() - 1;
        std::size_t i = hash & mask;
        for (;; i = (i + 1) & mask) {
            // An empty slot before the position turns up means the member was a duplicate that was
            // not entered.
            if (table[i].pos < 0)
                return;
            if (table[i].pos == pos)
                break;
        }
        // Later entries of the same run move up into the gap unless they sit where they
        // belong (linear probing keeps no tombstones).
        for (std::size_t j = i;;) {
            j = (j + 1) & mask;
            if (table[j].pos < 0)
                break;
            const std::size_t home = table[j].hash & mask;
            // An entry may stay if its home lies after the gap, going round the table. With the
            // gap at 5 and an entry at 7, home 6 stays, but home 5 must move, as a probe from 5
            // would stop at the gap. The second form covers a run that wraps past the end: gap
            // 126, entry at 1, home 127 stays and home 120 moves.
            const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (stays)
                continue;
            table[i] = table[j];
            i = j;
        }
        // The gap has moved to the last place vacated; just that slot becomes empty.
        table[i] = Slot{-1, 0};
        --used;
    }

    void grow()
    {
        // The entries already have distinct names, so they are placed again by their stored hashes
        // without looking at the members.
        std::vector<Slot> old(table.size() * 2, Slot{-1, 0});
        old.swap(table);
        const std::size_t mask = table.size() - 1;
        for (const Slot &s : old) {
            if (s.pos < 0)
                continue;
            std::size_t i = s.hash & mask;
            while (table[i].pos >= 0)
                i = (i + 1) & mask;
            table[i] = s;
        }
    }
};

// --- storage ------------------------------------------------------------------------

void JsonNode::throwOutOfRange()
{
    throw std::out_of_range("JsonNode::at: no such member or element");
}

namespace {

// Tree storage comes from a per-thread cache of freed pieces, by size class. A refresh
// pass frees one generation of trees (tens of thousands of pieces for 3000 downloads)
// and builds the next from pieces of the same sizes: recycling them here costs a few
// instructions, where malloc and free would sort, split and coalesce every one.
//
// Classes go up by 16 bytes to 128, then by quarters of each power of two to 8 KiB;
// larger pieces go to malloc directly. Every cached piece is a malloc'ed piece of its
// class's size, so a piece may be freed on any thread and handed out again by any.
constexpr std::size_t kClassCount = 31;
// In bytes; the assertion below ties it to the last class in the table.
constexpr std::size_t kLargestClass = 8192;
// What one thread's cache keeps of a class; beyond it pieces go back to malloc. Under
// AddressSanitizer all of them do, so that a use after free is caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kClassBudget = 0;
#else
// In bytes, 16 MiB for a class: growStack's limit is this divided by the piece size, which is
// 524288 pieces of 32 bytes or 2048 of 8 KiB.
constexpr std::size_t kClassBudget = std::size_t(16) << 20;
#endif

// Seven classes run from 32 to 128, then four for each doubling: 160, 192, 224, 256, then 320,
// 384, 448, 512 and so on. Six doublings end at 8192.
constexpr std::array<std::uint32_t, kClassCount> kClassSize = [] {
    std::array<std::uint32_t, kClassCount> sizes{};
    std::size_t k = 0;
    for (std::uint32_t size = 32; size <= 128; size += 16)
        sizes[k++] = size;
    for (std::uint32_t base = 128; k < kClassCount; base *= 2)
        for (std::uint32_t step = 1; step <= 4; ++step)
            sizes[k++] = base + base / 4 * step;
    return sizes;
}();
static_assert(kClassSize[kClassCount - 1] == kLargestClass);

// Class of a size, by 16-byte units.
constexpr std::array<std::uint8_t, kLargestClass / 16 + 1> kClassOfUnits = [] {
    // Looked up with the size rounded up to 16-byte units. 130 bytes are 9 units, or 144 bytes,
    // and the first class that holds them is 160.
    std::array<std::uint8_t, kLargestClass / 16 + 1> table{};
    std::size_t k = 0;
    for (std::size_t units = 0; units < table.size(); ++units) {
        // Sizes rise with the units, so k just moves forward. It stops in range because the last
        // entry, 512 units, equals the largest class.
        while (kClassSize[k] < units * 16)
            ++k;
        table[units] = std::uint8_t(k);
    }
    return table;
}();

// The free pieces of a class are kept in an array of pointers rather than linked
// through the pieces: neither freeing nor taking one touches the piece's memory, which
// after a pass over 3000 downloads is mostly out of the caches.
struct PieceStack
{
    // An array from realloc, owned by the cache; the first `count` entries are free pieces, used
    // as a stack.
    void **pieces;
    std::uint32_t count;
    std::uint32_t capacity;
};

// Trivially destructible, so it can be used until the very end of its thread; the
// reaper below empties it when the thread ends.
struct PieceCache
{
    // Zeroed at thread start like other static storage, so the stacks begin without an array and
    // the first piece given back goes through growStack.
    PieceStack stacks[kClassCount];
    bool reaperSet;
    bool gone;  // the thread is ending: no more caching
};
thread_local PieceCache t_pieces;

struct PieceReaper
{
    ~PieceReaper()
    {
        // Set before the stacks are emptied. Nodes destroyed later in the thread's shutdown still
        // call givePiece; they find a capacity of 0, growStack refuses, and the piece goes to
        // free.
        t_pieces.gone = true;
        for (PieceStack &stack : t_pieces.stacks) {
            for (std::uint32_t i = 0; i < stack.count; ++i)
                std::free(stack.pieces[i]);
            std::free(stack.pieces);
            stack = PieceStack{};
        }
    }
};
thread_local PieceReaper t_reaper;

// A piece of at least `bytes`; `granted` is its real size.
void *takePiece(std::size_t bytes, std::size_t &granted)
{
    void *p;
    if (bytes > kLargestClass) {
        granted = bytes;
        p = std::malloc(bytes);
    } else {
        // 100 bytes round up to 7 units, and the caller gets a piece of 112.
        const std::size_t k = kClassOfUnits[(bytes + 15) / 16];
        granted = kClassSize[k];
        PieceStack &stack = t_pieces.stacks[k];
        // The piece freed last is handed out first. Its old contents are still in it, so callers
        // must write what they later read.
        if (stack.count)
            return stack.pieces[--stack.count];
        // Allocates the full class size, not the request, because the piece may come back to the
        // cache and serve a larger request of its class.
        p = std::malloc(granted);
    }
    if (!p)
        throw std::bad_alloc();
    return p;
}

// Makes room for more cached pieces. False means the class has reached its limit, the thread is
// ending or memory is short; givePiece then frees the piece instead, so nothing is lost.
bool growStack(PieceStack &stack, std::size_t limit) noexcept
{
    // With a budget of 0 the limit is 0, and caching stops right here.
    if (stack.capacity >= limit || t_pieces.gone)
        return false;
    // Done once, before this thread caches its first piece, so that the cached pieces are freed
    // when the thread ends.
    if (!t_pieces.reaperSet) {
        // The reaper's construction registers its destructor for this thread.
        static_cast<void>(&t_reaper);
        t_pieces.reaperSet = true;
    }
    // Starts at 256 entries and doubles up to the limit: for 8 KiB pieces 256, 512, 1024, 2048.
    const std::size_t capacity = std::min<std::size_t>(limit, std::max<std::size_t>(256, std::size_t(stack.capacity) * 2));
    void *grown = std::realloc(static_cast<void *>(stack.pieces), capacity * sizeof(void *));
    // A failed realloc leaves the old array valid, so the stack goes on with its present capacity.
    if (!grown)
        return false;
    stack.pieces = static_cast<void **>(grown);
    stack.capacity = std::uint32_t(capacity);
    return true;
}

// Gives back a piece taken for `bytes` (any size from the request to the granted one).
void givePiece(void *p, std::size_t bytes) noexcept
{
    if (bytes <= kLargestClass) {
        // The request and the granted size lead to the same class: a request for 130 bytes was
        // granted 160, and sizes from 130 to 160 are 9 or 10 units, both of class 160. A larger
        // size would file the piece in a class it is too short for.
        const std::size_t k = kClassOfUnits[(bytes + 15) / 16];
        PieceStack &stack = t_pieces.stacks[k];
        if (stack.count < stack.capacity || growStack(stack, kClassBudget / kClassSize[k])) {
            stack.pieces[stack.count++] = p;
            return;
        }
    }
    std::free(p);
}

} // namespace

// Reads back what putText stored for a long text: the pointer first, then the length. The length
// is also the size the piece was requested with, which givePiece needs to find its class.
void JsonNode::releaseText(const unsigned char *data) noexcept
{
    char *p;
    std::size_t n;
    std::memcpy(&p, data, sizeof p);
    std::memcpy(&n, data + sizeof p, sizeof n);
    givePiece(p, n);
}

void JsonNode::putText(unsigned char *data, std::uint8_t &tag, std::size_t inlineCapacity, std::string_view s)
{
    // For a short text the tag is its length, and the bytes lie in the node itself without a
    // terminator. kHeapText as the tag says that `data` holds a pointer and a length instead.
    if (s.size() <= inlineCapacity) {
        // An empty view may have a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!s.empty())
            std::memcpy(data, s.data(), s.size());
        tag = std::uint8_t(s.size());
        return;
    }
    std::size_t granted = 0;
    char *p = static_cast<char *>(takePiece(s.size(), granted));
    std::memcpy(p, s.data(), s.size());
    const std::size_t n = s.size();
    std::memcpy(data, &p, sizeof p);
    std::memcpy(data + sizeof p, &n, sizeof n);
    tag = kHeapText;
}

// The member area is raw storage: `size` starts at 0, and whoever constructs a member counts it. A
// capacity of 0 is allowed and gives a block for its header's sake.
JsonNode::Block *JsonNode::allocBlock(std::size_t capacity)
{
    static_assert(sizeof(Block) % alignof(Member) == 0, "members follow the header");
    std::size_t granted = 0;
    auto *b = static_cast<Block *>(takePiece(sizeof(Block) + capacity * sizeof(Member), granted));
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
    // `capacity` must be at least the current size, as the members are carried over whole. Stamp,
    // digest and index travel with the header; the old block pointer is invalid afterwards, and so
    // are pointers to its members.
    const std::size_t oldBytes = sizeof(Block) + b->capacity * sizeof(Member);
    const std::size_t newBytes = sizeof(Block) + capacity * sizeof(Member);
    // When neither size fits a class, both blocks are plain malloc pieces, and realloc may extend
    // the block without copying.
    if (oldBytes > kLargestClass && newBytes > kLargestClass) {
        auto *grown = static_cast<Block *>(std::realloc(static_cast<void *>(b), newBytes));
        // The old block is untouched by a failed realloc, and the node still owns it.
        if (!grown)
            throw std::bad_alloc();
        grown->capacity = std::uint32_t(capacity);
        return grown;
    }
    Block *grown = allocBlock(capacity);
    // The header copied next brings the old capacity with it, so the new one is saved here and
    // restored after the copy.
    const std::uint32_t room = grown->capacity;
    std::memcpy(static_cast<void *>(grown), static_cast<const void *>(b),
                sizeof(Block) + std::size_t(b->size) * sizeof(Member));
    grown->capacity = room;
    // The old bytes are given back without destructors: the new block now owns the members' texts,
    // children and index.
    givePiece(b, oldBytes);
    return grown;
}

// Ends the members first, which frees nested containers recursively. The size passed on is
// computed from the capacity, so it lies between the request and the granted size, as givePiece
// requires.
void JsonNode::destroyBlock(Block *b) noexcept
{
    Member *m = b->items();
    for (std::uint32_t i = 0; i < b->size; ++i)
        m[i].~Member();
    delete b->index;
    givePiece(b, sizeof(Block) + b->capacity * sizeof(Member));
}

void JsonNode::initContainer(Type t, std::size_t capacity)
{
    // An empty container has a null block, so code that reads a block must allow for that. Any
    // previous value must have been released.
    store<Block *>(capacity ? allocBlock(capacity) : nullptr);
    m_type = t;
}

// Returns raw storage just past the last member; the caller constructs a Member there and then
// raises `size`. Growing may move the block, which invalidates references to members handed out
// earlier.
JsonNode::Member *JsonNode::spareSlot()
{
    Block *b = block();
    if (!b) {
        b = allocBlock(4);
        store(b);
    } else if (b->size == b->capacity) {
        // The minimum of 4 matters for a block without room, where doubling 0 would give 0.
        b = resizeBlock(b, std::max<std::size_t>(4, std::size_t(b->capacity) * 2));
        store(b);
    }
    return b->items() + b->size;
}

void JsonNode::setText(std::string_view utf8)
{
    // Overwrites the node's bytes without freeing what they held, so it is meant for a new or
    // released node.
    putText(m_data, m_tag, kInlineText, utf8);
    m_type = Type::String;
}

// --- construction -----------------------------------------------------------------

JsonNode::JsonNode(Type type)
{
    if (type == Type::String)
        setText({});
    else if (type == Type::Array || type == Type::Object)
        initContainer(type, 0);
    else {
        // Eight zero bytes read as 0, 0.0 or false, whichever scalar type was asked for.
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
JsonNode::JsonNode(unsigned long long v) noexcept
{
    // Values above INT64_MAX become Double and are rounded: 18446744073709551615 is kept as
    // 18446744073709551616.0.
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

// Frees what the node owns but leaves type and tag as they were. The caller must overwrite them at
// once, or the same storage would be freed again; destroyValue is the form that leaves a proper
// Null.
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

// Expects a node that owns nothing. Containers are copied deeply into a new block sized for the
// members present, not for the source's spare capacity.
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
                // Counted one by one, so that if a later copy throws, destroyValue ends exactly
                // the members that exist. A constructor that throws does not run its own
                // destructor, hence the cleanup here.
                ++to->size;
            }
        } catch (...) {
            destroyValue();
            throw;
        }
        // Equal members in equal order have an equal digest, so it can be taken over. The stamp
        // and the name index stay at their empty values in the copy.
        if (to)
            to->digest = from->digest;
    } else {
        std::memcpy(m_data, other.m_data, sizeof(std::int64_t));
        m_type = other.m_type;
    }
}

void JsonNode::moveValueFrom(JsonNode &other) noexcept
{
    // Works bytewise because a node has no pointers into itself. Ownership passes to this node, so
    // `other` is set to Null without freeing, and this node's old value must already be gone.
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
        // The copy is made before the old value is released: if it throws, this node is unchanged,
        // and `other` may be one of this node's own members.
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
        // `other` is Null by now, so if it lies in the block destroyed here, its value is not
        // freed along with it.
        releaseValue();
        moveValueFrom(tmp);
    }
    return *this;
}

// --- scalars ------------------------------------------------------------------------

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
    // Null gives an empty text here, not the word null that toJson writes; containers give compact
    // JSON.
    switch (m_type) {
    case Type::Null:
        return {};
    case Type::Bool:
        return load<bool>() ? "true" : "false";
    case Type::Int: {
        std::string s;
        appendInt(s, load<std::int64_t>());
        return s;
    }
    case Type::Double: {
        std::string s;
        appendDouble(s, load<double>());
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

static bool parseIntText(std::string_view s, std::int64_t &out)
{
    // from_chars accepts neither leading blanks nor a plus sign, so they are removed first: " +7 "
    // reads as 7.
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
    // Not a plain integer in range, so it is read as a decimal number and cut off toward zero:
    // "42.9" gives 42 and "1e3" gives 1000. The whole text must be used up, so "12px" fails.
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
        return load<std::int64_t>();
    case Type::Double: {
        const double d = load<double>();
        // The bound lies just under the int64 limit of about 9.22e18, because casting a double
        // beyond the range is undefined. Fractions are dropped: -2.7 gives -2.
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
        // A number at the start is enough here, unlike in toInt: "12.5 MB" gives 12.5. Text that
        // does not begin with a number gives the fallback.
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
    // Four words are recognised, 1, 0, true and false, the last two in either case. Other text,
    // such as "2" or "yes", gives the fallback.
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
        return fallback;
    }
    default:
        return fallback;
    }
}

// --- containers ---------------------------------------------------------------------

QString JsonNode::nameAt(int pos) const
{
    const std::string_view k = keyAt(pos);
    return QString::fromUtf8(k.data(), qsizetype(k.size()));
}

// Needed before positions or names change, since a stale index would lead lookups to the wrong
// member. It is const because the index is a cache that leaves the content alone.
void JsonNode::dropIndex() const noexcept
{
    if (!isContainer())
        return;
    if (Block *b = block(); b && b->index) {
        delete b->index;
        b->index = nullptr;
    }
}

int JsonNode::indexOf(std::string_view name) const
{
    if (m_type != Type::Object)
        return -1;
    Block *b = block();
    if (!b)
        return -1;
    const Member *items = b->items();
    const int n = int(b->size);
    // Small objects are scanned and get no index. Beyond 32 members the first lookup builds one,
    // even through a const node, so a read can write to the block.
    if (n <= kIndexThreshold) {
        for (int i = 0; i < n; ++i)
            if (items[i].name.view() == name)
                return i;
        return -1;
    }
    if (!b->index) {
        // Held by a unique_ptr until complete: entering names can allocate, and a throw must not
        // leave a partial index in the block or leak it.
        auto idx = std::make_unique<Index>(std::size_t(n));
        for (int i = 0; i < n; ++i) {
            const std::string_view k = items[i].name.view();
            idx->enter(items, k, hashName(k), i);
        }
        b->index = idx.release();
    }
    return b->index->lookup(items, name);
}

JsonNode *JsonNode::find(std::string_view name)
{
    // Called even when the name turns out to be missing, as in the editing methods: the pointer
    // returned lets the caller change the value.
    touch();
    const int i = indexOf(name);
    return i < 0 ? nullptr : &block()->items()[i].value;
}

const JsonNode *JsonNode::find(std::string_view name) const
{
    const int i = indexOf(name);
    return i < 0 ? nullptr : &block()->items()[i].value;
}

// Serves both const and non-const nodes. For "files/0/path" it finds the member "files", takes
// element 0 if that is an array, and looks up "path" in it. Since the slash separates steps, a
// member whose name contains one cannot be reached this way.
template <typename Node>
static Node *followPath(Node *node, std::string_view p)
{
    while (node) {
        const std::size_t slash = p.find('/');
        const std::string_view step = p.substr(0, slash);
        if (node->isArray()) {
            int pos = -1;
            auto res = std::from_chars(step.data(), step.data() + step.size(), pos);
            // An array step must be a plain position within range; "1x", "-1" and an empty step
            // give null.
            if (res.ec != std::errc() || res.ptr != step.data() + step.size() || pos < 0
                || pos >= node->size())
                return nullptr;
            node = &node->at(pos);
        } else {
            // On a scalar this gives null as well, because indexOf finds names in objects alone,
            // and that ends the loop.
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
    // The fallback is for a missing node. A node that is present but Null gives an empty text.
    return n ? n->toString() : fallback;
}

std::int64_t JsonNode::integer(std::string_view pathOrName, std::int64_t fallback) const
{
    const JsonNode *n = path(pathOrName);
    // Here the fallback covers both a missing node and a value that toInt cannot convert, such as
    // Null or "abc".
    return n ? n->toInt(fallback) : fallback;
}

JsonNode &JsonNode::operator[](std::string_view name)
{
    becomeContainer(Type::Object);
    if (JsonNode *n = find(name))
        return *n;
    // A missing name is added with a Null value. The reference holds until the members move, so a
    // later addition may invalidate it.
    return add(name, JsonNode());
}

// --- mutation -----------------------------------------------------------------------

void JsonNode::becomeContainer(Type t)
{
    // A scalar is replaced and its value lost. An existing container is kept, even one of the
    // other kind.
    if (!isContainer())
        *this = JsonNode(t);
}

// The value is taken by value, so an argument copied from this very container is already separate
// when spareSlot moves the members.
JsonNode &JsonNode::append(JsonNode value)
{
    becomeContainer(Type::Array);
    touch();
    dropIndex();
    Member *slot = spareSlot();
    // Constructed before it is counted, since the slot is raw memory until then. The empty name is
    // what the digest expects of an array element.
    new (slot) Member{Key(), std::move(value)};
    ++block()->size;
    return slot->value;
}

// Does not look for an existing member: a second one of the same name is stored, but find and
// indexOf go on returning the first. Use set to replace a value.
JsonNode &JsonNode::add(std::string_view name, JsonNode value)
{
    becomeContainer(Type::Object);
    touch();
    // The name may be one of this node's own: copy it before the members can move.
    Key key(name);
    Member *slot = spareSlot();
    new (slot) Member{std::move(key), std::move(value)};
    // Fetched after spareSlot, which may have put the members into another block.
    Block *b = block();
    const int pos = int(b->size++);
    // Keep a live index: the refresh loop adds members one by one.
    if (b->index) {
        const std::string_view k = slot->name.view();
        b->index->enter(b->items(), k, hashName(k), pos);
    }
    return slot->value;
}

JsonNode &JsonNode::set(std::string_view name, JsonNode value)
{
    becomeContainer(Type::Object);
    // An existing member keeps its position and name, and just its value is replaced; with
    // duplicates it is the first one.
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
    // In an array the name is ignored. The key is copied early for the same reason as in add.
    Key key(isArray() ? std::string_view() : name);
    dropIndex();
    Member *end = spareSlot();
    Block *b = block();
    // Positions outside the range are clamped: -1 inserts in front, and one beyond the end
    // appends.
    pos = std::clamp(pos, 0, int(b->size));
    Member *at = b->items() + pos;
    // Shifts the members from `at` up by one: with 5 members and position 2, three move. The bytes
    // left at `at` belong to a member that now lives one place further, so they are constructed
    // over, not destroyed.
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
    // Not null here, since a valid position implies a member.
    Block *b = block();
    // The last member leaves the others where they are: the index stays (the refresh
    // loop's "_info" goes last, and the list it leaves is looked up by gid).
    if (b->index && std::uint32_t(pos) + 1 == b->size)
        b->index->erase(b->items(), pos);
    else
        dropIndex();
    Member *at = b->items() + pos;
    // The member is ended first, then the rest closes over its bytes. With 5 members and position
    // 1, three move down; the vacated place at the end is not destroyed, as its owner has moved.
    at->~Member();
    std::memmove(static_cast<void *>(at), static_cast<const void *>(at + 1),
                 std::size_t(b->size - std::uint32_t(pos) - 1) * sizeof(Member));
    --b->size;
}

bool JsonNode::remove(std::string_view name)
{
    // Takes out the first member of that name. If a duplicate follows, later lookups find that
    // one.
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
    // The move leaves a Null in the member, so removeAt frees its name but not the value being
    // returned.
    JsonNode v = std::move(block()->items()[pos].value);
    removeAt(pos);
    return v;
}

void JsonNode::rename(int pos, std::string_view newName)
{
    if (m_type != Type::Object || pos < 0 || pos >= size())
        return;
    touch();
    // The position stays the same, but the index holds the hash of the old name. No check is made
    // for another member that already has the new one.
    dropIndex();
    block()->items()[pos].name.assign(newName);
}

void JsonNode::move(int from, int to)
{
    const int n = size();
    if (from < 0 || from >= n || to < 0 || to >= n || from == to)
        return;
    touch();
    dropIndex();
    Member *items = block()->items();
    // Raw bytes rather than a Member, so no constructor or destructor runs and ownership of the
    // name and value simply travels with them.
    alignas(Member) unsigned char held[sizeof(Member)];
    std::memcpy(held, static_cast<const void *>(items + from), sizeof(Member));
    // Moving 1 to 3 shifts members 2 and 3 down by one; moving 3 to 1 shifts members 1 and 2 up.
    if (from < to)
        std::memmove(static_cast<void *>(items + from), static_cast<const void *>(items + from + 1),
                     std::size_t(to - from) * sizeof(Member));
    else
        std::memmove(static_cast<void *>(items + to + 1), static_cast<const void *>(items + to),
                     std::size_t(from - to) * sizeof(Member));
    std::memcpy(static_cast<void *>(items + to), held, sizeof(Member));
}

// Makes room without changing content, so the index is kept. Members may still move, so references
// to them must be fetched again. Scalars and counts up to 0 are ignored.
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
        // The block and its capacity stay for refilling; just the members are ended.
        if (Block *b = block()) {
            Member *m = b->items();
            for (std::uint32_t i = 0; i < b->size; ++i)
                m[i].~Member();
            b->size = 0;
        }
    } else if (isString()) {
        releaseValue();
        // Tag 0 is an inline text of length 0, so the node remains a String. Numbers, booleans and
        // Null are left unchanged by clear.
        m_tag = 0;
    }
}

// --- digests ---------------------------------------------------------------------

namespace {

__extension__ typedef unsigned __int128 WideProduct;

// The high and low halves of the full product, folded: every input bit reaches every
// output bit.
std::uint64_t mixWords(std::uint64_t a, std::uint64_t b)
{
    // The constants keep a plain zero word from turning the product into 0 and so hiding the other
    // word.
    const WideProduct product = WideProduct(a ^ 0xa0761d6478bd642full) * WideProduct(b ^ 0xe7037ed1a0b428dbull);
    return std::uint64_t(product) ^ std::uint64_t(product >> 64);
}

} // namespace

// Each member is digested on its own (its kind, lengths, name and value), so the work on
// the members of a container overlaps; the container then chains its members' digests.
// The parser runs this over every container it builds.
struct JsonDigest
{
    static constexpr std::uint64_t kA = 0x8bb84b93962eacc9ull, kB = 0x4b33a62ed433d4a3ull;

    template <typename T>
    static std::uint64_t read(const char *p)
    {
        T v;
        // A copy, because the text may start at an address not aligned for T.
        std::memcpy(&v, p, sizeof v);
        return v;
    }

    // Sixteen bytes at a time. The rest is read in fixed-size pieces that may overlap:
    // the length is entered with the text, so every byte still counts at its place.
    static std::uint64_t text(std::uint64_t acc, std::string_view s)
    {
        const char *p = s.data();
        std::size_t n = s.size();
        for (; n >= 16; p += 16, n -= 16)
            acc = mixWords(acc ^ read<std::uint64_t>(p) ^ kA, read<std::uint64_t>(p + 8) ^ kB);
        // Two overlapping reads cover 8 to 15 bytes: for 11 they take bytes 0-7 and 3-10. The next
        // step does the same with four-byte reads: for 5 bytes, 0-3 and 1-4.
        if (n >= 8)
            return mixWords(acc ^ read<std::uint64_t>(p) ^ kA, read<std::uint64_t>(p + n - 8) ^ kB);
        if (n >= 4)
            return mixWords(acc ^ (read<std::uint32_t>(p) << 32 | read<std::uint32_t>(p + n - 4)) ^ kA, kB);
        if (n)
            return mixWords(acc ^ (std::uint64_t(std::uint8_t(p[0])) << 16 | std::uint64_t(std::uint8_t(p[n / 2])) << 8
                                   | std::uint8_t(p[n - 1])) ^ kA,
                            kB);
        return acc;
    }

    static std::uint64_t member(std::string_view name, const JsonNode &v)
    {
        const std::string_view str = v.str();
        // The type is in the low byte, the name's length from bit 8 and the text's length from bit
        // 32. The lengths keep name and value apart: "ab" with "c" starts from another header than
        // "a" with "bc".
        std::uint64_t header = std::uint64_t(v.m_type) | std::uint64_t(name.size()) << 8 | std::uint64_t(str.size()) << 32;
        // Null and booleans add no value words after the name, so this bit is what tells true from
        // false.
        if (v.m_type == JsonNode::Type::Bool && v.load<bool>())
            header |= 0x80;
        std::uint64_t acc = text(header * 0x9e3779b97f4a7c15ull, name);
        switch (v.m_type) {
        case JsonNode::Type::Null:
        case JsonNode::Type::Bool: return acc;
        case JsonNode::Type::Int: return mixWords(acc ^ std::uint64_t(v.load<std::int64_t>()) ^ kA, kB);
        case JsonNode::Type::Double: {
            // Equal as the tree compares them: 0 and -0 alike, every NaN alike.
            double d = v.load<double>();
            if (d == 0)
                d = 0;
            std::uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            return mixWords(acc ^ (std::isnan(d) ? 0x7ff8000000000000ull : bits) ^ kA, kB);
        }
        case JsonNode::Type::String: return text(acc, str);
        case JsonNode::Type::Array:
        // A nested container adds its digest as one word. If its block keeps one, its members are
        // not walked again.
        case JsonNode::Type::Object: return mixWords(acc ^ v.digest() ^ kA, kB);
        }
        return acc;
    }

    // A container's digest: its members' in order, then its kind and count.
    static constexpr std::uint64_t kStart = 0x2d358dccaa6c78a5ull;
    static std::uint64_t chain(std::uint64_t h, std::uint64_t memberDigest) { return mixWords(h ^ kB, memberDigest); }
    static std::uint64_t finish(std::uint64_t h, JsonNode::Type type, std::uint32_t count)
    {
        h = mixWords(h ^ (std::uint64_t(type) << 32 | count), kA);
        // 0 in a block means that no digest is kept, so a result of 0 is replaced by 1.
        return h ? h : 1;
    }

    // Must take the same steps as JsonBuilder::fill, or a tree built by hand would differ from a
    // parsed one with the same content.
    static std::uint64_t of(const JsonNode &n)
    {
        const JsonNode::Block *b = n.block();
        const std::uint32_t count = b ? b->size : 0;
        std::uint64_t h = kStart;
        for (std::uint32_t i = 0; i < count; ++i) {
            const JsonNode::Member &m = b->items()[i];
            h = chain(h, member(m.name.view(), m.value));
        }
        return finish(h, n.m_type, count);
    }
};

// --- parsing ------------------------------------------------------------------------

namespace {

// The parsed document lives in the parser and is overwritten by the thread's next parse.
// JsonNode::parse therefore copies everything into its own tree before it returns.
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
    // A member's storage at the end of the container, usually in the room made for the
    // count the parser gave.
    static JsonNode::Member *nextSlot(JsonNode &node)
    {
        JsonNode::Block *b = node.block();
        // simdjson's size() tops out at 0xFFFFFF, so a larger container runs past the reserved
        // room and grows through spareSlot.
        return b && b->size < b->capacity ? b->items() + b->size : node.spareSlot();
    }

    // Each member's digest is taken as soon as it is built, while it is in the caches.
    static void fill(JsonNode &node, simdjson::dom::element el)
    {
        using simdjson::dom::element_type;
        // `node` must be a fresh Null, as its bytes are written without releasing anything.
        // Recursion follows the nesting of the text, which simdjson limits to 1024 levels by
        // default.
        switch (el.type()) {
        case element_type::OBJECT: {
            simdjson::dom::object obj = el.get_object().value_unsafe();
            node.initContainer(JsonNode::Type::Object, obj.size());
            std::uint64_t h = JsonDigest::kStart;
            for (auto field : obj) {
                JsonNode::Member *m = nextSlot(node);
                new (m) JsonNode::Member{JsonNode::Key(field.key), JsonNode()};
                // Counted as a Null before its value is filled, so that if a deeper allocation
                // throws, the members built so far are destroyed with the tree.
                ++node.block()->size;
                fill(m->value, field.value);
                // Must follow the fill, since a nested container's digest is kept at the end of
                // its own fill.
                h = JsonDigest::chain(h, JsonDigest::member(m->name.view(), m->value));
            }
            keepDigest(node, h);
            return;
        }
        case element_type::ARRAY: {
            simdjson::dom::array arr = el.get_array().value_unsafe();
            node.initContainer(JsonNode::Type::Array, arr.size());
            std::uint64_t h = JsonDigest::kStart;
            for (auto child : arr) {
                JsonNode::Member *m = nextSlot(node);
                new (m) JsonNode::Member{};
                ++node.block()->size;
                fill(m->value, child);
                h = JsonDigest::chain(h, JsonDigest::member({}, m->value));
            }
            keepDigest(node, h);
            return;
        }
        case element_type::STRING:
            node.setText(el.get_string().value_unsafe());
            return;
        case element_type::INT64:
            node.store(el.get_int64().value_unsafe());
            node.m_type = JsonNode::Type::Int;
            return;
        case element_type::UINT64:
            // simdjson reports this type for integers above INT64_MAX, which the constructor turns
            // into a Double.
            node = JsonNode(static_cast<unsigned long long>(el.get_uint64().value_unsafe()));
            return;
        case element_type::DOUBLE:
            node.store(el.get_double().value_unsafe());
            node.m_type = JsonNode::Type::Double;
            return;
        case element_type::BOOL:
            node.store(el.get_bool().value_unsafe());
            node.m_type = JsonNode::Type::Bool;
            return;
        case element_type::NULL_VALUE:
            return;
        }
    }

    static void keepDigest(JsonNode &node, std::uint64_t h)
    {
        // An empty container has no block to keep a digest in; digest() computes it when asked.
        if (JsonNode::Block *b = node.block())
            b->digest = JsonDigest::finish(h, node.m_type, b->size);
    }
};

bool JsonNode::parse(std::string_view utf8, QString *error)
{
    // Tolerate a byte-order mark in front of text read from elsewhere.
    if (utf8.size() >= 3 && utf8.substr(0, 3) == "\xEF\xBB\xBF")
        utf8.remove_prefix(3);
    simdjson::dom::element root;
    // With `true` simdjson copies the input to a padded buffer when it needs to, so the caller's
    // text need not have spare bytes behind it.
    auto err = threadParser().parse(utf8.data(), utf8.size(), true).get(root);
    if (err) {
        if (error)
            *error = QStringLiteral("JSON 解析失败: %1").arg(QString::fromUtf8(simdjson::error_message(err)));
        return false;
    }
    // Built aside, so this node keeps its old value if the text is bad or memory runs out.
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
    // After a failure the node is Null, which is also the result of the valid text null; `ok`
    // tells them apart.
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
        // Unescaped runs are copied in one piece: for a"b the quote flushes a, its escape is
        // added, and b follows after the loop.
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

// `depth` is the level of the node's own brackets; the caller has already written the indentation
// in front of the opening one.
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
    // Empty containers stay on one line, as {} or [], even when indented.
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
    // Text marked as UTF-16 or not valid as UTF-8 goes through DecodeOutput and is parsed from the
    // QString. A UTF-8 byte-order mark is left for parse to skip.
    const bool plainUtf8 = !bytes.startsWith("\xFF\xFE") && !bytes.startsWith("\xFE\xFF")
                           && IsValidUtf8(bytes);
    if (plainUtf8)
        return parse(std::string_view(bytes.constData(), std::size_t(bytes.size())), error);
    return parse(DecodeOutput(bytes), error);
}

bool JsonNode::saveFile(const QString &filePath, bool indented, bool withBom, QString *error) const
{
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failure leaves
    // the existing file as it was.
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
    // The writes above go unchecked because commit reports an earlier write error too.
    if (!f.commit()) {
        if (error)
            *error = QStringLiteral("无法写入文件 %1: %2").arg(filePath, f.errorString());
        return false;
    }
    return true;
}

std::uint64_t JsonNode::digest() const noexcept
{
    if (!isContainer()) {
        // A scalar is digested like a member without a name and mixed once more; like a
        // container's, its digest is not 0.
        const std::uint64_t h = mixWords(JsonDigest::member({}, *this), JsonDigest::kA);
        return h ? h : 1;
    }
    const Block *b = block();
    // Parsed and copied containers usually have a digest at hand. Otherwise it is computed for
    // this call and not stored, so repeated calls repeat the walk.
    if (b && b->digest)
        return b->digest;
    return JsonDigest::of(*this);
}

void JsonNode::setStamp(std::uint64_t value)
{
    if (!isContainer())
        return;
    // The stamp lives in the block, so an empty container gets one without members. Scalars have
    // no place for a stamp and are skipped.
    if (!block())
        store(allocBlock(0));
    block()->stamp = value;
}

bool JsonNode::operator==(const JsonNode &other) const
{
    // Numbers compare by value across types, so Int 1 equals Double 1.0, although their digests
    // are made with different type codes. Two Ints are compared exactly, since going through
    // double would merge large neighbours such as 9007199254740992 and 9007199254740993.
    if (isNumber() && other.isNumber()) {
        if (m_type == Type::Int && other.m_type == Type::Int)
            return load<std::int64_t>() == other.load<std::int64_t>();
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
        // Order counts in objects too: {"a":1,"b":2} and {"b":2,"a":1} are not equal, which
        // matches the chained digest.
        for (int i = 0; i < n; ++i)
            if (keyAt(i) != other.keyAt(i) || at(i) != other.at(i))
                return false;
        return true;
    }
    default: return false;
    }
}
