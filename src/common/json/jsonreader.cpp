// JSON text and files into trees: simdjson parses, and JsonReader builds the tree from
// its document in place, digesting each container on the way.
#include "common/json/jsondigest.h"
#include "common/json/jsontree.h"
#include "common/util/textdecode.h"

#include <QFile>

#include <simdjson.h>

#include <new>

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
struct JsonReader
{
    // A member's storage at the end of the container, usually in the room made for the
    // count the parser gave.
    static JsonNode::Member *nextSlot(JsonNode &node)
    {
        JsonNode::Block *b = node.block();
        return b && b->size < b->capacity ? b->items() + b->size : node.spareSlot();
    }

    // Each member's digest is taken as soon as it is built, while it is in the caches.
    static void fill(JsonNode &node, simdjson::dom::element el)
    {
        using simdjson::dom::element_type;
        switch (el.type()) {
        case element_type::OBJECT: {
            simdjson::dom::object obj = el.get_object().value_unsafe();
            node.initContainer(JsonNode::Type::Object, obj.size());
            std::uint64_t h = JsonDigest::kStart;
            for (auto field : obj) {
                JsonNode::Member *m = nextSlot(node);
                new (m) JsonNode::Member{JsonNode::Key(field.key), JsonNode()};
                ++node.block()->size;
                fill(m->value, field.value);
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
        if (JsonNode::Block *b = node.block())
            b->digest = JsonDigest::finish(h, node.m_type, b->size);
    }
};

Result<> JsonNode::parse(std::string_view utf8)
{
    // Tolerate a byte-order mark in front of text read from elsewhere.
    if (utf8.size() >= 3 && utf8.substr(0, 3) == "\xEF\xBB\xBF")
        utf8.remove_prefix(3);
    simdjson::dom::element root;
    auto err = threadParser().parse(utf8.data(), utf8.size(), true).get(root);
    if (err)
        return fail(ErrorCode::InvalidData,
                    QStringLiteral("JSON 解析失败: %1").arg(QString::fromUtf8(simdjson::error_message(err))));
    JsonNode built;
    JsonReader::fill(built, root);
    *this = std::move(built);
    return {};
}

Result<> JsonNode::parse(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return parse(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

JsonNode JsonNode::fromJson(std::string_view utf8)
{
    JsonNode node;
    if (!node.parse(utf8))
        return JsonNode();
    return node;
}

Result<> JsonNode::loadFile(const QString &filePath)
{
    QFile f(filePath);
    if (!f.open(QIODevice::ReadOnly)) {
        const ErrorCode code = !f.exists() ? ErrorCode::NotFound
                               : f.error() == QFileDevice::PermissionsError ? ErrorCode::AccessDenied
                                                                            : ErrorCode::Failed;
        return fail(code, QStringLiteral("无法读取文件 %1: %2").arg(filePath, f.errorString()));
    }
    const QByteArray bytes = f.readAll();
    // UTF-8 as it is; UTF-16 with a byte-order mark and legacy GBK bytes through the decoder.
    const bool plainUtf8 = !bytes.startsWith("\xFF\xFE") && !bytes.startsWith("\xFE\xFF")
                           && IsValidUtf8(bytes);
    if (plainUtf8)
        return parse(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    return parse(DecodeOutput(bytes));
}
