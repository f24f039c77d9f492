#pragma once
// Per-user settings store: named text values in an INI file that only the user can read
// ($XDG_CONFIG_HOME/Zorvac/Zorvac.ini).

#include <QString>

// Passed as the new value, this text makes SettingValue only read.
inline constexpr char16_t SettingReadOnly[] = u"**Zorvac**";

// Reads setting `name`; unless `value` is the read-only marker or equal (trimmed) to what
// was read, stores `value` trimmed and reads it back. Empty text clears an existing value;
// a missing value stays missing. Returns what was read last; never throws.
QString SettingValue(const QString &name, const QString &value = QString::fromUtf16(SettingReadOnly));

// A value under another key. Only the settings store itself exists on this platform:
// HKEY_CURRENT_USER (HKCU) with the key SOFTWARE\Zorvac reads from it, every other key
// reads as empty text.
QString ReadRegString(const QString &root, const QString &key, const QString &name);

// Where the store lives. Typed access to its values: settingkeys.h.
class Settings
{
public:
    // Full path of the INI file.
    static QString filePath();
};
