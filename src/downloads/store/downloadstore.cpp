/*
 * Keeps the download trees under one mutex and decides whether the records have to be written to
 * disk again. Loading replaces the records, the accessors read or change one member by gid, and a
 * save writes the file and then remembers a byte image of the records with a stamp for each. The
 * next change test works against that image and those stamps, so they are replaced only after a
 * successful write. The private helpers take no lock and rely on their caller holding it. Where a
 * method has two overloads, the one without a Lock parameter locks and calls the other. Code that
 * replaces records or sets a "qid" also invalidates the qid counts.
 */
#include "downloadstore.h"

#include <QCryptographicHash>
#include <QFile>

#include <cstring>
#include <utility>

namespace {

// The records in a compact length-prefixed form (distinct trees give distinct bytes),
// with each record's "completedLength" left out: the change test compares these bytes
// with the ones of the last save. Written straight from the tree, nothing is copied.
class ImageWriter
{
public:
    // The target is emptied here, so offsets count from 0 and a reused string keeps nothing of its
    // former content. It must outlive the writer.
    explicit ImageWriter(std::string &out) : m_out(out) { m_out.clear(); }

    // The whole list; `layout` (when given) gets where each record's bytes lie.
    void records(const JsonNode &list, std::vector<DownloadStore::SavedRecord> *layout = nullptr)
    {
        putTag('O');
        putCount(list.size());
        if (layout)
            layout->resize(std::size_t(list.size()));
        for (int i = 0; i < list.size(); ++i) {
            const std::size_t start = m_out.size();
            record(list.keyAt(i), list.at(i));
            // The stamp is left at 0 here; rememberSaved() fills it in once the whole image is
            // written.
            if (layout)
                (*layout)[std::size_t(i)] = {0, start, m_out.size() - start};
        }
    }

    // One record with its name.
    void record(std::string_view key, const JsonNode &rec)
    {
        // For example, a record "ab" with "completedLength" and x = true takes 17 bytes: 4 for the
        // key length, 2 for "ab", the tag 'O', 4 for the count 1, 4 + 1 for "x", and the tag 't'.
        putBytes(key);
        if (!rec.isObject()) {
            node(rec);
            return;
        }
        putTag('O');
        // The count precedes the members, so the skipped one is subtracted beforehand. Counting it
        // would make a record that merely gained a "completedLength" look changed.
        int kept = 0;
        for (int j = 0; j < rec.size(); ++j)
            kept += rec.keyAt(j) != "completedLength";
        putCount(kept);
        for (int j = 0; j < rec.size(); ++j) {
            if (rec.keyAt(j) == "completedLength")
                continue;
            putBytes(rec.keyAt(j));
            // Values inside the record go through node(), which skips nothing: a "completedLength"
            // nested deeper still counts as a change.
            node(rec.at(j));
        }
    }

private:
    void node(const JsonNode &n)
    {
        // Each type has its own tag, so the integer 1, the double 1.0 and the text "1" give
        // different bytes, and a value that only changes type is seen as changed.
        switch (n.type()) {
        case JsonNode::Type::Null: putTag('n'); break;
        case JsonNode::Type::Bool: putTag(n.toBool() ? 't' : 'f'); break;
        case JsonNode::Type::Int: {
            putTag('i');
            const std::int64_t v = n.toInt();
            putRaw(&v, sizeof v);
            break;
        }
        case JsonNode::Type::Double: {
            putTag('d');
            const double d = n.toDouble();
            putRaw(&d, sizeof d);
            break;
        }
        case JsonNode::Type::String:
            putTag('s');
            putBytes(n.str());
            break;
        case JsonNode::Type::Array:
        case JsonNode::Type::Object: {
            const bool obj = n.isObject();
            putTag(obj ? 'O' : 'A');
            putCount(n.size());
            for (int i = 0; i < n.size(); ++i) {
                if (obj)
                    putBytes(n.keyAt(i));
                node(n.at(i));
            }
            break;
        }
        }
    }

    void putTag(char c) { m_out.push_back(c); }
    void putCount(int count)
    {
        const std::uint32_t c = std::uint32_t(count);
        putRaw(&c, sizeof c);
    }
    void putBytes(std::string_view s)
    {
        putCount(int(s.size()));
        m_out.append(s.data(), s.size());
    }
    // Numbers are copied in the machine's byte order. That is enough for comparing images within
    // one run, but it makes contentDigest() depend on that order too.
    void putRaw(const void *data, std::size_t size) { m_out.append(static_cast<const char *>(data), size); }

    std::string &m_out;
};

} // namespace

DownloadStore::DownloadStore() : m_ownRoot(JsonNode::object()), m_root(&m_ownRoot) {}

DownloadStore::DownloadStore(JsonNode &root) : m_root(&root) {}

JsonNode &DownloadStore::child(std::string_view name)
{
    // A root or child of another type is replaced by an empty object and its old value is lost; in
    // return callers can use the result as an object without checking.
    if (!m_root->isObject())
        *m_root = JsonNode::object();
    if (JsonNode *n = m_root->find(name)) {
        if (!n->isObject())
            *n = JsonNode::object();
        return *n;
    }
    return m_root->add(name, JsonNode::object());
}

