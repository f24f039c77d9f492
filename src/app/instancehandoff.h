#pragma once
// One instance per user: a later start with "AddItem" forwards its files to the running
// window; a plain later start replaces the running window.

#include <QStringList>

// Name of the single-instance lock.
inline constexpr const char *InstanceName = "Zorvikindex";

// The command line as text, argument 0 first.
QStringList ArgumentList(int argc, char **argv);
// "zorvik AddItem file...": a start that adds files.
bool IsAddItemStart(const QStringList &arguments);

// Takes the single-instance lock; false when a running instance holds it.
bool ClaimInstance();
// Ends the running instance and takes its lock once its process is gone (up to 3 s);
// false when the lock stayed taken.
bool ReplaceRunningInstance();

// Sends the command line's files to the running window; false when nothing was sent.
bool ForwardToRunningInstance(const QStringList &arguments);
// Ends the window whose process id is stored in "AppPID", if that process is this program.
bool EndRunningInstance();

// How long a forwarding start keeps trying, and the pause between two tries.
inline constexpr int ForwardRetryMs = 3000;
inline constexpr int ForwardRetryPauseMs = 250;

// The whole of a forwarding start: sends the files on and needs no display. Exits 0 when
// they were delivered (or none were given), 1 with a message when they could not be.
int RunForwardingStart(int &argc, char **argv, const QStringList &arguments);
