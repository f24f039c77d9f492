#pragma once
// Process-wide closing flag: set once when the main window starts closing, and read by
// every loop, wait and child-process run so that they stop at their next check.

// True once the application has begun to close.
bool AppClosing() noexcept;
// Sets or clears the flag (the runtime object clears it at start, the window sets it).
void SetAppClosing(bool closing) noexcept;
