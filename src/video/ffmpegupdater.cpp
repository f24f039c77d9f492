#include "video/ffmpegupdater.h"

#include "common/appstate.h"
#include "common/curlsupport.h"
#include "common/processrunner.h"
#include "common/settingkeys.h"
#include "common/toolfiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

constexpr long kConnectTimeoutS = 30;
constexpr int kLatestBuildLimit = 30;
constexpr qint64 kTextLimit = 64 * 1024;

struct Transfer
{
    QIODevice *sink = nullptr;       // file download
    QByteArray *text = nullptr;      // small text
    std::atomic<bool> stop{false};
    std::atomic<qint64> received{0};
    bool tooLarge = false;
};

std::size_t writeTransfer(char *data, std::size_t size, std::size_t count, void *target)
{
    auto *t = static_cast<Transfer *>(target);
    const std::size_t n = size * count;
    t->received += qint64(n);
    if (t->text) {
        if (t->text->size() + qint64(n) > kTextLimit) {
            t->tooLarge = true;
            return 0;
        }
        t->text->append(data, qsizetype(n));
        return n;
    }
    return t->sink->write(data, qint64(n)) == qint64(n) ? n : 0;
}

int transferProgress(void *target, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer *>(target)->stop ? 1 : 0;
}

// One HTTPS GET, certificate and host name verified, run on a worker thread while the
// calling thread keeps its events serviced. Stops when the program closes.
Result<> perform(const QString &url, const QString &caFile, const QString &proxy, Transfer &transfer,
                 const std::function<void(qint64)> &tick)
{
    EnsureCurlInitialized();
    CURL *curl = curl_easy_init();
    if (!curl)
        return fail(QStringLiteral("libcurl 无法初始化"));
    const QByteArray address = url.toUtf8();
    const QByteArray ca = caFile.toLocal8Bit();
    const QByteArray proxyText = proxy.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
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
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &transferProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

    std::atomic<bool> done{false};
    CURLcode rc = CURLE_OK;
    std::thread worker([&] {
        rc = curl_easy_perform(curl);
        done = true;
    });
    auto lastTick = std::chrono::steady_clock::now();
    while (!done) {
        if (AppClosing() || QCoreApplication::closingDown())
            transfer.stop = true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto now = std::chrono::steady_clock::now();
        if (tick && now - lastTick >= std::chrono::seconds(1)) {
            lastTick = now;
            tick(transfer.received);
        }
    }
    worker.join();
    curl_easy_cleanup(curl);
    if (rc == CURLE_OK)
        return {};
    if (transfer.stop)
        return fail(QStringLiteral("已取消"));
    if (transfer.tooLarge)
        return fail(QStringLiteral("回应过大: ") + url);
    const QString reason = errorText[0] ? QString::fromLocal8Bit(errorText) : QString::fromUtf8(curl_easy_strerror(rc));
    return fail(reason + QStringLiteral(": ") + url);
}

} // namespace

FfmpegUpdateSource FfmpegUpdateSource::fromSettings()
{
    return {setting::FfmpegBuildsHost.value(), setting::FfmpegVersionPath.value(),
            setting::FfmpegArchivePath.value(), setting::FfmpegChecksumPath.value(),
            setting::FfmpegUpdateCaFile.value()};
}

QString FfmpegUpdateSource::url(const QString &path) const
{
    QString base = host.trimmed();
    while (base.endsWith(u'/'))
        base.chop(1);
    return path.startsWith(u'/') ? QString(base + path) : QString(base + u'/' + path);
}

QString LatestBuildFromText(const QString &text)
{
    const QString latest = text.trimmed().section(u'\n', 0, 0).trimmed();
    return latest.size() >= kLatestBuildLimit ? QString() : latest;
}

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

QString LocalFfmpegVersion(const QString &ffmpeg)
{
    if (!QFileInfo(ffmpeg).isFile())
        return {};
    ProcessRunner runner;
    runner.Timeout = 30000;
    runner.ExecArgs(ffmpeg, {QStringLiteral("-version")});
    return FfmpegVersionFromOutput(runner.ExecData());
}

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

Result<QByteArray> FfmpegUpdater::fetchText(const QString &url) const
{
    QByteArray text;
    Transfer transfer;
    transfer.text = &text;
    if (const Result<> got = perform(url, source.caFile, proxy, transfer, {}); !got)
        return fail(got.error());
    return text;
}

Result<> FfmpegUpdater::download(const QString &url, const QString &path) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("无法写入: ") + path);
    Transfer transfer;
    transfer.sink = &file;
    const Result<> got = perform(url, source.caFile, proxy, transfer, [this](qint64 bytes) {
        log(QStringLiteral("已下载: ") + QString::number(double(bytes) / (1024 * 1024), 'f', 2) + QStringLiteral(" MB"));
    });
    file.close();
    return got;
}

