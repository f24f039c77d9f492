#include "platform/filemanager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QUrl>

namespace platform {

bool showInFileManager(const QString &path, std::function<void()> refused)
{
    // The freedesktop file manager interface, which Nautilus, Dolphin, Nemo, Thunar and
    // others implement (some only once D-Bus starts them).
    static const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    QDBusConnectionInterface *names = bus.interface();
    if (!names->isServiceRegistered(service).value()
        && !names->activatableServiceNames().value().contains(service))
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                                      service, QStringLiteral("ShowItems"));
    // The second argument is a startup notification id; none is known here.
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // Not waited for: starting the file manager may take seconds.
    constexpr int kAnswerMs = 60000;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kAnswerMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [refused = std::move(refused)](QDBusPendingCallWatcher *answered) {
                         answered->deleteLater();
                         if (answered->isError() && refused)
                             refused();
                     });
    return true;
}

} // namespace platform
