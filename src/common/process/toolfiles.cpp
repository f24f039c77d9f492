/*
 * Finds the external tool programs, copies them out and inspects executable files. Lookup goes
 * from resource name to file name to source path, and both OpenResource() and
 * ExtractToolIfMissing() do it through sourceOrThrow(), so they report unknown and missing tools
 * alike. The file checks read bytes and answer false when the file cannot be opened, while the
 * version query runs the tool as a ToolJob and parses what it prints. Its results stay in a static
 * cache without a lock, so calls must come from one thread.
 */
#include "toolfiles.h"

#include "common/process/tooljob.h"
#include "platform/executablepath.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstring>
#include <stdexcept>

namespace {

// Applies to each attempt: a tool that hangs silently under both flags costs about 20 seconds plus
// the job's grace times.
constexpr int kVersionTimeoutMs = 10000;

QString programDir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(platform::executablePath()).absolutePath();
}

[[noreturn]] void raise(const QString &message)
{
    throw std::runtime_error(QString(u"res:" + message).toStdString());
}

QString sourceOrThrow(const QString &resourceName)
{
    // The name is checked first, so an unknown name and a known tool that is not installed give
    // different messages.
    if (ResourceFileName(resourceName).isEmpty())
        raise(u"unknown resource " + resourceName);
    const QString source = ResourceSourcePath(resourceName);
    if (source.isEmpty())
        raise(resourceName + u": " + ResourceFileName(resourceName) + u" not found");
    return source;
}

// Hexadecimal text search for "5045000064" without building the text: at an even
// offset it is the bytes 50 45 00 00 64; at an odd offset it straddles bytes x5 04 50 00 06 4x.
bool containsPe64Pattern(const uchar *b, qint64 n)
{
    static const uchar aligned[] = {0x50, 0x45, 0x00, 0x00, 0x64};
    // The five bytes 50 45 00 00 64 alone give false, while the same bytes with one more in front
    // give true.
    for (qint64 i = 0; i + 5 <= n; ++i) {
        // Even hex offset 2i counts only after the first position, i.e. i >= 1.
        if (i >= 1 && std::memcmp(b + i, aligned, 5) == 0)
            return true;
        if (i + 6 <= n && (b[i] & 0x0F) == 0x05 && b[i + 1] == 0x04 && b[i + 2] == 0x50
            && b[i + 3] == 0x00 && b[i + 4] == 0x06 && (b[i + 5] >> 4) == 0x04)
            return true;
    }
    return false;
}

// These are the e_machine values of the ELF header, chosen by the architecture this program was
// built for.
int hostElfMachine()
{
#if defined(__x86_64__)
    return 62;
#elif defined(__aarch64__)
    return 183;
#elif defined(__powerpc64__)
    return 21;
#elif defined(__s390x__)
    return 22;
#elif defined(__riscv) && __riscv_xlen == 64
    return 243;
#elif defined(__loongarch64)
    return 258;
#else
    return -1;  // unknown: any 64-bit ELF will do
#endif
}