QString FfmpegUpdater::latestBuild(QString *error) const
{
    if (source.host.trimmed().isEmpty()) {
        if (error)
            *error = QStringLiteral("未设置 ffmpeg 更新服务器");
        return {};
    }
    const Result<QByteArray> text = fetchText(source.url(source.versionPath));
    if (!text) {
        if (error)
            *error = text.error();
        return {};
    }
    return LatestBuildFromText(QString::fromUtf8(text.value()));
}

Result<> FfmpegUpdater::checkProgram(const QString &path, const QString &name) const
{
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink())
        return fail(QStringLiteral("压缩包中没有 ") + name);
    if (!IsElf64File(path))
        return fail(name + QStringLiteral(" 不是本机可运行的 64 位程序"));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    ProcessRunner runner;
    runner.Timeout = 30000;
    runner.ExecArgs(path, {QStringLiteral("-version")});
    const QString out = runner.ExecData();
    if (runner.ExitCode != 0 || !out.startsWith(name + QStringLiteral(" version")))
        return fail(name + QStringLiteral(" -version 运行失败: ") + out.left(400));
    log(out.section(QStringLiteral("\r\n"), 0, 0));
    return {};
}

Result<> FfmpegUpdater::install()
{
    if (source.host.trimmed().isEmpty())
        return fail(QStringLiteral("未设置 ffmpeg 更新服务器"));
    const QString sumUrl = source.url(source.checksumPath);
    log(QStringLiteral("校验文件: ") + sumUrl);
    const Result<QByteArray> sumText = fetchText(sumUrl);
    if (!sumText)
        return fail(sumText.error());
    const QString expected = ChecksumFromText(QString::fromUtf8(sumText.value()));
    if (expected.isEmpty())
        return fail(QStringLiteral("校验文件中没有 SHA-256: ") + sumUrl);

    // A fresh name per run: an old archive never counts as this download.
    QTemporaryFile archive(workDir + QStringLiteral("/upffmpeg-XXXXXX.7z"));
    if (!archive.open())
        return fail(QStringLiteral("无法创建文件: ") + workDir);
    archive.close();
    const QString archiveUrl = source.url(source.archivePath);
    log(QStringLiteral("正在下载: ") + archiveUrl);
    if (const Result<> got = download(archiveUrl, archive.fileName()); !got)
        return got;
    const QString actual = FileSha256Hex(archive.fileName());
    log(QStringLiteral("SHA-256: ") + actual);
    if (actual != expected)
        return fail(QStringLiteral("SHA-256 校验失败: ") + actual + QStringLiteral(" / ") + expected);

    QTemporaryDir unpacked(workDir + QStringLiteral("/upffmpeg-XXXXXX"));
    if (!unpacked.isValid())
        return fail(QStringLiteral("无法创建文件夹: ") + workDir);
    log(QStringLiteral("ffmpeg 下载已经完成,正在解压操作..."));
    ProcessRunner runner;
    runner.Timeout = 600000;
    runner.ExecArgs(sevenZip, {QStringLiteral("e"), archive.fileName(), QStringLiteral("-o") + unpacked.path(),
                               QStringLiteral("-r"), QStringLiteral("-y"), QStringLiteral("ffmpeg"),
                               QStringLiteral("ffprobe")});
    const QString output = runner.ExecData();
    log(output);
    if (runner.ErrCode != 0 || runner.ExitCode != 0)
        return fail(QStringLiteral("7z 解压失败: ") + output);

    const QStringList names{QStringLiteral("ffmpeg"), QStringLiteral("ffprobe")};
    for (const QString &name : names) {
        if (const Result<> checked = checkProgram(unpacked.filePath(name), name); !checked)
            return checked;
    }
    // rename(2) replaces each program in one step; a running one keeps its old file.
    for (int i = 0; i < names.size(); ++i) {
        std::error_code ec;
        std::filesystem::rename(unpacked.filePath(names[i]).toStdString(),
                                QString(installDir + u'/' + names[i]).toStdString(), ec);
        if (ec) {
            const QString reason = QString::fromStdString(ec.message());
            return fail(i == 0 ? QStringLiteral("无法安装 ffmpeg: ") + reason
                               : QStringLiteral("ffmpeg 已更新, 但无法安装 ffprobe: ") + reason);
        }
        log(QStringLiteral("已安装: ") + installDir + u'/' + names[i]);
    }
    return {};
}