DownloadStore::Trees DownloadStore::trees()
{
    // All four are created before the first reference is taken. The lookups in the return
    // statement then find existing children, so none of them adds to the root and moves another.
    child("RpcListData");
    child("Datalist");
    child("DataSourceList");
    child("DataShowlist");
    return Trees{RpcListData(), DatalistJson(), DataSourceList(), DataShowlist()};
}

QString DownloadStore::GetItemRecord(const QString &gid, const QString &key, const QString &val)
{
    const Lock guard = lock();
    return GetItemRecord(guard, gid, key, val);
}

QString DownloadStore::GetItemRecord(const Lock &, const QString &gid, const QString &key, const QString &val)
{
    const std::string id = gid.toStdString();
    const std::string name = key.toStdString();
    JsonNode &records = RpcListData();
    if (val == ReadMarker()) {
        // The const view matters: a non-const lookup would clear the record's stamp, and the next
        // change test would have to read the record again.
        const JsonNode *rec = std::as_const(records).find(id);
        const JsonNode *v = rec ? rec->find(name) : nullptr;
        return v ? v->toString() : QString();
    }
    JsonNode *rec = records.find(id);
    if (!rec)
        rec = &records.insert(0, id, JsonNode::object());
    rec->set(name, JsonNode(val));
    // The counts by "qid" depend on this member alone, so writing other members leaves them valid.
    if (name == "qid")
        m_qids.valid = false;
    return val;
}

QString DownloadStore::GetItemName(const QString &gid, const QString &key, const QString &val)
{
    // Tested before locking so that an unusable gid does not wait for the mutex. The overload
    // below tests again because it can be called directly.
    if (gid.size() != 16)
        return {};
    const Lock guard = lock();
    return GetItemName(guard, gid, key, val);
}

QString DownloadStore::GetItemName(const Lock &, const QString &gid, const QString &key, const QString &val)
{
    if (gid.size() != 16)
        return {};
    JsonNode &live = DatalistJson();
    const std::string id = gid.toStdString();
    const std::string name = key.toStdString();
    // Reading leaves the item's stamp alone (painting a row reads its item).
    if (val == ReadMarker()) {
        const JsonNode *item = std::as_const(live).find(id);
        const JsonNode *v = item ? item->find(name) : nullptr;
        return v ? v->toString() : QString();
    }
    JsonNode *item = live.find(id);
    if (!item)
        return {};
    item->set(name, JsonNode(val));
    return val;
}

Result<> DownloadStore::loadStore(const QString &path)
{
    const auto guard = lock();
    JsonNode &records = RpcListData();
    // Emptied before anything can fail, and the file is parsed into a separate tree, so each early
    // return leaves an empty store and not a partly read one.
    records = JsonNode::object();
    m_qids.valid = false;
    if (!QFile::exists(path))
        return {};
    JsonNode loaded;
    if (Result<> read = loaded.loadFile(path); !read)
        return read;
    if (!loaded.isObject())
        return fail(ErrorCode::InvalidData, QStringLiteral("%1: 不是 JSON 对象").arg(path));
    records = std::move(loaded);
    return {};
}

void DownloadStore::buildImage(std::string &out)
{
    ImageWriter(out).records(std::as_const(RpcListData()));
}

void DownloadStore::rememberSaved()
{
    JsonNode &records = RpcListData();
    ImageWriter(m_savedImage).records(std::as_const(records), &m_savedLayout);
    for (int i = 0; i < records.size(); ++i) {
        // The stamp is read through the const view because the non-const at() below clears it. A
        // fresh stamp is set last for the same reason: an access after setStamp() would wipe it.
        std::uint64_t stamp = std::as_const(records).at(i).stamp();
        if (!stamp && records.at(i).isObject()) {
            stamp = newStamp();
            records.at(i).setStamp(stamp);
        }
        m_savedLayout[std::size_t(i)].stamp = stamp;
    }
    m_haveSaved = true;
    // Has to follow the loop, whose non-const accesses can clear the stamp of the list itself.
    rememberRecordsStamp();
}

void DownloadStore::rememberRecordsStamp()
{
    // Any change through the records clears their stamp: while it stands, they are what
    // was saved or tested.
    JsonNode &records = RpcListData();
    if (!records.stamp())
        records.setStamp(newStamp());
    m_savedRecordsStamp = records.stamp();
}

