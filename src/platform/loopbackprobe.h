#pragma once
// A quick look whether a port on 127.0.0.1 takes connections, without an event loop.

#include <QtGlobal>

namespace platform {

// True when a TCP connection to 127.0.0.1:`port` is accepted within `timeoutMs`.
bool acceptsLoopbackConnection(quint16 port, int timeoutMs);

} // namespace platform
