#pragma once
// Where the running program's file is, for code that runs before (or without) a
// QCoreApplication.

#include <QString>

namespace platform {

// Absolute path of the running executable; empty when the system does not say.
QString executablePath();

} // namespace platform
