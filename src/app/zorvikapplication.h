#pragma once
// The application object of a start that shows the window: it builds the window, its
// controller and the pages' behaviour, runs the event loop and takes them down again.

#include <QApplication>
#include <QStringList>

class ZorvikApplication : public QApplication
{
    Q_OBJECT
public:
    ZorvikApplication(int &argc, char **argv);

    // Shows the window until it closes; `replaceRunning` first ends the instance that
    // holds the single-instance lock. Returns the exit code.
    int run(const QStringList &arguments, bool replaceRunning);
};
