#pragma once
// One instance per user: a later start with "AddItem" forwards its files to the running
// window; a plain later start replaces the running window.

#include <QStringList>

struct InstanceAnswer;

// Name of the single-instance lock.
inline constexpr const char *InstanceName = "Zorvikindex";

// The command line as text, argument 0 first.
QStringList ArgumentList(int argc, char **argv);
// "zorvik AddItem file...": a start that adds files.
bool IsAddItemStart(const QStringList &arguments);

// Takes the single-instance lock; false when a running instance holds it.
bool ClaimInstance();
// How long a plain start waits for the running window to close when asked, and for the
// lock once that window was ended.
inline constexpr int CloseWaitMs = 10000;
inline constexpr int KillWaitMs = 3000;

// Takes the place of the running window: asks it to close through the instance socket,
// waits for its lock, else ends it (only when it runs this program, also when the
// program's file was replaced since it started) and waits again. False when the lock
// stayed taken: then this start must not open a window; *holder names the process.
bool ReplaceRunningInstance(qint64 *holder = nullptr);
// The message of a plain start that could not take the running window's place.
QString CannotReplaceText(qint64 holder);

// Sends the command line's files to the running window and returns its answer (no
// answer when there were none to send or no window is recorded).
InstanceAnswer ForwardToRunningInstance(const QStringList &arguments);
// Ends the holder of the instance lock (else the window whose process id is stored in
// "AppPID"), if that process is this program.
bool EndRunningInstance();

// How long a forwarding start keeps trying to reach the window, and the pause between
// two tries; how long it waits for each step of one try (the window answers once the
// files are kept, which may wait for a busy window).
inline constexpr int ForwardRetryMs = 3000;
inline constexpr int ForwardRetryPauseMs = 250;
inline constexpr int ForwardAnswerWaitMs = 20000;

// The whole of a forwarding start: sends the files on and needs no display. Exits 0 when
// the window answered that it kept them all (or none were given); else 1, with a message
// on standard error that names every item not taken.
int RunForwardingStart(int &argc, char **argv, const QStringList &arguments);
// That message, for the answer of the window (none: `answer` is NoAnswer).
QString NotTakenText(const QStringList &items, const InstanceAnswer &answer);
