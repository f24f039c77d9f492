#pragma once
// The program entry: one instance per user, forwarding of "AddItem" starts to the
// running window, replacement of a running window on a plain second start.

#include <QApplication>

class ZorvikApplication : public QApplication
{
    Q_OBJECT
public:
    ZorvikApplication(int &argc, char **argv);
    // An exception escaping an event handler is shown as an error box instead of
    // ending the program.
    bool notify(QObject *receiver, QEvent *event) override;
};

// Name of the single-instance lock.
inline constexpr const char *InstanceName = "Zorvikindex";

// Sends the command line's files to the running window; false when nothing was sent.
bool ForwardToRunningInstance(const QStringList &arguments);
// Ends the window whose process id is stored in "AppPID", if that process is this program.
bool EndRunningInstance();

int RunZorvik(int argc, char **argv);
