/*
 * Updates ffmpeg and ffprobe from a configured HTTPS server and reads the versions of local and
 * remote builds. FfmpegUpdater::install() drives the work: it requires a key, fetches the
 * checksum, downloads the archive, compares SHA-256, verifies the signature, unpacks with 7z,
 * test-runs both programs and only then replaces the installed pair. Network requests run libcurl
 * on a worker thread through perform(), which shares a Transfer with timers on the calling thread.
 * Failures travel back as Result values, while temporary files and staged copies are cleaned up by
 * objects that go out of scope.
 */
#include "ffmpegupdater.h"

#include "common/util/appstate.h"
#include "common/util/curlsupport.h"
#include "common/process/tooljob.h"
#include "common/settings/settingkeys.h"
#include "common/util/signaturekey.h"
#include "common/process/toolfiles.h"
#include "video/videotoolrun.h"

#include <QCoro/QCoroFuture>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>

namespace {

// Used twice in perform(): as the limit for connecting and as the time a transfer may stall before
// it is given up.
constexpr long kConnectTimeoutS = 30;
// Exclusive limit in characters: a build name of 29 passes, one of 30 is rejected.
constexpr int kLatestBuildLimit = 30;
constexpr qint64 kTextLimit = 64 * 1024;
constexpr int kClosingCheckMs = 100;
constexpr int kTickMs = 1000;
constexpr int kVersionLimitMs = 30000;
constexpr int kUnpackLimitMs = 600000;

// State shared by the curl callbacks on the worker thread and the timers on the calling thread.
// Either sink or text is set, and neither is owned here. The two atomics are touched by both
// threads during the transfer; tooLarge and errorText are read by perform() only after the worker
// has finished.
struct Transfer
{
    QIODevice *sink = nullptr;       // file download
    QByteArray *text = nullptr;      // small text
    std::atomic<bool> stop{false};
    std::atomic<qint64> received{0};
    bool tooLarge = false;
    char errorText[CURL_ERROR_SIZE] = {};
};

// Receives each block of the body from curl on the worker thread. Returning fewer bytes than were
// offered makes curl end the transfer with a write error, which is how an oversized text or a
// failed disk write stops the download.
std::size_t writeTransfer(char *data, std::size_t size, std::size_t count, void *target)
{
    auto *t = static_cast<Transfer *>(target);
    const std::size_t n = size * count;
    t->received += qint64(n);
    if (t->text) {
        // Tested before appending, so the buffer never grows past 65536 bytes; a reply of exactly
        // that size is still accepted.
        if (t->text->size() + qint64(n) > kTextLimit) {
            t->tooLarge = true;
            return 0;
        }
        t->text->append(data, qsizetype(n));
        return n;
    }
    return t->sink->write(data, qint64(n)) == qint64(n) ? n : 0;
}

// Curl calls this regularly during a transfer, also when no data arrives; a nonzero result aborts
// it. This is the point where a stop request from the calling thread takes effect.
int transferProgress(void *target, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *t = static_cast<Transfer *>(target);
    // Read here too: the event loop may have ended before its closing check ran.
    if (AppClosing())
        t->stop = true;
    return t->stop ? 1 : 0;
}

// One HTTPS GET, certificate and host name verified, run on a worker thread; the calling
// thread is not held up. Stops when the program closes. `transfer` lives until the end.
QCoro::Task<Result<>> perform(QString url, QString caFile, QString proxy, std::shared_ptr<Transfer> transfer,
                              std::function<void(qint64)> tick)
{
    EnsureCurlInitialized();
    CURL *curl = curl_easy_init();
    if (!curl)
        co_return fail(QStringLiteral("libcurl 无法初始化"));
    const QByteArray address = url.toUtf8();
    const QByteArray ca = caFile.toLocal8Bit();
    const QByteArray proxyText = proxy.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    // Both settings are needed: this one covers the first address, the next one the redirects, so
    // a redirect to plain http fails.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // Curl must not use signals for its timeouts because the transfer runs outside the main
    // thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Turns an HTTP status of 400 or above into a failure; otherwise the server's error page would
    // be stored as the requested file or text.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    // Together with the next option this ends a transfer that stays below 1 byte per second for 30
    // seconds. There is no limit on the total time, so a slow but moving download can finish.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kConnectTimeoutS);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    // An empty proxy is a direct connection, whatever the environment says.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxyText.constData());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Zorvik/" ZORVIK_VERSION);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &writeTransfer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &transferProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, transfer.get());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, transfer->errorText);

    // Both timers fire on the calling thread, whose event loop keeps running while this coroutine
    // waits for the worker. They are local and therefore end with the coroutine.
    QTimer closing;
    closing.setInterval(kClosingCheckMs);
    QObject::connect(&closing, &QTimer::timeout, [transfer] {
        if (VideoAppClosing())
            transfer->stop = true;
    });
    closing.start();
    QTimer ticks;
    ticks.setInterval(kTickMs);
    if (tick) {
        QObject::connect(&ticks, &QTimer::timeout, [transfer, tick] { tick(transfer->received); });
        ticks.start();
    }
    // The handle belongs to the worker until this await returns. Reading the status and cleaning
    // up must stay after it, as must any use of the address and option buffers' end of life.
    const CURLcode rc = co_await QtConcurrent::run([curl] { return curl_easy_perform(curl); });
    closing.stop();
    ticks.stop();
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (rc == CURLE_OK)
        co_return Result<>{};
    // Checked before the curl code is put into words, since a requested stop and an oversized
    // reply reach this point only as generic callback or write errors.
    if (transfer->stop)
        co_return fail(QStringLiteral("已取消"));
    if (transfer->tooLarge)
        co_return fail(QStringLiteral("回应过大: ") + url);
    // The TLS library's own words come second, after a reason the user can read.
    const QString detail = transfer->errorText[0] ? QString::fromLocal8Bit(transfer->errorText)
                                                  : QString::fromUtf8(curl_easy_strerror(rc));
    co_return fail(CurlFailureText(rc, status, detail, url));
}

// The output of `program` with `args` (time-limited); its outcome in `ended`.
QCoro::Task<ToolOutcome> runProgram(QString program, QStringList args, int timeLimitMs, QObject *owner)
{
    auto *job = new ToolJob(owner);
    job->setTimeLimit(timeLimitMs);
    job->setProgram(program, args);
    const ToolOutcome ended = co_await RunVideoTool(job);
    delete job;  // reached only while the job lives
    co_return ended;
}

// Files of an install that must not stay: removed when it goes out of scope, unless
// taken off the list.
struct StagedFiles
{
    QStringList paths;
    // Removing a path that no longer exists does no harm, but a path that has become an installed
    // program must have been taken off the list by then.
    ~StagedFiles()
    {
        for (const QString &path : paths)
            QFile::remove(path);
    }
};

// A new file beside `target` holding a copy of `source`, named so that it never clashes
// with a file of the user; empty when it cannot be made.
QString stageCopy(const QString &source, const QString &target, QString *error)
{
    const QFileInfo t(target);
    // The copy is made in the target's own folder so that the later rename stays within one file
    // system and can replace the target in one step. For a target "ffmpeg" the name looks like
    // ".ffmpeg-" plus six random characters.
    QTemporaryFile staged(t.absolutePath() + QStringLiteral("/.") + t.fileName() + QStringLiteral("-XXXXXX"));
    // The file has to outlive this object: on success the caller receives its name and becomes
    // responsible for removing it. The error paths below therefore remove it explicitly.
    staged.setAutoRemove(false);
    QFile in(source);
    if (!staged.open() || !in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("无法写入: ") + t.absolutePath();
        // The condition above also fails when only the source could not be opened, in which case
        // the staged file already exists.
        if (!staged.fileName().isEmpty())
            staged.remove();
        return {};
    }
    while (!in.atEnd()) {
        const QByteArray block = in.read(1 << 20);
        // An empty block before the end of the source means a read error, and a short write
        // usually a full disk; neither may leave a truncated program behind.
        if (block.isEmpty() || staged.write(block) != block.size()) {
            *error = QStringLiteral("无法写入: ") + staged.fileName();
            staged.remove();
            return {};
        }
    }
    staged.close();
    // A temporary file is created for its owner only, without execute rights, so the source's
    // permissions have to be carried over for the program to be runnable.
    staged.setPermissions(in.permissions());
    return staged.fileName();
}

// A second name for the file at `path` (a hard link, else a copy) so it can be put back.
QString keepAside(const QString &path, QString *error)
{
    const QFileInfo p(path);
    QTemporaryFile aside(p.absolutePath() + QStringLiteral("/.") + p.fileName() + QStringLiteral("-old-XXXXXX"));
    if (!aside.open()) {
        *error = QStringLiteral("无法写入: ") + p.absolutePath();
        return {};
    }
    // The temporary file only serves to find an unused name. It is removed again because a hard
    // link cannot be created over an existing file.
    const QString name = aside.fileName();
    aside.close();
    aside.remove();
    std::error_code ec;
    std::filesystem::create_hard_link(path.toStdString(), name.toStdString(), ec);
    // Some file systems have no hard links; a full copy then serves the same purpose.
    if (ec)
        std::filesystem::copy_file(path.toStdString(), name.toStdString(), ec);
    if (ec) {
        *error = QString::fromStdString(ec.message());
        QFile::remove(name);
        return {};
    }
    return name;
}

// Replaces an existing target. `reason` may be null when the caller has no use for the message, as
// in the rollback of installPair().
bool renameOver(const QString &from, const QString &to, QString *reason)
{
    std::error_code ec;
    std::filesystem::rename(from.toStdString(), to.toStdString(), ec);
    if (ec && reason)
        *reason = QString::fromStdString(ec.message());
    return !ec;
}

} // namespace

