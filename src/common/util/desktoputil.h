#pragma once
// Desktop integration: opening things with their default application, showing them in
// the file manager, the "send to"
// entry of file managers, and the single-instance lock.

#include <QString>

// Opens a file, folder or URL with the desktop's default application (xdg-open, with the
// target as its only argument). True when the opener was started. The opener is watched,
// never waited for: when it cannot open the target (a folder with no file manager
// installed, say), or is missing, an error notice names the target and says why.
bool ShellOpen(const QString &target);
// That notice for `target`, given the opener's exit code (-1: no opener; -2: it crashed).
QString OpenFailedText(const QString &target, int openerExit);

// Shows an existing file or folder selected in the desktop's file manager; where no file
// manager takes such a request, opens the folder that holds it with ShellOpen. False for
// a missing path or when nothing could be started.
bool RevealInFileManager(const QString &path);

// One argument of a desktop entry's Exec key: double-quoted with the Desktop Entry
// escapes, then escaped again as a key-file value (backslashes doubled, "%" as "%%").
QString DesktopExecArgument(const QString &arg);

// Path of the desktop entry that file managers offer as "右键发送到Zorvik".
QString SendToEntryPath();
// enable: writes the entry (program "AddItem" %F for all files) unless it exists and the
// setting "ShellLinkInfo" is empty; clears "ShellLinkInfo" on success.
// !enable: clears "ShellLinkInfo" and removes an existing entry; true when it was removed.
bool SetSendToShortcut(bool enable);

// Takes the lock file $XDG_RUNTIME_DIR/<name>.lock for the life of the process; false when
// another process (or an earlier call of this process) holds it. A lock left by a dead
// process is taken over.
bool IsFirstInstance(const QString &name);
// Path of the lock file used by IsFirstInstance.
QString InstanceLockPath(const QString &name);
// Process id of the holder of that lock as the lock file names it; 0 when unknown.
qint64 InstanceOwnerPid(const QString &name);
