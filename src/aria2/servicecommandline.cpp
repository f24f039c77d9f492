/*
 * Assembles the options aria2c is started with and writes the conf file holding its RPC secret.
 * Build turns a ServiceLaunch into a ServiceCommandLine by passing each option through plain or
 * quoted, which append to the argument list and to the text together, so both keep one order. Its
 * random values come from the helpers above it, which draw on Qt's global generator. Around Build,
 * the starting code first asks SessionLoadable whether to set inputSession, and calls
 * WriteSecretConf before launching, since the command line names that file.
 */
#include "servicecommandline.h"

#include "common/util/atomicsave.h"
#include "common/util/fileutil.h"

#include <QRandomGenerator>

namespace {

int randomIn(int a, int b)
{
    // bounded(b) needs a positive bound, hence the 0 otherwise. For a = 10, b = 99 a draw of 95
    // gives 10 + 95 % 90 = 15; the remainder keeps the result within 10 to 99.
    const int r = b > 0 ? int(QRandomGenerator::global()->bounded(quint32(b))) : 0;
    return a + r % (b - a + 1);
}

QString word(int minLen, int maxLen)
{
    return RandomLetters(randomIn(minLen, maxLen));
}

} // namespace

QString RandomIntText(int a, int b)
{
    return QString::number(randomIn(a, b));
}

QString RandomLetters(int n)
{
    QString s;
    // A negative n reserves nothing, skips the loop and yields an empty string.
    s.reserve(qMax(n, 0));
    for (int i = 0; i < n; ++i)
        s.append(QChar(u'a' + int(QRandomGenerator::global()->bounded(26))));
    return s;
}

bool SessionLoadable(const QString &sessionPath)
{
    const qint64 size = FileSizeOf(sessionPath);
    // A negative size is refused, while an empty file passes; exactly MaxSessionBytes still
    // passes, one byte more does not.
    return size >= 0 && size <= MaxSessionBytes;
}

// The option comes as name=value without dashes. Its value must hold no blanks, because the text
// form gets no quotes here.
void ServiceCommandLine::plain(const QString &option)
{
    const QString arg = QStringLiteral("--") + option;
    m_args.append(arg);
    if (!m_text.isEmpty())
        m_text.append(u' ');
    m_text.append(arg);
}

void ServiceCommandLine::quoted(const QString &name, const QString &value)
{
    // The argument carries the bare value, as no shell strips quotes from a list element; only the
    // text gets them. A dir of "/a b" becomes --dir=/a b in the list and --dir="/a b" in the text.
    m_args.append(QStringLiteral("--") + name + u'=' + value);
    if (!m_text.isEmpty())
        m_text.append(u' ');
    m_text.append(QStringLiteral("--") + name + QStringLiteral("=\"") + value + u'"');
}

const QStringList &ServiceCommandLine::DrawnAtEachStart()
{
    // These are the options whose values Build draws at random, so a change to that set there
    // belongs here too.
    static const QStringList names{QStringLiteral("user-agent"), QStringLiteral("peer-agent"),
                                   QStringLiteral("peer-id-prefix")};
    return names;
}