FfmpegUpdateSource FfmpegUpdateSource::fromSettings()
{
    return {setting::FfmpegBuildsHost.value(), setting::FfmpegVersionPath.value(),
            setting::FfmpegArchivePath.value(), setting::FfmpegChecksumPath.value(),
            setting::FfmpegUpdateCaFile.value(), setting::FfmpegUpdateKey.value()};
}

void FfmpegUpdateSource::store() const
{
    setting::FfmpegBuildsHost.set(host);
    setting::FfmpegVersionPath.set(versionPath);
    setting::FfmpegArchivePath.set(archivePath);
    setting::FfmpegChecksumPath.set(checksumPath);
    setting::FfmpegUpdateCaFile.set(caFile);
    setting::FfmpegUpdateKey.set(publicKey);
}

// Collects every problem found instead of stopping at the first, so they can be shown together. An
// empty server means updates are not set up, and then the other fields are not examined.
QStringList FfmpegUpdateSource::problems() const
{
    QStringList found;
    const QString server = host.trimmed();
    if (server.isEmpty())
        return found;
    const QUrl address(server);
    if (address.scheme() != u"https" || address.host().isEmpty())
        found << QStringLiteral("服务器须为 https://主机[:端口] 形式: ") + server;
    const QString ca = caFile.trimmed();
    if (!ca.isEmpty() && !QFileInfo(ca).isFile())
        found << QStringLiteral("CA 证书文件不存在: ") + ca;
    if (publicKey.trimmed().isEmpty()) {
        found << QStringLiteral("未填写发布公钥, 更新将被拒绝");
    } else if (const Result<SignatureKey> key = SignatureKey::fromText(publicKey); !key) {
        found << key.error();
    }
    return found;
}

