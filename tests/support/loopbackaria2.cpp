/*
 * Finds and runs the external programs that loopback tests need, and picks the options that make a
 * test's aria2c treat files as the service does. Programs are looked up on the search path.
 * mktorrent is waited for, while aria2c is left running and only its pid comes back, so the caller
 * has to stop it. The list from serviceFileOptions is meant to be passed as extraArgs.
 */
#include "support/loopbackaria2.h"

#include "support/testprocesses.h"

#include "aria2/servicecommandline.h"

#include <QProcess>
#include <QStandardPaths>

namespace aria2test {

QString installedProgram(const char *name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

bool makeTorrent(const QString &dir, const QString &name, const QString &out, int pieceExponent)
{
    QProcess mk;
    // The -l value is an exponent: 20 gives pieces of 1048576 bytes.
    mk.start(installedProgram("mktorrent"), {"-a", "http://127.0.0.1:9/announce", "-l",
                                             QString::number(pieceExponent), "-n", name, "-o", out, dir});
    return mk.waitForFinished(60000) && mk.exitCode() == 0;
}

qint64 startLoopbackAria2(const QString &secret, quint16 port, const QString &downDir, const QString &program,
                          const QStringList &extraArgs)
{
    return testprocess::startDetached(
        program.isEmpty() ? installedProgram("aria2c") : program,
        QStringList{"--no-conf=true", "--enable-rpc=true", "--rpc-listen-all=false",
                    "--rpc-listen-port=" + QString::number(port), "--rpc-secret=" + secret, "--dir=" + downDir,
                    "--enable-color=false", "--file-allocation=none", "--enable-dht=false", "--enable-dht6=false",
                    "--bt-enable-lpd=false", "--enable-peer-exchange=false", "-q"}
            + extraArgs);
}

QStringList serviceFileOptions()
{
    static const QStringList names{"continue",        "allow-overwrite",   "auto-file-renaming",
                                   "bt-seed-unverified", "seed-time",      "seed-ratio",
                                   "force-save",      "bt-save-metadata",  "bt-load-saved-metadata",
                                   "rpc-save-upload-metadata", "bt-remove-unselected-file", "file-allocation"};
    QStringList chosen;
    const ServiceCommandLine service = ServiceCommandLine::Build(ServiceLaunch{});
    for (const QString &arg : service.args()) {
        // "--seed-time=0" becomes "seed-time"; an option without "=" keeps its whole name.
        const QString name = arg.mid(2).section(u'=', 0, 0);
        if (arg.startsWith(QStringLiteral("--")) && names.contains(name))
            chosen << arg;
    }
    return chosen;
}

} // namespace aria2test
