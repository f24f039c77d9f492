/*
 * Builds the plain-text status panel for the aria2 service in one of three forms: stopped, running
 * but unanswered, or running with aria2's answers. The blocking and the coroutine entry point take
 * the same path: runtime state and settings are first copied into a Facts, then IsRunning picks
 * the form, and for a running service the outcome of getVersion and getSessionInfo decides between
 * the other two. Each form collects its text in a Lines and must leave through finish, which adds
 * the footer and masks the secret over the whole text.
 */
#include "servicestatustext.h"

#include "aria2/aria2client.h"
#include "aria2/aria2requests.h"
#include "aria2/aria2service.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "common/util/textutil.h"
#include "common/process/toolfiles.h"

#include <QFileInfo>

#include <exception>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// Collects lines, each ended by CR LF.
class Lines
{
public:
    Lines &operator<<(const QString &line)
    {
        // + binds tighter than <<, so callers can join the pieces of a line with + and still
        // append it as one; an empty QString gives a blank line.
        m_text += line + kCrLf;
        return *this;
    }
    // A block of text of its own lines (the output of aria2c --version), trailing
    // blank lines dropped.
    void block(const QString &text)
    {
        QString lines = text;
        // Reduced to bare LF first: joining with CR LF below would otherwise turn an existing CR
        // LF into CR CR LF. "a\r\nb\r\n\n" becomes "a\nb" after the trim and is stored as
        // "a\r\nb\r\n".
        lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        while (lines.endsWith(u'\n'))
            lines.chop(1);
        // Empty or all-newline text adds nothing, not even a blank line.
        if (!lines.isEmpty())
            *this << lines.split(u'\n').join(kCrLf);
    }
    QString text() const { return m_text; }

private:
    QString m_text;
};

QString secureLine(const ServiceStatusText::Facts &facts)
{
    const QString host = facts.vhost.isEmpty() ? QStringLiteral("127.0.0.1") : facts.vhost;
    return QStringLiteral("WebSocket: wss://token:") + ServiceStatusText::MaskSecret(facts.secret)
           + QStringLiteral("@:") + host + u':' + QString::number(facts.port) + QStringLiteral("/jsonrpc");
}

QString documentationLine(const ServiceStatusText::Facts &facts)
{
    return QStringLiteral("Documentation: ") + facts.manualUrl;
}

// The closing lines of every panel, and the last guard: no text that reached the panel
// (an error object, the caption) shows the secret in the clear.
QString finish(Lines &lines, const ServiceStatusText::Facts &facts)
{
    lines << QString() << QStringLiteral("软件更新时间: ") + QLatin1String(Aria2Service::BuildStamp) + u' '
                              + facts.lastShutdown;
    // Taken only after the last line is in, since the replacement below reaches just what is
    // already collected.
    QString text = lines.text();
    if (!facts.secret.isEmpty())
        text.replace(facts.secret, ServiceStatusText::MaskSecret(facts.secret));
    return text;
}

} // namespace

QString ServiceStatusText::MaskSecret(const QString &secret)
{
    if (secret.isEmpty())
        return {};
    // Four leading characters would give away half or more of a secret this short, so it is hidden
    // whole: "abcdefgh" gives "****", "abcdefghi" gives "abcd****". The star count is fixed and
    // does not show the length.
    if (secret.size() <= 8)
        return QStringLiteral("****");
    return secret.left(4) + QStringLiteral("****");
}

QString ServiceStatusText::running(const Facts &facts, const JsonNode &answers)
{
    const QString port = QString::number(facts.port);
    const QString secret = MaskSecret(facts.secret);
    Lines lines;
    lines << QStringLiteral("WebSocket: ws://token:") + secret + QStringLiteral("@127.0.0.1:") + port
                 + QStringLiteral("/jsonrpc");
    if (facts.secure)
        lines << secureLine(facts);
    lines << facts.caption << QString();
    // Answers are looked up by method name, then member.
    lines << QStringLiteral("SessionId:") + answers.text("aria2.getSessionInfo/sessionId").toUpper();
    lines << QStringLiteral("ZorvikExe:") + facts.exePath;
    lines << QStringLiteral("Aria2Pid:") + QString::number(facts.pid) + QStringLiteral(", Aria2Port:") + port
                 + QStringLiteral(", ZorvikPid:") + QString::number(facts.appPid);
    lines << QStringLiteral("Secret/Token: ") + secret;
    lines << QStringLiteral("Aria2Version:") + answers.text("aria2.getVersion/version") + QStringLiteral(" x64:")
                 + BoolText(facts.exe64) + QStringLiteral(" Unix:") + QString::number(facts.exeModified);
    lines << QString() << QStringLiteral("支持协议:");
    // If the answer has no feature list, the heading above stays with nothing under it.
    if (const JsonNode *features = answers.path("aria2.getVersion/enabledFeatures")) {
        for (int i = 0; i < features->size(); ++i)
            lines << QStringLiteral("  ") + features->at(i).toString();
    }
    lines << QString();
    lines.block(facts.versionData);
    lines << documentationLine(facts);
    return finish(lines, facts);
}

