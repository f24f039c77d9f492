#pragma once
// GlobalOptionEditor: the logic of the tab "配置管理" without its widgets. It lists
// aria2's global options, changes one in the running service (read back to verify) and
// remembers the change as an override in RPC_Conf, which the service start applies
// again; it edits the secure-RPC settings, which only a service start uses; it fetches
// the public tracker list into option bt-tracker. Dialogs and messages go through the
// prompts (common/prompts.h) on the UI thread; its requests to aria2 run off it, and the
// steps that need aria2 are coroutines that resume on the UI thread with the answer.
// The object outlives its tasks (their replies never come once it is gone).

#include "downloads/options/optionlistrows.h"

#include "base/result.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class Aria2Requests;
class Runtime;

class GlobalOptionEditor
{
public:
    // Shown (kind 2) after the option's name when aria2 did not take a value.
    static const QString RejectedText;
    // Shown (kind 2) after the option's name when the service does not run.
    static const QString NotRunningText;

    explicit GlobalOptionEditor(Runtime &runtime);
    ~GlobalOptionEditor();

    // The rows of the list: the overrides, the live options (while the service runs),
    // their defaults. Defaults are taken once: from the start's record in the settings,
    // else from the running service; those the service draws at each start are this
    // start's values.
    QCoro::Task<OptionListRows> RefreshConfList();

    // Changes the option `name` (trimmed, lower-cased) to `value` (trimmed) in the
    // running service and keeps it as an override, or drops the override when the value
    // is the default. A locked option is refused without asking aria2. On failure shows
    // the reason and returns false.
    QCoro::Task<bool> ApplyGlobalOption(QString name, QString value);

    // The edit dialog of a row that is not locked, shown again until a value is taken or
    // it is cancelled. Returns the row's new value; nothing when it did not change.
    QCoro::Task<std::optional<QString>> EditGlobalOption(OptionListRow row);
    // The add dialog, shown again until an option is taken or it is cancelled. True when
    // an option was added (the list is then refreshed).
    QCoro::Task<bool> AddGlobalOption();
    // "此项恢复默认": the option back to its default (a secure-RPC setting cleared).
    // Returns the row's new value on success.
    QCoro::Task<std::optional<QString>> RestoreDefault(OptionListRow row);

    // "查看实时配置": the text showing the live value of the option, one list item a line.
    QCoro::Task<QString> LiveValueText(QString name);
    // "配置Json": the live options saved as BaseDir/Conf.json; the file's path.
    QCoro::Task<Result<QString>> SaveLiveConf();
    // "更新Trackers": fetches the public tracker list and applies it as bt-tracker.
    // True when it was applied (the list is then refreshed).
    QCoro::Task<bool> UpdateTrackers();

private:
    // Stores a secure-RPC setting from the edit dialog's text; the row's new value.
    std::optional<QString> storeSecureSetting(const QString &settingName, const QString &text);
    QCoro::Task<> takeDefaults();
    // RPC_DefConf, with the options drawn at each start as this start recorded them.
    JsonNode defaults() const;
    void saveOverrides();

    Runtime &m_rt;
    std::unique_ptr<Aria2Requests> m_requests;
};
