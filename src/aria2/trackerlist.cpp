#include "trackerlist.h"

#include "common/util/appstate.h"
#include "common/process/tooljob.h"
#include "common/util/fileutil.h"
#include "common/process/processrunner.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "common/process/shellquote.h"
#include "common/util/timeutil.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

constexpr int kAttempts = 5;
constexpr int kMinLength = 1000;  // a list of at most this many characters is no list
constexpr int kMaxLines = 2;
constexpr qint64 kRunLimitMs = 10000;

// Lines as a text editor counts them: a final line break opens no new line.
int lineCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    int breaks = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'\n' || (text.at(i) == u'\r' && (i + 1 == text.size() || text.at(i + 1) != u'\n')))
            ++breaks;
    }
    const bool endsWithBreak = text.endsWith(u'\n') || text.endsWith(u'\r');
    return breaks + (endsWithBreak ? 0 : 1);
}

// The parameter text of `args`, each quoted so that the runner splits it back into
// exactly these arguments; no shell sees it.
QString parameterText(const QStringList &args)
{
    QStringList quoted;
    quoted.reserve(args.size());
    for (const QString &arg : args)
        quoted << QuoteArg(arg, u"ps");
    return quoted.join(u' ');
}

// One download of the list with aria2c: true when aria2c ended with exit code 0 and
// reported the download as completed.
bool downloadOnce(const QString &exe, const QStringList &args)
{
    ProcessRunner shell;
    shell.Timeout = kRunLimitMs;
    shell.WorkDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    shell.Exec(exe, parameterText(args));
    const QString output = shell.ExecData();
    return shell.ErrCode == 0 && shell.ExitCode == 0 && output.contains(QLatin1String("(OK):download completed."));
}

// downloadOnce as a job of its own: the calling thread's event loop turns meanwhile.
QCoro::Task<bool> downloadOnceAsync(QString exe, QStringList args)
{
    ToolJob job;
    job.setProgram(exe, args);
    job.setTimeLimit(int(kRunLimitMs));
    job.setWorkingDirectory(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    const ToolOutcome outcome = co_await job.run();
    co_return outcome.done() && outcome.output().contains(QLatin1String("(OK):download completed."));
}

// What fetch keeps of the file aria2c wrote: the list, or empty text.
QString keptList(const QString &path, bool fetched)
{
    if (!fetched)
        QFile::remove(path);
    if (QFileInfo::exists(path) && ReadTextFile(path, false).size() <= kMinLength)
        QFile::remove(path);
    QString result;
    const QString text = ReadTextFile(path, false);
    if (text.size() >= kMinLength) {
        setting::TrackersUpdated.set(NowText(QStringLiteral("yyyy-mm-dd")));
        if (lineCount(text) <= kMaxLines)
            result = text;
    }
    QFile::remove(path);
    return result;
}

} // namespace

TrackerList::TrackerList(Runtime &runtime) : m_rt(runtime)
{
}

QString TrackerList::url()
{
    return setting::TrackersUrl.value();
}

QStringList TrackerList::downloadArguments(const QString &folder, const QString &name, const QString &address)
{
    return {QStringLiteral("--dir=") + folder,
            QStringLiteral("--out=") + name,
            QStringLiteral("--no-conf=true"),
            QStringLiteral("--enable-color=false"),
            QStringLiteral("--force-sequential=false"),
            QStringLiteral("--check-certificate=true"),
            QStringLiteral("--allow-overwrite=true"),
            QStringLiteral("--auto-file-renaming=false"),
            QStringLiteral("--"),
            address};
}

QString TrackerList::fetch(QList<std::pair<QString, QString>> *logs)
{
    const auto log = [&](const QString &key, const QString &value) {
        if (logs)
            logs->append({key, value});
        else
            m_rt.AddLog(key, value);
    };
    QString result;
    const QString path = m_rt.TrackersPath;
    try {
        const QFileInfo info(path);
        const QString name = info.fileName();
        const QString folder = info.absolutePath();
        log(QStringLiteral("DFName"), name);
        log(QStringLiteral("DFPath"), path);
        QFile::remove(path);

        const QString exe = m_rt.ExecExe();
        const QStringList args = downloadArguments(folder, name, url());
        bool fetched = false;
        for (int attempt = 0; attempt < kAttempts && !fetched && !AppClosing(); ++attempt)
            fetched = downloadOnce(exe, args);
        result = keptList(path, fetched);
    } catch (...) {
        result.clear();
    }
    QFile::remove(path);
    return result;
}

QCoro::Task<QString> TrackerList::fetchAsync(Runtime &runtime)
{
    const QString path = runtime.TrackersPath;
    const QFileInfo info(path);
    const QString name = info.fileName();
    runtime.AddLog(QStringLiteral("DFName"), name);
    runtime.AddLog(QStringLiteral("DFPath"), path);
    QFile::remove(path);

    const QString exe = runtime.ExecExe();
    const QStringList args = downloadArguments(info.absolutePath(), name, url());
    bool fetched = false;
    for (int attempt = 0; attempt < kAttempts && !fetched && !AppClosing(); ++attempt)
        fetched = co_await downloadOnceAsync(exe, args);
    co_return keptList(path, fetched);
}
