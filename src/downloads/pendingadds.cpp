/*
 * Holds downloads that cannot be added yet in runtime.AddFile() and carries them between runs in a
 * private file. The store's mutex guards that object, so the functions here take it before
 * touching it, and callers must not already hold it unless it is recursive.
 */
#include "pendingadds.h"

#include "common/atomicsave.h"
#include "common/runtime.h"
#include "downloads/downloadstore.h"

#include <QDateTime>
#include <QFile>

#include <mutex>
#include <string>

int QueueForAdding(Runtime &runtime, DownloadStore &store, const JsonNode &items)
{
    std::lock_guard lock(store.mutex());
    JsonNode &waiting = runtime.AddFile();
    if (!waiting.isObject())
        waiting = JsonNode::object();
    for (int i = 0; i < items.size(); ++i) {
        // An item named by its own index gets the next number instead: item "0" joining three
        // waiting ones becomes "3". Other names are kept.
        const bool positional = items.nameAt(i) == QString::number(i);
        waiting.add(positional ? std::to_string(waiting.size()) : std::string(items.keyAt(i)), items.at(i));
    }
    return waiting.size();
}

QString KeptForLaterText(int kept)
{
    return QStringLiteral("服务未运行: ") + QString::number(kept)
           + QStringLiteral(" 项已保留, 服务恢复后自动添加.");
}

Result<> SavePendingAdds(Runtime &runtime, DownloadStore &store, const QString &path)
{
    // Rendered under the lock but written after its release, so disk work does not block the
    // store.
    std::string text;
    {
        std::lock_guard lock(store.mutex());
        const JsonNode &waiting = runtime.AddFile();
        if (waiting.size() > 0)
            text = waiting.toJson(true);
    }
    if (text.empty()) {
        // A file left from an earlier save would bring its items back at the next restore.
        QFile::remove(path);
        return {};
    }
    return saveFileAtomically(path, QByteArrayView(text.data(), qsizetype(text.size())), FileAccess::Private);
}

int RestorePendingAdds(Runtime &runtime, DownloadStore &store, const QString &path)
{
    if (!QFile::exists(path))
        return 0;
    JsonNode saved;
    if (!saved.loadFile(path) || !saved.isObject()) {
        // Set aside under a dated name, so a later save cannot overwrite it.
        QFile::rename(path, path + QStringLiteral(".broken-")
                                + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
        return 0;
    }
    QueueForAdding(runtime, store, saved);
    QFile::remove(path);
    return saved.size();
}
