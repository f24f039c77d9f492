#pragma once
// aria2c and torrents for the tests that drive a real service on loopback.

#include <QString>
#include <QStringList>

namespace aria2test {

// Path of an installed program; empty when it is missing.
QString installedProgram(const char *name);

// A torrent of `dir` named `name` with pieces of 2^pieceExponent bytes, written to `out`.
// Its tracker port is closed, so it finds no peers.
bool makeTorrent(const QString &dir, const QString &name, const QString &out, int pieceExponent = 20);

// Starts aria2c detached with RPC on 127.0.0.1:`port` and `secret`, downloading into
// `downDir`, without DHT, local peer discovery or peer exchange. Returns its pid, 0 when
// it could not be started; it may still be coming up (see waitForPort).
// `program` is the aria2c to run (default: the installed one); `extraArgs` come last and
// win over the options above.
qint64 startLoopbackAria2(const QString &secret, quint16 port, const QString &downDir, const QString &program = {},
                          const QStringList &extraArgs = {});

// The options of the service's own command line that decide how aria2 treats files
// (overwriting, renaming, seeding, saving), without its port, folders, conf and session:
// what a test adds to see a download as the service would handle it.
QStringList serviceFileOptions();

} // namespace aria2test