ServiceCommandLine ServiceCommandLine::Build(const ServiceLaunch &launch)
{
    // A browser-like identity per start, drawn in this order.
    const QChar L(u'A' + int(QRandomGenerator::global()->bounded(26)));
    // Declarators are evaluated left to right, so the draws happen in the order written.
    const QString d1 = RandomIntText(1, 9), d2 = RandomIntText(10, 99), d3 = RandomIntText(1, 9),
                  d4 = RandomIntText(1, 99), w1 = word(4, 12), m1 = RandomIntText(1000, 99999),
                  m2 = RandomIntText(1000, 99999), w2 = word(4, 12), d5 = RandomIntText(1, 9),
                  w3 = word(7, 20), w4 = word(2, 12), d6 = RandomIntText(10, 99),
                  m3 = RandomIntText(1000, 99999), d7 = RandomIntText(100, 999), w5 = word(4, 12),
                  d8 = RandomIntText(1, 9), d9 = RandomIntText(10, 99), w6 = word(3, 12),
                  m4 = RandomIntText(1000, 9999);

    ServiceCommandLine c;
    c.quoted(QStringLiteral("dir"), launch.dir);
    c.plain(QStringLiteral("continue=true"));
    c.quoted(QStringLiteral("conf-path"), launch.confPath);
    c.plain(QStringLiteral("rpc-listen-port=") + QString::number(launch.port));
    for (const char *option :
         {"rpc-save-upload-metadata=true", "rpc-max-request-size=64M", "rpc-listen-all=false",
          "max-concurrent-downloads=30", "auto-save-interval=15", "save-session-interval=15",
          "max-download-result=10000", "file-allocation=none", "disk-cache=64M",
          launch.optimizeConcurrent ? "optimize-concurrent-downloads=true" : "optimize-concurrent-downloads=false",
          "seed-time=0", "seed-ratio=0.0", "save-not-found=true",
          "force-save=true", "bt-max-peers=300", "bt-request-peer-speed-limit=64M",
          "bt-remove-unselected-file=true", "bt-load-saved-metadata=true", "bt-save-metadata=true",
          "bt-seed-unverified=true", "log-level=warn", "auto-file-renaming=false", "allow-overwrite=true",
          "check-certificate=true"})
        c.plain(QString::fromLatin1(option));
    c.quoted(QStringLiteral("user-agent"),
             QStringLiteral("Mozilla/") + L + d1 + QStringLiteral(".0 (compatible; MSIE ") + d2
                 + QStringLiteral(".0; Windows NT ") + d3 + u'.' + d4
                 + QStringLiteral("; WOW64; Trident/5.0; ") + w1 + QStringLiteral("2; .NET CLR 2.0.") + m1
                 + QStringLiteral("; .NET CLR 3.5.30729; .NET CLR 3.0.") + m2 + QStringLiteral("; ") + w2
                 + QStringLiteral(" Center PC ") + d5 + QStringLiteral(".0; ") + w3
                 + QStringLiteral(".3; .NET4.0C; .NET4.0E) ") + w4 + QStringLiteral("Browser/") + d6
                 + QStringLiteral(".9.") + m3 + u'.' + d7);
    c.quoted(QStringLiteral("peer-agent"), L + w5 + u' ' + d8 + u'.' + d9);
    // The letter L is shared with both agents above. The prefix is 10 to 19 characters long (two
    // dashes, L, 3 to 12 letters, 4 digits), which stays below the 20 bytes of a BitTorrent peer
    // ID.
    c.quoted(QStringLiteral("peer-id-prefix"), u'-' + L + w6 + m4 + u'-');
    c.quoted(QStringLiteral("save-session"), launch.sessionPath);
    if (!launch.secure) {
        c.plain(QStringLiteral("rpc-secure=false"));
    } else {
        c.plain(QStringLiteral("rpc-secure=true"));
        c.quoted(QStringLiteral("rpc-certificate"), launch.certificate);
        c.quoted(QStringLiteral("rpc-private-key"), launch.privateKey);
    }
    // Reads back the same file that save-session writes, so downloads carry over from one run to
    // the next.
    if (launch.inputSession)
        c.quoted(QStringLiteral("input-file"), launch.sessionPath);
    return c;
}

Result<> WriteSecretConf(const QString &path, const QString &secret)
{
    const QByteArray content = "rpc-secret=" + secret.toUtf8() + '\n';
    // Private from the first byte on: the secret is never readable by others.
    const Result<> saved = saveFileAtomically(path, content, FileAccess::Private);
    if (!saved.ok())
        return fail(QStringLiteral("ConfPath:") + path + QStringLiteral(", ") + saved.error());
    return {};
}