// Turns "ffmpeg version 6.1" into "6.1.1" and a bare "2024.03.10" into "2024.3.10"; the result is
// empty when neither pattern matches.
QString versionFrom(const QString &output)
{
    static const QRegularExpression afterWord(
        QStringLiteral(R"(version\s+v?([0-9]+)\.([0-9]+)(?:\.([0-9]+))?)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression plain(QStringLiteral(R"(([0-9]+)\.([0-9]+)(?:\.([0-9]+))?)"));
    QRegularExpressionMatch m = afterWord.match(output);
    if (!m.hasMatch()) {
        // Tools like yt-dlp print the bare number on their first line.
        const QStringList lines = output.split(u'\n', Qt::SkipEmptyParts);
        // Only the first line that is not blank is tried, so numbers further down, such as in an
        // error text, are not taken for a version.
        for (const QString &line : lines) {
            if (line.trimmed().isEmpty())
                continue;
            m = plain.match(line);
            break;
        }
        if (!m.hasMatch())
            return {};
    }
    const auto part = [&](int i, const QString &fallback) {
        const QString t = m.captured(i);
        if (t.isEmpty())
            return fallback;
        bool ok = false;
        // Going through a number drops leading zeros; a part too large for 64 bits is kept as
        // text.
        const qulonglong v = t.toULongLong(&ok);
        return ok ? QString::number(v) : t;
    };
    return part(1, {}) + u'.' + part(2, {}) + u'.' + part(3, QStringLiteral("1"));
}

// What the tool prints for `argument` (stdout and stderr together). A tool that hangs after
// printing still gives what it printed: the time limit ends it.
QCoro::Task<QString> runForVersion(QString path, QString argument)
{
    // The job lives in the coroutine's frame, so it survives the wait; the parameters are values
    // for the same reason.
    ToolJob job;
    job.setProgram(path, QStringList(argument));
    job.setTimeLimit(kVersionTimeoutMs);
    const ToolOutcome outcome = co_await job.run();
    co_return versionFrom(outcome.lines.join(u'\n'));
}

struct CachedVersion
{
    QDateTime modified;
    qint64 size = 0;
    QString version;
};

} // namespace

QString ResourceFileName(const QString &resourceName)
{
    if (resourceName == u"aria2c64")
        return QStringLiteral("aria2c");
    if (resourceName == u"ytdlp")
        return QStringLiteral("yt-dlp");
    if (resourceName == u"ffmpeg" || resourceName == u"ffprobe")
        return resourceName;
    if (resourceName == u"7zexe")
        return QStringLiteral("7z");
    return {};
}

QString ResourceSourcePath(const QString &resourceName)
{
    const QString file = ResourceFileName(resourceName);
    if (file.isEmpty())
        return {};
    const QString bundled = programDir() + u"/tools/" + file;
    if (QFileInfo(bundled).isFile())
        return bundled;
    return QStandardPaths::findExecutable(file);
}

std::unique_ptr<QIODevice> OpenResource(const QString &resourceName)
{
    const QString source = sourceOrThrow(resourceName);
    auto f = std::make_unique<QFile>(source);
    if (!f->open(QIODevice::ReadOnly))
        raise(u"cannot read " + source + u": " + f->errorString());
    return f;
}

bool ExtractToolIfMissing(const QString &resourceName, const QString &path)
{
    if (resourceName == u"7zdll")
        return true;  // 7z needs no separate library on this platform
    const QFileInfo target(path);
    // exists() is false for a link whose target is gone, so the link itself is asked about too.
    // Whatever holds the name is left as it is.
    if (target.exists() || target.isSymLink())
        return true;
    const QString source = sourceOrThrow(resourceName);
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        raise(u"cannot read " + source + u": " + in.errorString());
    QDir().mkpath(target.absolutePath());
    // Through a temporary file, so an interrupted copy never leaves half a program.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        raise(u"cannot write " + path + u": " + out.errorString());
    QByteArray chunk;
    // An empty chunk means either the end or a read error; the check after the loop tells them
    // apart before commit() can publish a short copy.
    while (!(chunk = in.read(1 << 20)).isEmpty()) {
        if (out.write(chunk) != chunk.size())
            raise(u"cannot write " + path + u": " + out.errorString());
    }
    if (in.error() != QFileDevice::NoError)
        raise(u"cannot read " + source + u": " + in.errorString());
    // Owner read and write are added, so a tool installed as 0555 arrives as 0755. Set before
    // commit(), the mode is in place when the file appears under its name.
    out.setPermissions(in.permissions() | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!out.commit())
        raise(u"cannot write " + path + u": " + out.errorString());
    return true;
}

bool IsPe64File(const QString &path)
{
    QFile f(path);
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = f.size();
    if (size < 5)
        return false;
    // Mapping spares loading a large program into memory; readAll() serves files that cannot be
    // mapped.
    if (const uchar *mapped = f.map(0, size))
        return containsPe64Pattern(mapped, size);
    const QByteArray all = f.readAll();
    return containsPe64Pattern(reinterpret_cast<const uchar *>(all.constData()), all.size());
}

bool IsElf64File(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray h = f.read(20);
    // Byte 4 is the ELF class, where 2 means 64-bit.
    if (h.size() < 20 || !h.startsWith("\x7F" "ELF") || h.at(4) != 2)
        return false;
    const auto lo = static_cast<uchar>(h.at(18)), hi = static_cast<uchar>(h.at(19));
    // Byte 5 gives the byte order, 2 being big-endian: 3E 00 in a little-endian file reads as 62,
    // and 00 15 in a big-endian one as 21.
    const int machine = h.at(5) == 2 ? (lo << 8 | hi) : (hi << 8 | lo);
    const int host = hostElfMachine();
    return host < 0 || machine == host;
}

QCoro::Task<QString> FileVersionTextAsync(QString path)
{
    static QHash<QString, CachedVersion> cache;

    const QFileInfo info(path);
    if (!info.isFile())
        co_return QString();
    const QString key = info.absoluteFilePath();
    const QDateTime modified = info.lastModified();
    const auto it = cache.constFind(key);
    if (it != cache.constEnd() && it->modified == modified && it->size == info.size())
        co_return it->version;
    // Each task is made before it is awaited: an argument passed inside a co_await
    // expression is destroyed twice by this compiler.
    QCoro::Task<QString> asking = runForVersion(key, QStringLiteral("--version"));
    QString version = co_await asking;
    if (version.isEmpty()) {
        QCoro::Task<QString> again = runForVersion(key, QStringLiteral("-version"));
        version = co_await again;
    }
    // An empty version is stored too, so a tool that prints none is not run again until its time
    // or size changes.
    cache.insert(key, {modified, info.size(), version});
    co_return version;
}