QString FfmpegUpdateSource::url(const QString &path) const
{
    QString base = host.trimmed();
    while (base.endsWith(u'/'))
        base.chop(1);
    return path.startsWith(u'/') ? QString(base + path) : QString(base + u'/' + path);
}

QString FfmpegUpdateSource::signatureUrl() const
{
    return url(archivePath) + QStringLiteral(".sig");
}

// Uses only the first line, so "7.1\r\nnotes" gives "7.1". A line that is too long, such as one
// from an HTML page, gives an empty string.
QString LatestBuildFromText(const QString &text)
{
    const QString latest = text.trimmed().section(u'\n', 0, 0).trimmed();
    return latest.size() >= kLatestBuildLimit ? QString() : latest;
}

// Accepts the usual "digest, blanks, file name" form or a bare digest, but only at the start of
// the text. Exactly 64 hex digits must be followed by a blank or the end; 65 digits do not match.
// Lower case is needed because install() compares the result with the lower-case output of
// FileSha256Hex().
QString ChecksumFromText(const QString &text)
{
    static const QRegularExpression sum(QStringLiteral("^\\s*([0-9A-Fa-f]{64})(\\s|$)"));
    const QRegularExpressionMatch m = sum.match(text);
    return m.hasMatch() ? m.captured(1).toLower() : QString();
}

