#pragma once
// Test helpers of the aria2 service tests: a canned HTTP server on loopback, aria2c
// processes started and stopped by pid (testprocesses.h), a port squatter.

#include "aria2/aria2client.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "support/loopbackaria2.h"
#include "support/testenv.h"
#include "support/testprocesses.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace aria2test {

// Raw HTTP/1.1 response with a Content-Length.
inline QByteArray httpResponse(int status, const QByteArray &body, bool keepAlive = false)
{
    QByteArray r = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: "
                   + QByteArray::number(body.size()) + "\r\n";
    if (!keepAlive)
        r += "Connection: close\r\n";
    return r + "\r\n" + body;
}

// Answers every request on 127.0.0.1 with what `answer` returns for its body, keeping
// connections open unless the answer says "Connection: close". Records request bodies
// and the number of connections accepted.
class CannedHttpServer
{
public:
    using Answer = std::function<QByteArray(const QByteArray &head, const QByteArray &body)>;

    explicit CannedHttpServer(Answer answer) : m_answer(std::move(answer))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(m_fd, 16) != 0)
            return;
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~CannedHttpServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }
    CannedHttpServer(const CannedHttpServer &) = delete;
    CannedHttpServer &operator=(const CannedHttpServer &) = delete;

    quint16 port() const { return m_port; }
    int connections() const { return m_connections; }
    // Ends every connection after its first answer, whatever the answer says.
    void closeAfterEachAnswer() { m_closeAlways = true; }
    QList<QByteArray> bodies() const
    {
        std::lock_guard lock(m_mutex);
        return m_bodies;
    }
    QList<QByteArray> heads() const
    {
        std::lock_guard lock(m_mutex);
        return m_heads;
    }

private:
    bool readable(int fd, int ms)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    }
    void run()
    {
        while (!m_stop) {
            if (!readable(m_fd, 50))
                continue;
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            ++m_connections;
            serve(c);
            ::close(c);
        }
    }
    void serve(int c)
    {
        QByteArray buf;
        while (!m_stop) {
            const int end = buf.indexOf("\r\n\r\n");
            if (end < 0) {
                if (!readMore(c, buf))
                    return;
                continue;
            }
            const QByteArray head = buf.left(end);
            qsizetype length = 0;
            for (const QByteArray &line : head.split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            while (buf.size() < end + 4 + length) {
                if (!readMore(c, buf))
                    return;
            }
            const QByteArray body = buf.mid(end + 4, length);
            buf.remove(0, end + 4 + length);
            {
                std::lock_guard lock(m_mutex);
                m_heads.append(head);
                m_bodies.append(body);
            }
            const QByteArray reply = m_answer(head, body);
            if (!reply.isEmpty() && ::send(c, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL) < 0)
                return;
            if (reply.isEmpty() || m_closeAlways || reply.contains("Connection: close"))
                return;
        }
    }
    bool readMore(int c, QByteArray &buf)
    {
        while (!m_stop) {
            if (!readable(c, 50))
                continue;
            char chunk[65536];
            const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buf.append(chunk, n);
            return true;
        }
        return false;
    }

    Answer m_answer;
    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_closeAlways{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    QList<QByteArray> m_bodies;
    QList<QByteArray> m_heads;
    std::thread m_thread;
};

// The process helpers, also under this namespace for the aria2 tests.
using testprocess::processAlive;
using testprocess::processesOf;
using testprocess::startDetached;
using testprocess::stopProcess;

// Waits until something accepts connections on 127.0.0.1:port.
inline bool waitForPort(quint16 port, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok)
            return true;
        QThread::msleep(20);
    }
    return false;
}

// Serves the files of `dir` on 127.0.0.1:port at `rate` bytes per second per request
// for `seconds` (tests/support/throttled_http.py). Returns the server once it accepts
// connections; null when it did not come up.
inline std::unique_ptr<QProcess> startThrottledServer(const QString &dir, quint16 port, qint64 rate, int seconds)
{
    auto server = std::make_unique<QProcess>();
    server->start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(ZORVIK_SOURCE_DIR "/tests/support/throttled_http.py"), dir, QString::number(port),
                   QString::number(rate), QString::number(seconds)});
    if (!server->waitForReadyRead(10000) || !waitForPort(port)) {
        server->kill();
        server->waitForFinished();
        return nullptr;
    }
    return server;
}

// Serves `bytes` of data as /file.bin from a fresh folder at `rate` bytes per second for a
// minute; sets *url to its address. Null when the server did not start.
inline std::unique_ptr<QProcess> serveThrottledFile(qint64 bytes, int rate, QString *url)
{
    const QString dir = testenv::freshDir("www");
    QFile f(dir + "/file.bin");
    if (!f.open(QIODevice::WriteOnly))
        return nullptr;
    f.write(QByteArray(int(bytes), 'z'));
    f.close();
    const quint16 port = testenv::freePort();
    *url = QStringLiteral("http://127.0.0.1:%1/file.bin").arg(port);
    return startThrottledServer(dir, port, rate, 60);
}

// Starts an aria2c on a free loopback port with the runtime's secret, downloading into
// `downDir` (also made the download folder setting), and points the runtime's live fields
// at it as if the program's own service ran. Returns its pid; 0 when it did not come up.
// With `asService`, aria2c treats files as the service's command line makes it.
inline qint64 attachLoopbackAria2(Runtime &rt, const QString &downDir, bool asService = false)
{
    setting::DownloadFolder.set(downDir);
    const quint16 port = testenv::freePort();
    const qint64 pid = startLoopbackAria2(rt.rpcSecret, port, downDir, {}, asService ? serviceFileOptions() : QStringList());
    if (pid == 0 || !waitForPort(port))
        return 0;
    rt.livePort = port;
    rt.livePid = quint32(pid);
    rt.IsRunning = true;
    return pid;
}

// A TCP socket on 127.0.0.1:port held for the life of the object: listening at once, or
// only bound until listen() (as another local user's socket could be).
class PortSquatter
{
public:
    explicit PortSquatter(quint16 port, bool listening = true)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && (!listening || listen());
    }
    ~PortSquatter() { ::close(m_fd); }
    PortSquatter(const PortSquatter &) = delete;
    PortSquatter &operator=(const PortSquatter &) = delete;
    bool ok() const { return m_ok; }
    bool listen() { return ::listen(m_fd, 4) == 0; }
    // Accepts and counts the connections that arrived so far.
    int acceptArrived()
    {
        int count = 0;
        for (int c; (c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++count)
            ::close(c);
        return count;
    }

private:
    int m_fd = -1;
    bool m_ok = false;
};

// A test with one aria2c of its own on loopback, attached to `rt` as its service.
class LoopbackAria2Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (installedProgram("aria2c").isEmpty())
            GTEST_SKIP() << "aria2c not installed";
        pid = attachLoopbackAria2(rt, testenv::freshDir(QStringLiteral("loopback-aria2")));
        ASSERT_NE(pid, 0) << "aria2c did not come up";
    }
    void TearDown() override { stopProcess(pid); }

    // Adds a link that fails at once (nothing listens there); returns its gid.
    QString addFailing()
    {
        Aria2Client z(rt);
        z.addUri(QStringLiteral("http://127.0.0.1:%1/none.bin").arg(testenv::freePort()), JsonNode::object(), 0);
        EXPECT_TRUE(z.ExecList()) << z.lastError().toText().toStdString();
        return z.results().toString();
    }

    Runtime rt;
    qint64 pid = 0;
};

} // namespace aria2test
