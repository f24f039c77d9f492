#pragma once
// Who answers a connection to 127.0.0.1:port. When that address is taken, aria2c still
// starts and listens on [::1] only, so a client of 127.0.0.1 would hand the secret to
// whatever owns the port. The owner is found through the system's TCP table: the
// listening sockets and the sockets among the process's open files.

#include <QtGlobal>

enum class RpcListener {
    Owned,       // every listener reachable at 127.0.0.1:port belongs to the process
    Absent,      // nothing listens there (yet)
    Foreign,     // another process listens there
    Unreachable, // the process listens on the port, but not where 127.0.0.1 leads
};

RpcListener RpcListenerState(quint32 pid, quint16 port);
