#pragma once
// TrackerList: the public BitTorrent tracker list, fetched with aria2c itself from the
// address in setting TrackersUrl and pushed into the service as option bt-tracker.
// aria2c runs from an argument list (no shell) and a run counts only when it ends with
// exit code 0 and reports the download completed.

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <utility>

class Runtime;

class TrackerList
{
public:
    explicit TrackerList(Runtime &runtime);

    // Address of the list: setting TrackersUrl (with its default).
    static QString url();
    // The list (one line, at least 1001 characters); empty text on any failure. Blocks
    // while aria2c downloads (up to five runs of ten seconds): call it where waiting is
    // allowed (the service's worker). Its log entries go into the runtime object, or into
    // `logs` when given (off the thread the runtime object's data belongs to).
    QString fetch(QList<std::pair<QString, QString>> *logs = nullptr);
    // The same without blocking the calling thread: aria2c runs as a ToolJob. `runtime`
    // outlives the task.
    static QCoro::Task<QString> fetchAsync(Runtime &runtime);

    // aria2c's arguments for one download of `address` to `folder`/`name`.
    static QStringList downloadArguments(const QString &folder, const QString &name, const QString &address);

private:
    Runtime &m_rt;
};
