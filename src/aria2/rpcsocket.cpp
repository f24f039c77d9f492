/*
 * Sends one JSON-RPC request at a time over a kept WebSocket and blocks until the answer with its
 * id arrives. A call first gets a connection, reused or new, then notes the id, sends the text and
 * runs a local event loop. The socket's signal handlers run inside that loop, leave the answer or
 * the failure reason in members and quit the loop through m_loop. A failed connection or call
 * closes the socket and starts a pause in which further calls fail at once.
 */
#include "rpcsocket.h"

#include "aria2/servicewebsocket.h"

#include <QEventLoop>
#include <QSslError>
#include <QTimer>
#include <QWebSocket>

RpcSocket::RpcSocket() = default;

RpcSocket::~RpcSocket()
{
    close();
}

bool RpcSocket::isConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void RpcSocket::close()
{
    if (!m_socket)
        return;
    // Signals are cut first, as abort() could otherwise run the disconnected handler and write a
    // reason into m_problem during a deliberate close.
    m_socket->disconnect();
    m_socket->abort();
    m_socket.reset();
}

// The client's own wait for its answer, on the worker thread that owns the socket (the
// refresh loop's), never on the UI thread: that worker runs no event loop of its own and
// makes one call at a time, so a local loop that serves only this socket's and the
// limit's events is its whole event handling while a call is out.
bool RpcSocket::waitUntil(const std::function<bool()> &done, int ms)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(ms);
    m_loop = &loop;
    // A quit only means that something happened, so the condition is tested again and the loop
    // re-entered while time is left.
    while (!done() && limit.isActive())
        loop.exec();
    m_loop = nullptr;
    return done();
}

Result<> RpcSocket::connect(quint16 port, const QString &host)
{
    if (isConnected() && port == m_port && host == m_host)
        return {};
    close();
    // The pause also holds for another port or host. With RetryMs at 5000, a call 4999 ms after a
    // failure is refused and one at 5000 ms tries again; m_problem still holds the reason.
    if (m_sinceFailure.isValid() && m_sinceFailure.elapsed() < RetryMs)
        return fail(ErrorCode::Unreachable, QStringLiteral("WebSocket: the last connection failed: ") + m_problem);
    m_port = port;
    m_host = host;
    m_problem.clear();
    if (connectionCheck && !connectionCheck()) {
        m_problem = QStringLiteral("127.0.0.1:") + QString::number(port)
                    + QStringLiteral(" is not served by the aria2c service; nothing was sent");
        m_sinceFailure.start();
        return fail(ErrorCode::Unreachable, m_problem);
    }

    m_socket = std::make_unique<QWebSocket>(QString(), QWebSocketProtocol::VersionLatest);
    QWebSocket *socket = m_socket.get();
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                     [this](const QString &text) { onMessage(text); });
    const auto wake = [this] {
        if (m_loop)
            m_loop->quit();
    };
    QObject::connect(socket, &QWebSocket::connected, socket, wake);
    // Keeps a reason already noted, such as a certificate error, which says more than the error
    // text of the drop that follows.
    QObject::connect(socket, &QWebSocket::disconnected, socket, [this, socket, wake] {
        if (m_problem.isEmpty())
            m_problem = socket->errorString();
        wake();
    });
    QObject::connect(socket, &QWebSocket::sslErrors, socket, [this](const QList<QSslError> &errors) {
        QStringList texts;
        for (const QSslError &e : errors)
            texts << e.errorString();
        m_problem = texts.join(QStringLiteral("; "));
    });

    // Waiting for either end state lets a refused connection fail at once instead of using up the
    // 5000 ms.
    if (const Result<> opened = OpenServiceWebSocket(*socket, port, host); !opened) {
        m_problem = opened.error();
    } else if (waitUntil([socket] { return socket->state() == QAbstractSocket::ConnectedState
                                           || socket->state() == QAbstractSocket::UnconnectedState; },
                         ConnectTimeoutMs)
               && isConnected()) {
        m_sinceFailure.invalidate();
        return {};
    }
    if (m_problem.isEmpty())
        m_problem = socket->errorString().isEmpty() ? QStringLiteral("time-out") : socket->errorString();
    close();
    m_sinceFailure.start();
    return fail(ErrorCode::Unreachable, QStringLiteral("WebSocket: ") + m_problem);
}

void RpcSocket::onMessage(const QString &text)
{
    if (m_waitingFor.isEmpty() || m_answered)
        return;
    JsonNode message;
    // Notifications carry no id; answers to calls given up on carry an older one.
    if (!message.parse(text) || !message.isObject() || message.text("id") != m_waitingFor)
        return;
    m_answer = std::move(message);
    m_answered = true;
    if (m_loop)
        m_loop->quit();
}

Result<JsonNode> RpcSocket::call(quint16 port, const QString &host, const QByteArray &body, const QString &id)
{
    if (Result<> connected = connect(port, host); !connected)
        return connected.failure();
    // Set before sending, since onMessage drops everything while no id is awaited.
    m_waitingFor = id;
    m_answered = false;
    m_answer = JsonNode();
    m_problem.clear();
    QWebSocket *socket = m_socket.get();
    const qint64 sent = socket->sendTextMessage(QString::fromUtf8(body));
    const bool answered =
        sent > 0 && waitUntil([this, socket] { return m_answered || socket->state() != QAbstractSocket::ConnectedState; },
                              AnswerTimeoutMs)
        && m_answered;
    m_waitingFor.clear();
    if (answered) {
        JsonNode answer = std::move(m_answer);
        m_answer = JsonNode();
        return answer;
    }
    // Worked out before close(), after which isConnected() is false and a time-out would look like
    // a drop.
    const bool late = m_problem.isEmpty() && isConnected();
    const QString why = QStringLiteral("WebSocket: ")
                        + (m_problem.isEmpty() ? (late ? QStringLiteral("no answer in time") : socket->errorString())
                                               : m_problem);
    // An answer that comes after all must not be taken for the next call's.
    close();
    // A call that fails after connecting starts the same pause as a failed connection.
    m_sinceFailure.start();
    return fail(late ? ErrorCode::TimedOut : ErrorCode::Unreachable, why);
}