QString FfmpegVersionFromOutput(const QString &output)
{
    static const QRegularExpression git(QStringLiteral("version ([0-9\\-]*)\\-git"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression plain(QStringLiteral("version (\\S+)"), QRegularExpression::CaseInsensitiveOption);
    const QString text = output.trimmed();
    if (const QRegularExpressionMatch m = git.match(text); m.hasMatch())
        return m.captured(1).trimmed();
    if (const QRegularExpressionMatch m = plain.match(text); m.hasMatch())
        return m.captured(1).trimmed();
    return {};
}

// An empty result covers a missing program as well as output in which no version was found; the
// caller cannot tell them apart.
QCoro::Task<QString> LocalFfmpegVersion(QString ffmpeg, QObject *owner)
{
    if (!QFileInfo(ffmpeg).isFile())
        co_return QString();
    // Named: GCC 12 cannot keep a braced list alive across co_await.
    const QStringList args{QStringLiteral("-version")};
    const ToolOutcome ended = co_await runProgram(ffmpeg, args, kVersionLimitMs, owner);
    co_return FfmpegVersionFromOutput(ended.output());
}

// Hashes the file as a stream, so a large archive is not loaded whole. A read failure gives an
// empty string, which can never equal the 64-digit checksum install() expects, so it ends as a
// failed comparison.
QString FileSha256Hex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

void FfmpegUpdater::log(const QString &line) const
{
    if (onLine)
        onLine(line);
}

QCoro::Task<Result<QByteArray>> FfmpegUpdater::fetchText(QString url) const
{
    auto text = std::make_shared<QByteArray>();
    auto transfer = std::make_shared<Transfer>();
    // Only a plain pointer is stored in the transfer; the buffer is kept alive by `text`, which
    // remains in this coroutine until the request has ended.
    transfer->text = text.get();
    if (const Result<> got = co_await perform(url, source.caFile, proxy, transfer, {}); !got)
        co_return fail(got.error());
    co_return *text;
}

QCoro::Task<Result<>> FfmpegUpdater::download(QString url, QString path) const
{
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
        co_return fail(QStringLiteral("无法写入: ") + path);
    auto transfer = std::make_shared<Transfer>();
    transfer->sink = file.get();
    // The callback is copied into the progress function, which runs about once a second on the
    // calling thread. A count of 1572864 bytes is shown as "1.50 MB".
    const Result<> got = co_await perform(url, source.caFile, proxy, transfer, [sink = onLine](qint64 bytes) {
        if (sink)
            sink(QStringLiteral("已下载: ") + QString::number(double(bytes) / (1024 * 1024), 'f', 2)
                 + QStringLiteral(" MB"));
    });
    // Closing flushes buffered data to disk, which must happen before the caller reads the file by
    // name to hash it. It is done after a failure too.
    file->close();
    co_return got;
}

// Success with an empty string is possible: the server answered, but its text held no acceptable
// build name.
QCoro::Task<Result<QString>> FfmpegUpdater::latestBuild() const
{
    if (source.host.trimmed().isEmpty())
        co_return fail(QStringLiteral("未设置 ffmpeg 更新服务器"));
    const Result<QByteArray> text = co_await fetchText(source.url(source.versionPath));
    if (!text)
        co_return fail(text.error());
    co_return LatestBuildFromText(QString::fromUtf8(text.value()));
}

// Checks one unpacked program and then runs it, so the archive's signature must have been verified
// before this is called. The file type and ELF tests come first, so that nothing else gets
// started.
QCoro::Task<Result<>> FfmpegUpdater::checkProgram(QString path, QString name) const
{
    const QFileInfo info(path);
    // isFile() follows links, so a link to a program elsewhere has to be excluded separately.
    if (!info.isFile() || info.isSymLink())
        co_return fail(QStringLiteral("压缩包中没有 ") + name);
    if (!IsElf64File(path))
        co_return fail(name + QStringLiteral(" 不是本机可运行的 64 位程序"));
    // Sets rwxr-xr-x: without execute rights the test run below could not start, and stageCopy()
    // later carries the same permissions to the installed file.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    const QStringList args{QStringLiteral("-version")};
    const ToolOutcome ended = co_await runProgram(path, args, kVersionLimitMs, owner);
    const QString out = ended.output();
    // The exit code alone is not enough: the output must also begin with the expected name, so an
    // ffprobe stored under the name "ffmpeg" is refused.
    if (ended.exitCode != 0 || !out.startsWith(name + QStringLiteral(" version")))
        co_return fail(name + QStringLiteral(" -version 运行失败: ") + out.left(400));
    log(out.section(QStringLiteral("\r\n"), 0, 0));
    co_return Result<>{};
}

// Both failures, an unset key and one that cannot be read, name the setting so the user knows
// where to correct it.
Result<SignatureKey> FfmpegUpdater::signatureKey() const
{
    const QString where = QStringLiteral(" (设置项 ") + setting::FfmpegUpdateKey.name() + u')';
    if (source.publicKey.trimmed().isEmpty())
        return fail(QStringLiteral("未设置 ffmpeg 更新公钥") + where
                    + QStringLiteral(", 无法确认下载的 ffmpeg 出自可信的发布者, 不会更新."));
    Result<SignatureKey> key = SignatureKey::fromText(source.publicKey);
    if (!key)
        return fail(QStringLiteral("ffmpeg 更新") + key.error() + where);
    return key;
}

// Fetches the signature that lies beside the archive on the server and checks the downloaded file
// against it. The archive must be complete and closed, because it is read again by name.
QCoro::Task<Result<>> FfmpegUpdater::checkSignature(QString archive, SignatureKey key) const
{
    const QString url = source.signatureUrl();
    log(QStringLiteral("签名文件: ") + url);
    const Result<QByteArray> text = co_await fetchText(url);
    if (!text)
        co_return fail(QStringLiteral("无法取得签名文件: ") + text.error());
    const Result<QByteArray> signature = SignatureKey::signatureFromFile(text.value());
    if (!signature)
        co_return fail(signature.error() + QStringLiteral(": ") + url);
    if (Result<> checked = key.verifyFile(archive, signature.value()); !checked)
        co_return checked;
    log(QStringLiteral("签名校验通过"));
    co_return Result<>{};
}

// Installs exactly two programs as a pair; names[0] and names[1] are used by index. The slow,
// failure-prone copying is done for both before any target is touched, so an error there leaves
// the installation unchanged. Then come two renames, and if the second fails the first is undone.
// StagedFiles removes whatever hidden copies are still on its list at each return.
Result<> FfmpegUpdater::installPair(const QString &fromDir, const QStringList &names) const
{
    StagedFiles staged;
    QStringList targets, news;
    QString error;
    for (const QString &name : names) {
        targets << installDir + u'/' + name;
        const QString copy = stageCopy(fromDir + u'/' + name, targets.last(), &error);
        if (copy.isEmpty())
            return fail(QStringLiteral("无法安装 ") + name + QStringLiteral(": ") + error);
        staged.paths << copy;
        news << copy;
    }
    // The first program's old file stays reachable until the second is in place.
    QString aside;
    if (QFileInfo::exists(targets[0])) {
        aside = keepAside(targets[0], &error);
        if (aside.isEmpty())
            return fail(QStringLiteral("无法安装 ") + names[0] + QStringLiteral(": ") + error);
        // On the list at once, so the kept old file also disappears after a successful install.
        staged.paths << aside;
    }
    // rename(2) replaces each program in one step; a running one keeps its old file.
    QString reason;
    if (!renameOver(news[0], targets[0], &reason))
        return fail(QStringLiteral("无法安装 ") + names[0] + QStringLiteral(": ") + reason);
    // The copy now carries the target's name; the list must hold only files that are still to be
    // removed.
    staged.paths.removeAll(news[0]);
    if (!renameOver(news[1], targets[1], &reason)) {
        // An empty `aside` means there was no earlier program, so undoing the first rename means
        // deleting the new file.
        const bool putBack = aside.isEmpty() ? QFile::remove(targets[0]) : renameOver(aside, targets[0], nullptr);
        if (!putBack)
            return fail(names[0] + QStringLiteral(" 已更新, 但无法安装 ") + names[1] + QStringLiteral(": ") + reason);
        staged.paths.removeAll(aside);
        return fail(QStringLiteral("无法安装 ") + names[1] + QStringLiteral(": ") + reason + QStringLiteral(" (")
                    + names[0] + QStringLiteral(" 保持原样)"));
    }
    staged.paths.removeAll(news[1]);
    for (const QString &target : targets)
        log(QStringLiteral("已安装: ") + target);
    return {};
}

QCoro::Task<Result<>> FfmpegUpdater::install()
{
    if (source.host.trimmed().isEmpty())
        co_return fail(QStringLiteral("未设置 ffmpeg 更新服务器"));
    // No key, no update: nothing is fetched that could not be checked.
    const Result<SignatureKey> key = signatureKey();
    if (!key)
        co_return fail(key.error());
    // The small checksum file is fetched first, so a server without a usable one is noticed before
    // the large download starts.
    const QString sumUrl = source.url(source.checksumPath);
    log(QStringLiteral("校验文件: ") + sumUrl);
    const Result<QByteArray> sumText = co_await fetchText(sumUrl);
    if (!sumText)
        co_return fail(sumText.error());
    const QString expected = ChecksumFromText(QString::fromUtf8(sumText.value()));
    if (expected.isEmpty())
        co_return fail(QStringLiteral("校验文件中没有 SHA-256: ") + sumUrl);

    // A fresh name per run: an old archive never counts as this download.
    QTemporaryFile archive(workDir + QStringLiteral("/upffmpeg-XXXXXX.7z"));
    if (!archive.open())
        co_return fail(QStringLiteral("无法创建文件: ") + workDir);
    // Closed but kept as an object: download() reopens the file by name, and the object deletes it
    // when install() ends, whatever the outcome.
    archive.close();
    const QString archiveUrl = source.url(source.archivePath);
    log(QStringLiteral("正在下载: ") + archiveUrl);
    if (Result<> got = co_await download(archiveUrl, archive.fileName()); !got)
        co_return got;
    const QString actual = FileSha256Hex(archive.fileName());
    log(QStringLiteral("SHA-256: ") + actual);
    // Checksum and archive come from the same server, so this detects a damaged transfer; the
    // signature check that follows ties the archive to the configured key.
    if (actual != expected)
        co_return fail(QStringLiteral("SHA-256 校验失败: ") + actual + QStringLiteral(" / ") + expected);
    // Before anything of the archive is unpacked or run.
    if (Result<> verified = co_await checkSignature(archive.fileName(), key.value()); !verified)
        co_return verified;

    // The folder is deleted with this object, which must therefore live until installPair() has
    // copied the programs out of it.
    QTemporaryDir unpacked(workDir + QStringLiteral("/upffmpeg-XXXXXX"));
    if (!unpacked.isValid())
        co_return fail(QStringLiteral("无法创建文件夹: ") + workDir);
    log(QStringLiteral("ffmpeg 下载已经完成,正在解压操作..."));
    // The "e" command drops the folders stored in the archive and "-r" searches them, so
    // "build/bin/ffmpeg" arrives as "ffmpeg" directly in the temporary folder, where the checks
    // below look for it. "-y" answers prompts that would otherwise block the job.
    const QStringList unpack{QStringLiteral("e"), archive.fileName(), QStringLiteral("-o") + unpacked.path(),
                             QStringLiteral("-r"), QStringLiteral("-y"), QStringLiteral("ffmpeg"),
                             QStringLiteral("ffprobe")};
    const ToolOutcome ended = co_await runProgram(sevenZip, unpack, kUnpackLimitMs, owner);
    const QString output = ended.output();
    log(output);
    if (ended.systemCode != 0 || ended.exitCode != 0)
        co_return fail(QStringLiteral("7z 解压失败: ") + output);

    const QStringList names{QStringLiteral("ffmpeg"), QStringLiteral("ffprobe")};
    // Both programs must pass before either is installed; a faulty ffprobe thus leaves the present
    // ffmpeg in place as well.
    for (const QString &name : names) {
        if (Result<> checked = co_await checkProgram(unpacked.filePath(name), name); !checked)
            co_return checked;
    }
    co_return installPair(unpacked.path(), names);
}
