#include "settings.h"

#include "common/util/atomicsave.h"
#include "platform/privatefile.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <mutex>

namespace {

// QSettings objects of one process share a cache, but two objects writing at the same
// time may each sync their own view; one lock keeps every call whole.
std::mutex &storeMutex()
{
    static std::mutex m;
    return m;
}

// "/" and "\" separate groups in QSettings keys; setting names are flat, so escape them
// (and "%" so the mapping stays reversible).
QString storeKey(const QString &name)
{
    QString key;
    key.reserve(name.size());
    for (const QChar c : name) {
        if (c == u'%')
            key += u"%25";
        else if (c == u'/')
            key += u"%2F";
        else if (c == u'\\')
            key += u"%5C";
        else
            key += c;
    }
    return key;
}

// Creates the file (and its folder) owner-only before QSettings ever writes it; QSettings
// keeps the permissions of an existing file when it replaces it.
bool ensurePrivateFile(const QString &path)
{
    const QString dir = QFileInfo(path).absolutePath();
    // A folder the user made keeps its mode; only the one created here is made private.
    if (!QFileInfo::exists(dir) && !makePrivateFolder(dir).ok() && !QFileInfo(dir).isDir())
        return false;
    return platform::createPrivateFile(path).ok();
}

QString readText(const QSettings &s, const QString &key)
{
    const QVariant v = s.value(key);
    if (v.userType() == QMetaType::QStringList)  // a hand-edited "a, b" line
        return v.toStringList().join(u", ");
    return v.toString();
}

} // namespace

QString Settings::filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + u"/Zorvac/Zorvac.ini";
}

QString SettingValue(const QString &name, const QString &value)
{
    if (name.isEmpty())
        return {};  // QSettings has no value without a key
    try {
        const QString path = Settings::filePath();
        const QString key = storeKey(name);
        std::lock_guard lock(storeMutex());

        QString read;
        bool exists = false;
        {
            // Reading must not create the file.
            if (QFileInfo::exists(path)) {
                QSettings s(path, QSettings::IniFormat);
                exists = s.contains(key);
                read = readText(s, key);
            }
        }
        if (value == QStringView(SettingReadOnly))
            return read;
        const QString wanted = value.trimmed();
        if (wanted == read)
            return read;  // also keeps a missing value missing when given empty text
        if (!ensurePrivateFile(path))
            return read;

        QSettings s(path, QSettings::IniFormat);
        s.setValue(key, wanted);
        s.sync();
        platform::withdrawOthersAccess(path);
        if (s.status() != QSettings::NoError) {
            // Undo the pending change so the shared cache matches the file again.
            if (exists)
                s.setValue(key, read);
            else
                s.remove(key);
            return read;
        }
        return readText(s, key);
    } catch (...) {
        return {};
    }
}

QString ReadRegString(const QString &root, const QString &key, const QString &name)
{
    const QString r = root.trimmed().toUpper();
    if (r != u"HKEY_CURRENT_USER" && r != u"HKCU")
        return {};
    QString k = key.trimmed();
    k.replace(u'/', u'\\');
    while (k.endsWith(u'\\'))
        k.chop(1);
    while (k.startsWith(u'\\'))
        k.remove(0, 1);
    if (k.compare(u"SOFTWARE\\Zorvac", Qt::CaseInsensitive) != 0)
        return {};
    return SettingValue(name);
}
