/*
 * Converts between typed values and the text SettingValue() keeps: with a name alone it reads,
 * with a second argument it writes. Nothing is cached here.
 */
#include "settingkeys.h"

#include "common/settings/settings.h"

QString TextSetting::value() const
{
    const QString stored = SettingValue(name());
    return stored.isEmpty() ? QString::fromUtf8(m_default) : stored;
}

QString TextSetting::set(const QString &text) const
{
    return SettingValue(name(), text);
}

qint64 NumberSetting::value() const
{
    bool ok = false;
    const qint64 number = SettingValue(name()).toLongLong(&ok);
    return ok ? number : m_default;
}

void NumberSetting::set(qint64 number) const
{
    SettingValue(name(), QString::number(number));
}

bool SwitchSetting::value() const
{
    // The match is exact and case-sensitive, so a missing value counts as off.
    return SettingValue(name()) == QLatin1String(m_on);
}

void SwitchSetting::set(bool on) const
{
    SettingValue(name(), QString::fromLatin1(on ? m_on : m_off));
}
