#pragma once
// GlobalOptionEditor: the logic of the tab "配置管理" without its widgets. It lists
// aria2's global options, changes one in the running service (read back to verify) and
// remembers the change as an override in RPC_Conf, which the service start applies
// again; it edits the secure-RPC settings, which only a service start uses; it fetches
// the public tracker list into option bt-tracker. Dialogs and messages go through the
// prompts (common/prompts.h); everything runs on the UI thread.

#include "downloads/optionlistrows.h"

#include "common/result.h"

#include <QString>

#include <optional>

class Runtime;

class GlobalOptionEditor
{
public:
    // Shown (kind 2) after the option's name when aria2 did not take a value.
    static const QString RejectedText;
    // Shown (kind 2) after the option's name when the service does not run.
    static const QString NotRunningText;

    explicit GlobalOptionEditor(Runtime &runtime);

    // The rows of the list: the overrides, the live options (while the service runs),
    // their defaults. Defaults are taken once: from the start's record in the settings,
    // else from the running service; those the service draws at each start are this
    // start's values.
    OptionListRows RefreshConfList();

    // Changes the option `name` (trimmed, lower-cased) to `value` (trimmed) in the
    // running service and keeps it as an override, or drops the override when the value
    // is the default. A locked option is refused without asking aria2. On failure shows
    // the reason and returns false.
    bool ApplyGlobalOption(const QString &name, const QString &value);

    // The edit dialog of a row that is not locked, shown again until a value is taken or
    // it is cancelled. Returns the row's new value; nothing when it did not change.
    std::optional<QString> EditGlobalOption(const OptionListRow &row);
    // The add dialog, shown again until an option is taken or it is cancelled. True when
    // an option was added (the list is then refreshed).
    bool AddGlobalOption();
    // "此项恢复默认": the option back to its default (a secure-RPC setting cleared).
    // Returns the row's new value on success.
    std::optional<QString> RestoreDefault(const OptionListRow &row);

    // "查看实时配置": the text showing the live value of the option, one list item a line.
    QString LiveValueText(const QString &name);
    // "配置Json": the live options saved as BaseDir/Conf.json; the file's path.
    Result<QString> SaveLiveConf();
    // "更新Trackers": fetches the public tracker list and applies it as bt-tracker.
    // True when it was applied (the list is then refreshed).
    bool UpdateTrackers();

private:
    // Stores a secure-RPC setting from the edit dialog's text; the row's new value.
    std::optional<QString> storeSecureSetting(const QString &settingName, const QString &text);
    void takeDefaults();
    // RPC_DefConf, with the options drawn at each start as this start recorded them.
    JsonNode defaults() const;
    void saveOverrides();

    Runtime &m_rt;
};
