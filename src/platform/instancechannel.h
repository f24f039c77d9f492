#pragma once
// Hands messages from a second start of the program to the running window over a
// local socket in $XDG_RUNTIME_DIR that only this user can open. One message per
// connection: a 4-byte big-endian length, then UTF-8 text. The text is a file list
// (JSON), or the close request: a plain start asks the running window to close so that
// it can take its place.
//
// The server answers once the window has done what it does with the message (for a
// file list: kept it where a crash cannot lose it): one byte, 'A' (taken whole), 'R'
// (refused, whole or in part) or 'B' (busy: nothing was read, send it again later),
// then a report: a 4-byte big-endian count of the items of a file list taken (from its
// start), a 4-byte big-endian length and a UTF-8 reason. A sender that reads only the
// byte (an older build) still sees whether all was taken; a server of an older build
// sends only the byte, and sent 'A' on receipt.
//
// A flood from this user's own processes must not grow the window: at most
// MaxOpenConnections are served at once and all unfinished messages together hold at
// most MaxHeldBytes (beyond either, a connection is answered 'B' and closed); a
// connection that sends nothing for IdleTimeoutMs, or has not finished its message
// after MessageTimeoutMs, is closed unanswered.

#include "base/result.h"

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;

// What the running window did with a message.
struct InstanceAnswer
{
    enum class Outcome {
        NoAnswer,     // no window reached, or the message could not be sent whole
        Busy,         // the window read nothing: send again
        Unconfirmed,  // sent whole, but no answer came (the window ended or hangs)
        Taken,
        Refused,
    };
    Outcome outcome = Outcome::NoAnswer;
    // Of a file list: how many items, from its start, the window kept; -1 when not said
    // (an older window).
    int taken = -1;
    // Why (part of) the message was refused; may be empty.
    QString reason;

    bool wasTaken() const { return outcome == Outcome::Taken; }
    static InstanceAnswer takenWhole(int items) { return {Outcome::Taken, items, {}}; }
    static InstanceAnswer refused(int taken, const QString &why) { return {Outcome::Refused, taken, why}; }
};

class InstanceServer : public QObject
{
    Q_OBJECT
public:
    // Larger messages are refused: a file list of thousands of paths is far below it.
    static constexpr qint32 MaxMessageBytes = 4 * 1024 * 1024;
    static constexpr int MaxOpenConnections = 8;
    static constexpr qint64 MaxHeldBytes = 2 * qint64(MaxMessageBytes);
    static constexpr int IdleTimeoutMs = 2000;
    static constexpr int MessageTimeoutMs = 10000;

    // Decides on a message (not the close request) before it is answered; it must not
    // wait for the user. Without one, every message is refused.
    using MessageHandler = std::function<InstanceAnswer(const QString &text)>;

    explicit InstanceServer(QObject *parent = nullptr);
    ~InstanceServer() override;

    void setMessageHandler(MessageHandler handler) { m_handler = std::move(handler); }
    // Listens on socketPath(), replacing a socket left by a dead instance.
    Result<> listen();
    static QString socketPath();

    // Connections being served now, and the bytes their unfinished messages hold.
    int openConnections() const { return m_open; }
    qint64 heldBytes() const { return m_held; }

signals:
    void closeRequested();

private:
    struct Connection;
    void onNewConnection();
    void serve(QLocalSocket *socket);
    void readFrom(QLocalSocket *socket, Connection &c);
    void reply(QLocalSocket *socket, Connection &c, char code, const InstanceAnswer &answer);
    void drop(QLocalSocket *socket, Connection &c);
    void release(Connection &c);

    QLocalServer *m_server;
    MessageHandler m_handler;
    int m_open = 0;
    qint64 m_held = 0;
};

// Sends one message to the running instance and waits up to `timeoutMs` for each step
// (connecting, sending, the answer).
InstanceAnswer DeliverToRunningInstance(const QString &text, int timeoutMs = 5000);
// The same; true when the message was taken whole.
bool SendToRunningInstance(const QString &text, int timeoutMs = 5000);
// Asks the running window to close (it saves and ends as if the user closed it); false
// when none answers.
bool AskRunningInstanceToClose(int timeoutMs = 5000);
