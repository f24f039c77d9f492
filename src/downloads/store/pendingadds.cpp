/*
 * Keeps items waiting to be added in a file until their fate is known. keep() names and writes
 * them, queue() hands them to the refresh loop, and settle() sorts the outcome into refused, taken
 * and resting items. m_items mirrors the file, while m_unsaved and m_resting hold copies of items
 * that are still in it. An item therefore leaves m_items only once it is refused or the records
 * are saved. queue() and settle() use the store's mutex, which is not recursive, so callers must
 * not hold it.
 */
#include "pendingadds.h"

#include "downloads/commands/adddownloads.h"
#include "common/util/atomicsave.h"
#include "common/settings/runtime.h"
#include "downloads/store/downloadstore.h"

#include <QDateTime>
#include <QFile>

#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// A kept item as one key: its name and its text.
std::string itemKey(std::string_view name, const JsonNode &text)
{
    // The zero byte separates the parts: without it, name "a" with text "bc" and name "ab" with
    // text "c" would give the same key.
    std::string key(name);
    key += '\0';
    key += text.toStdString();
    return key;
}

// `items` without one member of each name and text listed in `gone` (a member listed
// twice goes twice). Returns how many went.
int removeItems(JsonNode &items, const JsonNode &gone)
{
    if (gone.isEmpty())
        return 0;
    // Counts how many copies of each pair must go. If "x" is kept twice with the same text and
    // listed once, the count drops from 1 to 0 at the first copy and the second stays.
    std::unordered_map<std::string, int> wanted;
    for (int i = 0; i < gone.size(); ++i)
        ++wanted[itemKey(gone.keyAt(i), gone.at(i))];
    JsonNode kept = JsonNode::object();
    kept.reserve(items.size());
    int removed = 0;
    for (int i = 0; i < items.size(); ++i) {
        const auto found = wanted.find(itemKey(items.keyAt(i), items.at(i)));
        if (found != wanted.end() && found->second > 0) {
            --found->second;
            ++removed;
            continue;
        }
        kept.add(items.keyAt(i), std::move(items.at(i)));
    }
    items = std::move(kept);
    return removed;
}

// The number a positional name stands for; -1 for any other name.
qint64 positionalNumber(std::string_view name)
{
    // At most 15 digits, so the number cannot overflow qint64. Leading zeros are refused: "0"
    // gives 0 and "12" gives 12, but "007" gives -1.
    if (name.empty() || name.size() > 15 || (name.size() > 1 && name[0] == '0'))
        return -1;
    qint64 number = 0;
    for (const char c : name) {
        if (c < '0' || c > '9')
            return -1;
        number = number * 10 + (c - '0');
    }
    return number;
}

} // namespace

PendingAdds::PendingAdds(Runtime &runtime, DownloadStore &store, QString path)
    : m_runtime(runtime), m_store(store), m_path(std::move(path))
{
}

