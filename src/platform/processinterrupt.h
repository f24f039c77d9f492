#pragma once
// Asking a child program to end the way Ctrl+C in a terminal does, so a program that
// writes a file can finish it (ffmpeg writes its trailer and index) before it exits.

#include <QtGlobal>

namespace platform {

// Sends the interrupt signal to the process group led by `pid`, and to `pid` itself.
// Never this process or its group; nothing for ids of 1 or less.
void interruptProcessGroup(qint64 pid);

} // namespace platform
