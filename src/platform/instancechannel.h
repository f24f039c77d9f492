#pragma once
// Hands messages from a second start of the program to the running window over a
// local socket in $XDG_RUNTIME_DIR that only this user can open. One message per
// connection: a 4-byte big-endian length, then UTF-8 text; the server answers one
// byte ('A' accepted, 'R' refused). The text is a file list (JSON), or the close request:
// a plain start asks the running window to close so that it can take its place.

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

class InstanceServer : public QObject
{
    Q_OBJECT
public:
    // Larger messages are refused: a file list of thousands of paths is far below it.
    static constexpr qint32 MaxMessageBytes = 4 * 1024 * 1024;

    explicit InstanceServer(QObject *parent = nullptr);
    ~InstanceServer() override;

    // Listens on socketPath(), replacing a socket left by a dead instance.
    bool listen(QString *error = nullptr);
    static QString socketPath();

signals:
    void messageReceived(const QString &text);
    void closeRequested();

private:
    void onNewConnection();
    void onReadyRead(QLocalSocket *socket);

    QLocalServer *m_server;
};

// Sends one message to the running instance; false when none answers or it refused.
bool SendToRunningInstance(const QString &text, int timeoutMs = 5000);
// Asks the running window to close (it saves and ends as if the user closed it); false
// when none answers.
bool AskRunningInstanceToClose(int timeoutMs = 5000);