int PendingAdds::restore()
{
    if (!QFile::exists(m_path))
        return 0;
    JsonNode saved;
    if (!saved.loadFile(m_path) || !saved.isObject()) {
        QFile::rename(m_path, m_path + QStringLiteral(".broken-")
                                  + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
        return 0;
    }
    const bool keptBefore = !m_items.isEmpty();
    for (int i = 0; i < saved.size(); ++i) {
        // Numbering continues past the highest number in the file: names "0" and "5" lead to 6.
        // Other names give -1 + 1 = 0, which changes nothing.
        m_nextNumber = qMax(m_nextNumber, positionalNumber(saved.keyAt(i)) + 1);
        m_items.add(saved.keyAt(i), saved.at(i));
    }
    // The file stays as it is until its items are added.
    if (keptBefore) {
        // Items kept before this call are not part of what was just read, so the file is rewritten
        // to hold both.
        if (const Result<> written = save(); !written)
            qWarning("%s", qUtf8Printable(written.error()));
    }
    queue(saved);
    return saved.size();
}

Result<JsonNode> PendingAdds::keep(const JsonNode &items)
{
    JsonNode kept = JsonNode::object();
    if (!items.isObject() || items.isEmpty())
        return kept;
    const int before = m_items.size();
    const qint64 numberBefore = m_nextNumber;
    for (int i = 0; i < items.size(); ++i) {
        std::string name(items.keyAt(i));
        // A name counts as positional only when it equals its own index. With the next number at
        // 3, the names "0" and "1" become "3" and "4"; a "7" at index 0 stays and moves the next
        // number to 8.
        if (items.nameAt(i) == QString::number(i))
            name = std::to_string(m_nextNumber++);
        else
            m_nextNumber = qMax(m_nextNumber, positionalNumber(name) + 1);
        kept.add(name, items.at(i));
        m_items.add(name, items.at(i));
    }
    if (Result<> written = save(); !written) {
        // The new items were appended, so trimming from the end down to the old size removes just
        // these.
        while (m_items.size() > before)
            m_items.removeAt(m_items.size() - 1);
        m_nextNumber = numberBefore;
        return fail(written.error());
    }
    return kept;
}

int PendingAdds::queue(const JsonNode &kept)
{
    std::lock_guard lock(m_store.mutex());
    JsonNode &waiting = m_runtime.AddFile();
    if (!waiting.isObject())
        waiting = JsonNode::object();
    for (int i = 0; i < kept.size(); ++i)
        waiting.add(kept.keyAt(i), kept.at(i));
    // The total includes items that were waiting before this call.
    return waiting.size();
}

int PendingAdds::queueResting()
{
    const int waiting = queue(m_resting);
    // Emptied after queueing, or a second call would put the same items in the list again.
    m_resting = JsonNode::object();
    return waiting;
}

void PendingAdds::settle(const JsonNode &items, const AddOutcome &outcome)
{
    // Each index is decided once, and refusals come first. With 4 items, refused {1} and taken {1,
    // 0, 9}, item 1 is refused, item 0 is taken, 9 is out of range and ignored, and items 2 and 3
    // rest.
    std::vector<bool> decided(std::size_t(qMax(0, items.size())), false);
    JsonNode refused = JsonNode::object();
    for (const int at : outcome.refused) {
        if (at >= 0 && at < items.size() && !decided[std::size_t(at)]) {
            decided[std::size_t(at)] = true;
            refused.add(items.keyAt(at), items.at(at));
        }
    }
    for (const int at : outcome.taken) {
        if (at >= 0 && at < items.size() && !decided[std::size_t(at)]) {
            decided[std::size_t(at)] = true;
            m_unsaved.add(items.keyAt(at), items.at(at));
        }
    }
    for (int at = 0; at < items.size(); ++at) {
        if (!decided[std::size_t(at)])
            m_resting.add(items.keyAt(at), items.at(at));
    }
    int gone = removeItems(m_items, refused);
    // Out of the file only once the records name them: else a crash now would lose them.
    if (!m_unsaved.isEmpty()) {
        QString error;
        // Unchanged counts as success, since the records then need no writing. After a failure
        // m_unsaved keeps its items, and the next settle() tries again together with its own.
        if (m_store.saveIfChanged(m_runtime.RpcListDataPath, &error) != DownloadStore::SaveResult::Failed) {
            gone += removeItems(m_items, m_unsaved);
            m_unsaved = JsonNode::object();
        } else {
            qWarning("%s", qUtf8Printable(error));
        }
    }
    if (gone == 0)
        return;
    if (const Result<> written = save(); !written)
        qWarning("%s", qUtf8Printable(written.error()));
}

Result<> PendingAdds::close(bool recordsSaved)
{
    if (recordsSaved) {
        // If the records were not saved, the taken items stay in the file and the next start
        // queues them again.
        removeItems(m_items, m_unsaved);
        m_unsaved = JsonNode::object();
    }
    return save();
}

Result<> PendingAdds::save()
{
    // Having no items is stored as having no file, which restore() reads as nothing to take up.
    if (m_items.isEmpty()) {
        if (QFile::exists(m_path) && !QFile::remove(m_path))
            return fail(m_path + QStringLiteral(": cannot be removed"));
        return {};
    }
    const std::string text = m_items.toJson(true);
    return saveFileAtomically(m_path, QByteArrayView(text.data(), qsizetype(text.size())), FileAccess::Private);
}

QString KeptForLaterText(int kept)
{
    return QStringLiteral("服务未运行: ") + QString::number(kept)
           + QStringLiteral(" 项已保留, 服务恢复后自动添加.");
}
