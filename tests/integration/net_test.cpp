// HttpGetText and IsPortOpen against servers on 127.0.0.1.
#include "common/util/netutil.h"

#include "support/testenv.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A one-thread HTTP server with canned responses per path, on 127.0.0.1.
class CannedHttpServer
{
public:
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then reads
    // back, so parallel runs don't collide. The thread starts last, when the socket and port are
    // set; the routes aren't changed afterwards, so they need no lock.
    explicit CannedHttpServer(std::map<std::string, std::string> routes) : m_routes(std::move(routes))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(m_fd, 8);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // On Linux, shutdown wakes the thread blocked in accept, which then fails and ends serve. The
    // descriptor is closed after the join, so its number can't be reused while the thread still
    // works with it.
    ~CannedHttpServer()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    QString url(const char *path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(QLatin1String(path)); }
    int port() const { return m_port; }

private:
    // Serves one connection at a time: read the request head, send one answer, close. Further
    // clients wait in the listen queue.
    void serve()
    {
        for (;;) {
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return;
            std::string request;
            char buf[2048];
            // The blank line ends the request head, and it may arrive in several pieces. A client
            // that hangs up early or fails ends the loop with whatever has come so far.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                request.append(buf, static_cast<size_t>(n));
            }
            // The path lies between the first two spaces: in "GET /gbk HTTP/1.1" start is 4 and
            // the path is /gbk.
            const size_t start = request.find(' ') + 1;
            const std::string path = request.substr(start, request.find(' ', start) - start);
            const auto it = m_routes.find(path);
            // Unknown paths get a 404 with a body, so a client that ignores the status would
            // return its text. MSG_NOSIGNAL turns a client that has gone into a send error instead
            // of a SIGPIPE that would end the test program.
            const std::string response = it != m_routes.end()
                ? it->second
                : std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
            ::send(c, response.data(), response.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }

    std::map<std::string, std::string> m_routes;
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
};

std::string ok(const std::string &contentType, const std::string &body)
{
    // Content-Length counts bytes, not characters: the four characters of kGbk give 8, those of
    // kUtf8 give 12. An empty contentType leaves the header out altogether.
    std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    if (!contentType.empty())
        head += "Content-Type: " + contentType + "\r\n";
    return head + "\r\n" + body;
}

const std::string kGbk = "\xd6\xd0\xce\xc4\xb2\xe2\xca\xd4";  // 中文测试
const std::string kUtf8 = "\xe4\xb8\xad\xe6\x96\x87\xe6\xb5\x8b\xe8\xaf\x95";

} // namespace

TEST(HttpGetText, CharsetRule)
{
    // The same text is served as GBK and as UTF-8, with the charset bare, quoted or absent.
    // Without one, UTF-8 is expected. /moved points to /utf8 by a relative address, so the
    // redirect must be both resolved and followed.
    CannedHttpServer server({
        {"/gbk", ok("text/plain; charset=GBK", kGbk)},
        {"/quoted", ok("text/plain; charset=\"gb2312\"", kGbk)},
        {"/utf8", ok("text/plain; charset=utf-8", kUtf8)},
        {"/none", ok("text/plain", kUtf8)},
        {"/notype", ok("", "udp://tracker:1337/announce,udp://b:80/announce")},
        {"/moved", "HTTP/1.1 302 Found\r\nLocation: /utf8\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
    });
    const struct
    {
        const char *path;
        const char16_t *text;
    } cases[] = {
        {"/gbk", u"中文测试"},
        {"/quoted", u"中文测试"},
        {"/utf8", u"中文测试"},
        {"/none", u"中文测试"},
        {"/notype", u"udp://tracker:1337/announce,udp://b:80/announce"},
        {"/moved", u"中文测试"},
        {"/missing", u""},  // an error page is not the text asked for
    };
    for (const auto &c : cases)
        EXPECT_EQ(HttpGetText(server.url(c.path)), QString::fromUtf16(c.text)) << c.path;
}

TEST(HttpGetText, FailuresGiveEmptyText)
{
    const quint16 port = testenv::freePort();
    // Covers a refused connection, a malformed address, an empty one and a scheme that isn't HTTP.
    // The file address must give nothing even where that file exists.
    const QString cases[] = {
        QStringLiteral("http://127.0.0.1:%1/x").arg(port),
        QStringLiteral("not a url"),
        QString(),
        QStringLiteral("file:///etc/hostname"),
    };
    for (const QString &url : cases)
        EXPECT_EQ(HttpGetText(url), QString()) << url.toStdString();
}

TEST(IsPortOpen, ListenerAndFreePort)
{
    // The kernel completes connections to a listening socket by itself, so the probe succeeds
    // although no event loop runs here to accept them.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    EXPECT_TRUE(IsPortOpen(listener.serverPort()));

    const quint16 free = testenv::freePort();
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(IsPortOpen(free));
    // A closed local port is refused at once, so the call must not sit out a long timeout.
    EXPECT_LT(t.elapsed(), 3000);

    // Values outside 1 to 65535 must be rejected as they are; cut down to 16 bits, 65536 would
    // turn into 0 and -1 into 65535.
    for (const int bad : {0, -1, 65536})
        EXPECT_FALSE(IsPortOpen(bad)) << bad;
}
