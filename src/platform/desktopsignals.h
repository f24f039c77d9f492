#pragma once
// Small signals to the desktop: the completion beep and the launcher's progress bar.
// Both do nothing, silently, where the desktop has no such facility.

#include <QtGlobal>

// A 1600 Hz tone of 500 ms through the sound system (PulseAudio/PipeWire or ALSA).
void PlayCompletionBeep();

// Progress on the program's launcher or dock entry; hidden when `visible` is false.
void SetLauncherProgress(qint64 position, qint64 total, bool visible);