QString ServiceStatusText::unanswered(const Facts &facts, const JsonNode &error)
{
    Lines lines;
    lines << error.toText();
    lines << documentationLine(facts);
    return finish(lines, facts);
}

QString ServiceStatusText::stopped(const Facts &facts)
{
    Lines lines;
    lines << QStringLiteral("RPC-Uri: ws://token:") + MaskSecret(facts.secret) + QStringLiteral("@127.0.0.1:")
                 + QString::number(facts.port) + QStringLiteral("/jsonrpc");
    lines << facts.caption;
    lines << QStringLiteral("ProcessExe:") + facts.exePath;
    if (facts.secure)
        lines << secureLine(facts);
    lines << QString();
    // newPort is the port a next start would get, while the RPC-Uri line above shows facts.port.
    // The caller must fill newPort, as gather leaves it alone.
    lines << QStringLiteral("AriacPid:") + QString::number(facts.pid) + QStringLiteral(", AriacPort:")
                 + QString::number(facts.newPort);
    lines << QStringLiteral("Aria2Version:") + facts.version + QStringLiteral(" x64:") + BoolText(facts.exe64);
    lines << QStringLiteral("ProcessToken:") + MaskSecret(facts.secret);
    lines << QString();
    lines.block(facts.versionData);
    lines << documentationLine(facts);
    return finish(lines, facts);
}

ServiceStatusText::Facts ServiceStatusText::gather(Runtime &runtime, const QString &caption)
{
    Facts facts;
    facts.secret = runtime.rpcSecret;
    facts.port = runtime.livePort;
    facts.pid = runtime.livePid;
    facts.caption = caption;
    // ExecExe may throw; catching it here lets the panel still be built.
    try {
        facts.exePath = runtime.ExecExe();
    } catch (const std::exception &) {
        // No aria2c to copy: the panel names where it belongs.
        facts.exePath = runtime.BaseDir + QStringLiteral("/aria2c");
    }
    const QFileInfo exe(facts.exePath);
    facts.exe64 = IsElf64File(facts.exePath);
    // Seconds since the epoch, or 0 when there is no such file.
    facts.exeModified = exe.exists() ? exe.lastModified().toSecsSinceEpoch() : 0;
    facts.appPid = setting::WindowPid.value();
    facts.secure = setting::RpcSecure.value();
    facts.vhost = setting::RpcVirtualHost.value();
    facts.version = runtime.Version;
    facts.versionData = runtime.VersionData;
    facts.manualUrl = setting::Aria2ManualUrl.value();
    facts.lastShutdown = setting::LastShutdownTime.value();
    return facts;
}

QString ServiceStatusText::compose(Runtime &runtime, const QString &caption)
{
    Facts facts = gather(runtime, caption);
    if (!runtime.IsRunning) {
        facts.newPort = Aria2Service(runtime).nextPort();
        return stopped(facts);
    }
    Aria2Client z(runtime);
    z.getVersion();
    z.getSessionInfo();
    const bool answered = z.Exec();
    // Called on success and failure alike, before either return.
    KeepRpcFailure(z);
    if (!answered)
        return unanswered(facts, z.lastError());
    return running(facts, z.results());
}

// The caption is taken by value so that it lives in the coroutine's frame; requests and runtime
// are references and must outlive the co_await.
QCoro::Task<QString> ServiceStatusText::composeAsync(Aria2Requests &requests, Runtime &runtime, QString caption)
{
    // Copied before the co_await: the panel shows the state from when the request was made, even
    // if runtime changes while waiting.
    const Facts facts = gather(runtime, caption);
    if (!runtime.IsRunning) {
        // facts is const, so the port goes into a copy.
        Facts withPort = facts;
        withPort.newPort = Aria2Service(runtime).nextPort();
        co_return stopped(withPort);
    }
    Aria2Client z(runtime);
    z.getVersion();
    z.getSessionInfo();
    const Aria2Reply reply = co_await requests.exec(z);
    KeepRpcFailure(reply);
    if (!reply.ok)
        co_return unanswered(facts, reply.error);
    co_return running(facts, reply.results);
}