bool DownloadStore::sameAsSaved()
{
    JsonNode &records = RpcListData();
    const JsonNode &list = records;
    // Records are compared by position, so the layout must have one entry for each. An added or
    // removed record is settled here, and a reordered one fails the name check or the byte
    // comparison below.
    if (!m_haveSaved || std::size_t(list.size()) != m_savedLayout.size())
        return false;
    if (list.stamp() && list.stamp() == m_savedRecordsStamp)
        return true;
    const std::string_view saved(m_savedImage);
    for (int i = 0; i < list.size(); ++i) {
        SavedRecord &at = m_savedLayout[std::size_t(i)];
        const std::string_view was = saved.substr(at.offset, at.length);
        const std::string_view key = list.keyAt(i);
        const JsonNode &rec = list.at(i);
        std::uint64_t stamp = rec.stamp();
        // A record that kept the stamp it had at the save is what was saved: only its
        // name is to be checked.
        if (stamp && stamp == at.stamp) {
            // A record's bytes begin with its name's length, copied out because the offset need
            // not be aligned. The length is compared first: a saved "abc" must not pass for the
            // name "ab".
            std::uint32_t length;
            std::memcpy(&length, was.data(), sizeof length);
            if (length == key.size() && was.substr(sizeof length, key.size()) == key)
                continue;
            return false;
        }
        // No matching stamp, so this one record is written to the scratch buffer and compared with
        // its saved bytes. The first difference ends the test.
        ImageWriter(m_image).record(key, rec);
        if (m_image != was)
            return false;
        // The same content: known by a stamp from now on.
        if (!stamp && rec.isObject()) {
            stamp = newStamp();
            records.at(i).setStamp(stamp);
        }
        // The saved bytes now stand for this stamp. That holds even if a later record differs and
        // the test returns false, since this record was proven equal by itself.
        at.stamp = stamp;
    }
    // Also reached when only "completedLength" values changed. The list is then taken as saved,
    // although the file still has the older values.
    rememberRecordsStamp();
    return true;
}

Result<> DownloadStore::saveStore(const QString &path)
{
    const auto guard = lock();
    if (Result<> saved = RpcListData().saveFile(path, true, false); !saved)
        return saved;
    rememberSaved();
    return {};
}

DownloadStore::SaveResult DownloadStore::saveIfChanged(const QString &path, QString *error)
{
    const auto guard = lock();
    if (sameAsSaved())
        return SaveResult::Unchanged;
    // A failed write leaves the image and stamps of the previous save in place, so the next call
    // finds the difference again and retries.
    if (const Result<> saved = RpcListData().saveFile(path, true, false); !saved) {
        if (error)
            *error = saved.error();
        return SaveResult::Failed;
    }
    rememberSaved();
    return SaveResult::Saved;
}

QString DownloadStore::contentDigest()
{
    const auto guard = lock();
    std::string image;
    // Uses a string of its own, leaving the change test's image and stamps untouched.
    buildImage(image);
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayView(image.data(), qsizetype(image.size())), QCryptographicHash::Md5)
            .toHex()
            .toUpper());
}

void DownloadStore::retire(JsonNode &&tree)
{
    const Lock guard = lock();
    retire(guard, std::move(tree));
}

void DownloadStore::retire(const Lock &, JsonNode &&tree)
{
    // At most one waits; a second one is freed here (only after a pass without a merge).
    m_retired = std::move(tree);
}

void DownloadStore::releaseRetired()
{
    // Freed when it goes out of scope, outside the lock.
    JsonNode old = takeRetired();
}

JsonNode DownloadStore::takeRetired()
{
    const auto guard = lock();
    return std::move(m_retired);
}

bool DownloadStore::wasPolled(const Lock &, std::string_view gid)
{
    return child("DataSourceList").contains(gid);
}

int DownloadStore::purgeRecords()
{
    const Lock guard = lock();
    return purgeRecords(guard);
}

int DownloadStore::purgeRecords(const Lock &)
{
    const Trees t = trees();
    JsonNode &records = t.records;
    const JsonNode &polled = t.source;
    int dropped = 0;
    // Only looks for the first record to drop. When there is none, the records are not touched and
    // keep their stamps.
    for (int i = 0; i < records.size() && !dropped; ++i)
        dropped = polled.contains(records.keyAt(i)) ? 0 : 1;
    if (!dropped)
        return 0;
    // One rebuild instead of a deletion (and an index rebuild) per record.
    JsonNode kept = JsonNode::object();
    kept.reserve(records.size());
    // Reset because the search above left it at 1. With records a, b, c and a poll listing a and
    // c, the search stops at b, the rebuild keeps a and c in their order, and 1 is returned. An
    // empty poll drops every record.
    dropped = 0;
    for (int i = 0; i < records.size(); ++i) {
        if (polled.contains(records.keyAt(i)))
            kept.add(records.keyAt(i), std::move(records.at(i)));
        else
            ++dropped;
    }
    records = std::move(kept);
    m_qids.valid = false;
    return dropped;
}

bool DownloadStore::firstFinishSeen(std::string_view gid)
{
    const Lock guard = lock();
    return firstFinishSeen(guard, gid);
}

bool DownloadStore::firstFinishSeen(const Lock &, std::string_view gid)
{
    // Looked up first: building the set's entry for a gid already there costs more.
    if (m_finishSeen.find(gid) != m_finishSeen.end())
        return false;
    m_finishSeen.emplace(gid);
    return true;
}

QString GetItemGid(const QStringList &subItems)
{
    // Rows with one or two texts carry no gid, even if the last text happens to have 16
    // characters.
    if (subItems.size() <= 2)
        return {};
    const QString &last = subItems.last();
    return last.size() == 16 ? last : QString();
}
