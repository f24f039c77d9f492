/*
 * Plays a short tone through the first sound player found on PATH, and broadcasts progress to the
 * launcher over the D-Bus session bus. The tone is computed here and written as a WAV file in the
 * temporary folder on the first beep; later beeps reuse its path. Neither function waits for a
 * result or reports a failure.
 */
#include "platform/desktopsignals.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QVariantMap>
#include <QtEndian>

#include <cmath>
#include <numbers>

#include <unistd.h>

namespace {

// 16-bit mono PCM in a WAV container, written once per run.
QString toneFile()
{
    // The static initializer runs once, even with several threads calling, so the file is not
    // written again in this run.
    static const QString path = [] {
        const QString file = QDir::tempPath() + QStringLiteral("/zorvik-beep-") + QString::number(getuid())
                             + QStringLiteral(".wav");
        constexpr int rate = 22050;
        constexpr int samples = rate / 2;  // 500 ms
        QByteArray pcm(samples * 2, Qt::Uninitialized);
        for (int i = 0; i < samples; ++i) {
            // The factor 0.4 keeps the peak near 13106 of the 32767 a sample can hold.
            const double v = 0.4 * std::sin(2 * std::numbers::pi * 1600.0 * i / rate);
            qToLittleEndian<qint16>(qint16(v * 32767), pcm.data() + 2 * i);
        }
        QByteArray wav;
        auto u32 = [&wav](quint32 v) { char b[4]; qToLittleEndian(v, b); wav.append(b, 4); };
        auto u16 = [&wav](quint16 v) { char b[2]; qToLittleEndian(v, b); wav.append(b, 2); };
        wav += "RIFF";
        // The RIFF size leaves out its own first 8 bytes: 36 bytes of remaining header plus 22050
        // of samples give 22086.
        u32(36 + quint32(pcm.size()));
        wav += "WAVEfmt ";
        u32(16); u16(1); u16(1); u32(rate); u32(rate * 2); u16(2); u16(16);
        wav += "data";
        u32(quint32(pcm.size()));
        wav += pcm;
        QFile f(file);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(wav);
        return file;
    }();
    return path;
}

} // namespace

void PlayCompletionBeep()
{
    for (const char *player : {"paplay", "pw-play", "aplay"}) {
        const QString exe = QStandardPaths::findExecutable(QString::fromLatin1(player));
        if (exe.isEmpty())
            continue;
        QStringList args{toneFile()};
        if (qstrcmp(player, "aplay") == 0)
            args.prepend(QStringLiteral("-q"));
        // Detached, so the tone plays on without blocking the caller; a player that starts but
        // fails is not followed by the next one.
        QProcess::startDetached(exe, args);
        return;
    }
}

void SetLauncherProgress(qint64 position, qint64 total, bool visible)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/zorvik/launcher"),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    QVariantMap props;
    // A total of 0 or less would make the division meaningless, so progress is sent as 0 and the
    // bar is hidden.
    props.insert(QStringLiteral("progress"), total > 0 ? double(position) / double(total) : 0.0);
    props.insert(QStringLiteral("progress-visible"), visible && total > 0);
    signal << QStringLiteral("application://zorvik.desktop") << props;
    bus.send(signal);
}
