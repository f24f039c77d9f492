// The ffmpeg updater against a loopback HTTPS server with a CA of the test's own: a good
// archive is installed; an untrusted certificate, a wrong checksum, an archive without
// both programs or with programs this machine cannot run are refused, and the old
// programs stay as they were.
#include "common/processrunner.h"
#include "support/aria2_fixture.h"
#include "support/testenv.h"
#include "video/ffmpegupdater.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>

namespace {

QString tool(const char *name)
{
    return QStandardPaths::findExecutable(QLatin1String(name));
}

bool run(const QString &program, const QStringList &args, const QString &workDir = {})
{
    ProcessRunner runner;
    runner.Timeout = 60000;
    runner.WorkDir = workDir;
    runner.ExecArgs(program, args);
    const QString out = runner.ExecData();
    EXPECT_EQ(runner.ExitCode, 0) << program.toStdString() << ": " << out.toStdString();
    return runner.ExitCode == 0;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFile::ExeOwner);
    return true;
}

const QByteArray kOldProgram = "#!/bin/sh\necho old build\n";

class FfmpegUpdate : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *t : {"ffmpeg", "ffprobe", "7z", "openssl"})
            if (tool(t).isEmpty())
                GTEST_SKIP() << t << " not installed";
        certs = testenv::freshDir("certs");
        www = testenv::freshDir("www");
        install = testenv::freshDir("install");
        ASSERT_TRUE(makeCertificates());
        ASSERT_TRUE(write(install + "/ffmpeg", kOldProgram, true));
        ASSERT_TRUE(write(install + "/ffprobe", kOldProgram, true));

        // Archives: both programs (in a build folder, as published), one only, and two scripts.
        const QString good = testenv::freshDir("good") + "/ffmpeg-test-essentials/bin";
        QDir().mkpath(good);
        ASSERT_TRUE(QFile::copy(tool("ffmpeg"), good + "/ffmpeg"));
        ASSERT_TRUE(QFile::copy(tool("ffprobe"), good + "/ffprobe"));
        ASSERT_TRUE(pack("good", QFileInfo(good).absolutePath() + "/.."));
        const QString half = testenv::freshDir("half");
        ASSERT_TRUE(QFile::copy(tool("ffmpeg"), half + "/ffmpeg"));
        ASSERT_TRUE(pack("half", half));
        const QString scripts = testenv::freshDir("scripts");
        ASSERT_TRUE(write(scripts + "/ffmpeg", "#!/bin/sh\necho ffmpeg version 9\n", true));
        ASSERT_TRUE(write(scripts + "/ffprobe", "#!/bin/sh\necho ffprobe version 9\n", true));
        ASSERT_TRUE(pack("scripts", scripts));
        ASSERT_TRUE(write(www + "/ffmpeg/builds/last-build-update", "2030-01-01-git-test\n"));
        ASSERT_TRUE(write(www + "/bad.7z.sha256", QByteArray(64, 'a') + "  good.7z\n"));

        port = testenv::freePort();
        server = std::make_unique<QProcess>();
        server->start("/usr/bin/python3", {ZORVIK_SOURCE_DIR "/tests/support/https_files.py", www,
                                           QString::number(port), certs + "/server.pem", certs + "/server.key", "120"});
        ASSERT_TRUE(server->waitForReadyRead(10000));
        ASSERT_TRUE(aria2test::waitForPort(port));

        updater.source = {QStringLiteral("https://127.0.0.1:%1").arg(port), "/ffmpeg/builds/last-build-update",
                          "/good.7z", "/good.7z.sha256", certs + "/ca.pem"};
        updater.installDir = install;
        updater.workDir = install;
        updater.sevenZip = tool("7z");
        updater.onLine = [this](const QString &line) { lines << line; };
    }

    bool makeCertificates()
    {
        const QString ec = "ec", curve = "ec_paramgen_curve:prime256v1";
        return write(certs + "/server.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
               && run("openssl", {"req", "-x509", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-keyout",
                                  certs + "/ca.key", "-out", certs + "/ca.pem", "-days", "2", "-subj", "/CN=Zorvik Test CA"})
               && run("openssl", {"req", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-keyout", certs + "/server.key",
                                  "-out", certs + "/server.csr", "-subj", "/CN=127.0.0.1"})
               && run("openssl", {"x509", "-req", "-in", certs + "/server.csr", "-CA", certs + "/ca.pem", "-CAkey",
                                  certs + "/ca.key", "-CAcreateserial", "-out", certs + "/server.pem", "-days", "2",
                                  "-extfile", certs + "/server.ext"});
    }

    // Packs the files below `folder` as www/<name>.7z with its published sum.
    bool pack(const QString &name, const QString &folder)
    {
        const QString archive = www + u'/' + name + ".7z";
        if (!run(tool("7z"), {"a", "-bd", archive, "."}, QDir(folder).absolutePath()))
            return false;
        return write(archive + ".sha256", FileSha256Hex(archive).toUtf8() + "  " + name.toUtf8() + ".7z\n");
    }

    void expectOldProgramsKept()
    {
        EXPECT_EQ(readAll(install + "/ffmpeg"), kOldProgram);
        EXPECT_EQ(readAll(install + "/ffprobe"), kOldProgram);
    }
    // Nothing of the run is left in the work folder.
    void expectNoLeftovers()
    {
        QStringList left;
        for (const QString &name : QDir(install).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            if (name != u"ffmpeg" && name != u"ffprobe")
                left << name;
        EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
    }

    QString certs, www, install;
    quint16 port = 0;
    std::unique_ptr<QProcess> server;
    FfmpegUpdater updater;
    QStringList lines;
};

} // namespace

TEST_F(FfmpegUpdate, GoodArchiveIsCheckedAndInstalled)
{
    QString error;
    EXPECT_EQ(updater.latestBuild(&error), "2030-01-01-git-test") << error.toStdString();
    // An old archive under the old fixed name plays no part.
    ASSERT_TRUE(write(install + "/upffmpeg.7z", "stale"));
    const Result<> done = updater.install();
    ASSERT_TRUE(done) << done.error().toStdString() << "\n" << lines.join('\n').toStdString();
    QFile::remove(install + "/upffmpeg.7z");
    EXPECT_EQ(readAll(install + "/ffmpeg"), readAll(tool("ffmpeg")));
    EXPECT_EQ(readAll(install + "/ffprobe"), readAll(tool("ffprobe")));
    EXPECT_FALSE(LocalFfmpegVersion(install + "/ffmpeg").isEmpty());
    expectNoLeftovers();
}

TEST_F(FfmpegUpdate, RefusalsLeaveTheOldProgramsUntouched)
{
    struct Case
    {
        const char *what;
        QString archive;
        QString checksum;
        bool trusted;
        QString message;  // part of the refusal
    };
    const Case cases[] = {
        {"untrusted certificate", "/good.7z", "/good.7z.sha256", false, "SSL"},
        {"wrong checksum", "/good.7z", "/bad.7z.sha256", true, "SHA-256"},
        {"missing checksum", "/good.7z", "/none.sha256", true, "404"},
        {"archive without ffprobe", "/half.7z", "/half.7z.sha256", true, QStringLiteral("压缩包中没有 ffprobe")},
        {"programs this machine cannot run", "/scripts.7z", "/scripts.7z.sha256", true,
         QStringLiteral("不是本机可运行的 64 位程序")},
    };
    for (const Case &c : cases) {
        updater.source.archivePath = c.archive;
        updater.source.checksumPath = c.checksum;
        updater.source.caFile = c.trusted ? certs + "/ca.pem" : QString();
        const Result<> done = updater.install();
        EXPECT_FALSE(done) << c.what;
        EXPECT_TRUE(done.error().contains(c.message, Qt::CaseInsensitive))
            << c.what << ": " << done.error().toStdString();
        expectOldProgramsKept();
        expectNoLeftovers();
    }
    updater.source.caFile.clear();
    QString error;
    EXPECT_EQ(updater.latestBuild(&error), "");
    EXPECT_FALSE(error.isEmpty());
}
