// The ffmpeg updater against a loopback HTTPS server with a CA of the test's own: an
// archive signed by the key in the settings is installed; an untrusted certificate, a
// wrong checksum, a missing, wrong or foreign signature, a changed archive, no key, an
// archive without both programs or with programs this machine cannot run are refused,
// nothing downloaded runs before its signature checked, and the old programs stay as they
// were, also when the second of the pair cannot be put in place.
#include "common/process/processrunner.h"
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

// Gives an empty string when the program is not on the search path; SetUp relies on that to decide
// whether to skip.
QString tool(const char *name)
{
    return QStandardPaths::findExecutable(QLatin1String(name));
}

// Runs a program to its end and reports whether it exited with 0. A failure is recorded with the
// program's output but does not abort the test here; callers chain the result with && or wrap it
// in ASSERT_TRUE to stop.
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

// A file that cannot be opened reads as empty, the same as an empty one. Comparing with
// kOldProgram, which is not empty, therefore also fails when the file is gone.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first, so one call can make "/ffprobe/keep.txt" together with its
// folder. An existing file is truncated, which lets SetUp replace a signature or checksum that
// pack has just written.
bool write(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    // Adds the owner's execute bit to the permissions the file already has.
    if (executable)
        f.setPermissions(f.permissions() | QFile::ExeOwner);
    return true;
}

// Stands in for both installed programs. Its bytes differ from everything the archives hold, so a
// comparison shows at once whether a program was replaced.
const QByteArray kOldProgram = "#!/bin/sh\necho old build\n";

// Each test gets its own keys, archives, HTTPS server and installed pair, with the updater set up
// for the case that succeeds. A test then changes only the part of updater.source it is about and
// calls runInstall.
class FfmpegUpdate : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip leaves SetUp before the server is created and the test body does not run, but
        // TearDown still does, which is why it checks the server pointer.
        for (const char *t : {"ffmpeg", "ffprobe", "7z", "openssl"})
            if (tool(t).isEmpty())
                GTEST_SKIP() << t << " not installed";
        certs = testenv::freshDir("certs");
        www = testenv::freshDir("www");
        install = testenv::freshDir("install");
        ASSERT_TRUE(makeCertificates());
        // The keys have to exist before the first pack call, since pack signs what it packs.
        ASSERT_TRUE(makeKey("signer") && makeKey("stranger"));
        // A downloaded program that runs leaves its name here.
        marker = testenv::root() + "/ran.txt";
        // A marker left by an earlier test would make anythingRan report a run that never happened
        // in this one.
        QFile::remove(marker);
        // Set in the test's own environment, which child processes inherit unless they are given
        // another; TearDown unsets it.
        qputenv("ZORVIK_TEST_MARKER", marker.toLocal8Bit());
        ASSERT_TRUE(write(install + "/ffmpeg", kOldProgram, true));
        ASSERT_TRUE(write(install + "/ffprobe", kOldProgram, true));

        // Archives: both programs (in a build folder, as published), one only, and two scripts.
        const QString good = testenv::freshDir("good") + "/ffmpeg-test-essentials/bin";
        QDir().mkpath(good);
        ASSERT_TRUE(QFile::copy(tool("ffmpeg"), good + "/ffmpeg"));
        ASSERT_TRUE(QFile::copy(tool("ffprobe"), good + "/ffprobe"));
        // The path climbs from good/ffmpeg-test-essentials/bin to its parent and then one more
        // level, so packing starts in good/ and the archive stores
        // ffmpeg-test-essentials/bin/ffmpeg. The updater has to find the programs inside that
        // folder.
        ASSERT_TRUE(pack("good", QFileInfo(good).absolutePath() + "/.."));
        const QString half = testenv::freshDir("half");
        ASSERT_TRUE(QFile::copy(tool("ffmpeg"), half + "/ffmpeg"));
        ASSERT_TRUE(pack("half", half));
        const QString scripts = testenv::freshDir("scripts");
        // These would print a version line if started, yet the test expects them refused as not
        // being 64-bit programs of this machine.
        ASSERT_TRUE(write(scripts + "/ffmpeg", "#!/bin/sh\necho ffmpeg version 9\n", true));
        ASSERT_TRUE(write(scripts + "/ffprobe", "#!/bin/sh\necho ffprobe version 9\n", true));
        ASSERT_TRUE(pack("scripts", scripts));
        // Programs of this machine that record that they ran.
        const QString markers = testenv::freshDir("markers");
        // The same helper is copied under both names, so the names in the marker file tell which
        // copy ran.
        for (const char *name : {"ffmpeg", "ffprobe"})
            ASSERT_TRUE(QFile::copy(ZORVIK_TEST_HELPER_DIR "/marker_program", markers + u'/' + name));
        ASSERT_TRUE(pack("markers", markers));
        // The same programs as in "markers", signed with the other key, so the signature is what
        // sets this archive apart.
        ASSERT_TRUE(pack("foreign", markers, "stranger"));
        ASSERT_TRUE(pack("unsigned", markers));
        // pack always signs, so the signature is deleted afterwards to get an archive with a valid
        // checksum and no signature.
        QFile::remove(www + "/unsigned.7z.sig");
        ASSERT_TRUE(pack("garbled", markers));
        // Replaces the real signature with 16 bytes of text, which is neither 64 raw bytes nor
        // base64 of them.
        ASSERT_TRUE(write(www + "/garbled.7z.sig", "not a signature\n"));
        // Changed after it was signed; the server publishes the changed file's sum.
        ASSERT_TRUE(pack("changed", markers));
        {
            QFile f(www + "/changed.7z");
            // Append keeps the signed bytes and adds one after them. The surrounding block closes
            // the file at its end, so the added byte is written out before the checksum below is
            // computed.
            ASSERT_TRUE(f.open(QIODevice::Append));
            f.write("x");
        }
        // With a matching checksum, this archive can be refused only for its signature.
        ASSERT_TRUE(write(www + "/changed.7z.sha256", FileSha256Hex(www + "/changed.7z").toUtf8() + "\n"));
        // The test expects the build name without this trailing newline.
        ASSERT_TRUE(write(www + "/ffmpeg/builds/last-build-update", "2030-01-01-git-test\n"));
        // A well-formed SHA-256 line of 64 hex digits that names good.7z but is not its sum, for
        // the wrong-checksum case.
        ASSERT_TRUE(write(www + "/bad.7z.sha256", QByteArray(64, 'a') + "  good.7z\n"));

        port = testenv::freePort();
        server = std::make_unique<QProcess>();
        server->start("/usr/bin/python3", {ZORVIK_SOURCE_DIR "/tests/support/https_files.py", www,
                                           QString::number(port), certs + "/server.pem", certs + "/server.key", "120"});
        // Waits for the script's first output, then for the port to accept connections, so that no
        // test sends a request before the server listens.
        ASSERT_TRUE(server->waitForReadyRead(10000));
        ASSERT_TRUE(aria2test::waitForPort(port));

        // In order: server address, build-name path, archive path, checksum path, CA file and
        // public key. All of them are the good values.
        updater.source = {QStringLiteral("https://127.0.0.1:%1").arg(port), "/ffmpeg/builds/last-build-update",
                          "/good.7z", "/good.7z.sha256", certs + "/ca.pem", QString::fromLatin1(readAll(certs + "/signer.pub"))};
        updater.installDir = install;
        // Work and install folder are the same here, so expectNoLeftovers sees temporary files of
        // either kind.
        updater.workDir = install;
        updater.sevenZip = tool("7z");
        updater.onLine = [this](const QString &line) { lines << line; };
    }

    void TearDown() override
    {
        if (server) {
            server->kill();
            server->waitForFinished(5000);
        }
        qunsetenv("ZORVIK_TEST_MARKER");
    }

    // Writes the extension file first because the last openssl call reads it, then makes the
    // self-signed CA, the server's key and request, and finally the certificate signed by that CA.
    // The && chain stops at the first step that fails, as each needs the files of those before it.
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

    // An Ed25519 key pair: certs/<name>.key (private) and certs/<name>.pub (PEM).
    bool makeKey(const QString &name)
    {
        const QString key = certs + u'/' + name;
        // The public key is derived from the private key file, so the second command depends on
        // the first.
        return run("openssl", {"genpkey", "-algorithm", "ed25519", "-out", key + ".key"})
               && run("openssl", {"pkey", "-in", key + ".key", "-pubout", "-out", key + ".pub"});
    }

    // Signs `file` with the key `signer` into file + ".sig" (64 raw bytes).
    bool sign(const QString &file, const QString &signer = "signer")
    {
        // Ed25519 signs the message itself and not a digest made beforehand, hence -rawin.
        return run("openssl", {"pkeyutl", "-sign", "-rawin", "-inkey", certs + u'/' + signer + ".key", "-in", file,
                               "-out", file + ".sig"});
    }

    // Packs the files below `folder` as www/<name>.7z with its published sum and signature.
    bool pack(const QString &name, const QString &folder, const QString &signer = "signer")
    {
        const QString archive = www + u'/' + name + ".7z";
        // Packing "." from inside the folder stores relative paths. The "a" command adds to an
        // archive that already exists, so each name should be packed once per fresh www folder.
        if (!run(tool("7z"), {"a", "-bd", archive, "."}, QDir(folder).absolutePath()))
            return false;
        // Both the sum and the signature are taken from the finished archive. The sum line reads
        // "<hex>  good.7z" for the name "good".
        return write(archive + ".sha256", FileSha256Hex(archive).toUtf8() + "  " + name.toUtf8() + ".7z\n")
               && sign(archive, signer);
    }

    // Keeps archive and checksum paths in step: "/markers.7z" gives "/markers.7z.sha256". Key and
    // CA file stay as they are.
    void use(const QString &archive)
    {
        updater.source.archivePath = archive;
        updater.source.checksumPath = archive + ".sha256";
    }
    bool anythingRan() const { return QFile::exists(marker); }
    // The whole update, awaited.
    Result<> runInstall()
    {
        std::optional<Result<>> done = testenv::awaitTask(updater.install(), 120000);
        // A timeout becomes an ordinary error. Its text contains none of the messages the refusal
        // tests look for, so a hang cannot pass as an expected refusal.
        return done ? std::move(*done) : Result<>(fail(QStringLiteral("the update did not end in time")));
    }

    void expectOldProgramsKept()
    {
        EXPECT_EQ(readAll(install + "/ffmpeg"), kOldProgram);
        EXPECT_EQ(readAll(install + "/ffprobe"), kOldProgram);
    }
    // Nothing of the run is left in the work folder.
    void expectNoLeftovers()
    {
        // Hidden entries are listed too, so a dot-file left behind counts. The two program names
        // are skipped whether they are files or folders, which the test with a folder named
        // ffprobe needs.
        QStringList left;
        for (const QString &name : QDir(install).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            if (name != u"ffmpeg" && name != u"ffprobe")
                left << name;
        EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
    }

    QString certs, www, install, marker;
    quint16 port = 0;
    std::unique_ptr<QProcess> server;
    FfmpegUpdater updater;
    QStringList lines;
};

} // namespace

TEST_F(FfmpegUpdate, GoodArchiveIsCheckedAndInstalled)
{
    const std::optional<Result<QString>> latest = testenv::awaitTask(updater.latestBuild());
    ASSERT_TRUE(latest.has_value());
    EXPECT_EQ(latest->valueOr(QString()), "2030-01-01-git-test") << latest->error().toStdString();
    // An old archive under the old fixed name plays no part.
    ASSERT_TRUE(write(install + "/upffmpeg.7z", "stale"));
    const Result<> done = runInstall();
    ASSERT_TRUE(done) << done.error().toStdString() << "\n" << lines.join('\n').toStdString();
    // Removed by the test itself with the result ignored, so the leftover check passes whether or
    // not the update kept this file.
    QFile::remove(install + "/upffmpeg.7z");
    // Equal bytes show that the programs came out of the nested build folder unchanged.
    EXPECT_EQ(readAll(install + "/ffmpeg"), readAll(tool("ffmpeg")));
    EXPECT_EQ(readAll(install + "/ffprobe"), readAll(tool("ffprobe")));
    EXPECT_TRUE(QFileInfo(install + "/ffprobe").isExecutable());
    // An unfinished task and an empty version both end up as an empty string and fail here.
    EXPECT_FALSE(testenv::awaitTask(LocalFfmpegVersion(install + "/ffmpeg")).value_or(QString()).isEmpty());
    expectNoLeftovers();
}

TEST_F(FfmpegUpdate, SignedProgramsRunOnlyAfterTheirSignatureCheckedInEitherForm)
{
    // The signature as base64 text works as the raw bytes do; the key may be the PEM body alone.
    const QByteArray raw = readAll(www + "/markers.7z.sig");
    // Makes sure the published signature starts out raw; its base64 form below is 88 characters
    // and a newline.
    ASSERT_EQ(raw.size(), 64);
    ASSERT_TRUE(write(www + "/markers.7z.sig", raw.toBase64() + "\n"));
    // Field 0 is the BEGIN line, field 1 the base64 body and field 2 the END line. The body of an
    // Ed25519 public key is 60 characters and so fits on one line.
    updater.source.publicKey = QString::fromLatin1(readAll(certs + "/signer.pub")).section(u'\n', 1, 1);
    use("/markers.7z");
    const Result<> done = runInstall();
    ASSERT_TRUE(done) << done.error().toStdString() << "\n" << lines.join('\n').toStdString();
    // They ran for their version check, after the signature passed.
    EXPECT_EQ(readAll(marker), "ffmpeg\nffprobe\n");
    EXPECT_EQ(readAll(install + "/ffmpeg"), readAll(ZORVIK_TEST_HELPER_DIR "/marker_program"));
    EXPECT_EQ(readAll(install + "/ffprobe"), readAll(ZORVIK_TEST_HELPER_DIR "/marker_program"));
    expectNoLeftovers();
}

TEST_F(FfmpegUpdate, WithoutAGoodSignatureNothingRunsAndNothingIsInstalled)
{
    // Saved because the loop overwrites the key, while several cases need the right one.
    const QString signerKey = updater.source.publicKey;
    struct Case
    {
        const char *what;
        QString archive;
        QString key;
        QString message;  // part of the refusal
    };
    // Every archive named here was packed from the marker programs, so if any case started a
    // downloaded program, the marker file would show it.
    const Case cases[] = {
        {"no key set", "/markers.7z", QString(), QStringLiteral("未设置 ffmpeg 更新公钥 (设置项 ffmpegupdatekey)")},
        {"a key that is no Ed25519 public key", "/markers.7z", QStringLiteral("-----BEGIN PUBLIC KEY-----\nAAAA\n"),
         QStringLiteral("公钥无效")},
        {"signature missing", "/unsigned.7z", signerKey, QStringLiteral("无法取得签名文件")},
        {"not a signature", "/garbled.7z", signerKey, QStringLiteral("签名文件无效")},
        {"signed by another key", "/foreign.7z", signerKey, QStringLiteral("签名校验失败")},
        {"archive changed after signing", "/changed.7z", signerKey, QStringLiteral("签名校验失败")},
        {"the key of the other signer", "/markers.7z", QString::fromLatin1(readAll(certs + "/stranger.pub")),
         QStringLiteral("签名校验失败")},
    };
    // The cases share one install folder. Archive and key are set anew in each round, and the
    // checks at the end of a round confirm that the next one starts from the old pair.
    for (const Case &c : cases) {
        use(c.archive);
        updater.source.publicKey = c.key;
        const Result<> done = runInstall();
        EXPECT_FALSE(done) << c.what;
        // Checks the reason as well, so a refusal for some unrelated cause does not count.
        EXPECT_TRUE(done.error().contains(c.message)) << c.what << ": " << done.error().toStdString();
        EXPECT_FALSE(anythingRan()) << c.what << ": a downloaded program ran";
        expectOldProgramsKept();
        expectNoLeftovers();
    }
}

TEST_F(FfmpegUpdate, WhenTheSecondProgramCannotBePutInPlaceTheOldPairStays)
{
    // A folder where ffprobe should go: renaming the new ffprobe over it fails.
    ASSERT_TRUE(QFile::remove(install + "/ffprobe"));
    ASSERT_TRUE(write(install + "/ffprobe/keep.txt", "user data"));
    const Result<> done = runInstall();
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().contains(QStringLiteral("无法安装 ffprobe"))) << done.error().toStdString();
    // The old ffmpeg must be there with its content and execute bit although the update failed at
    // the second program, so the pair is never left half new.
    EXPECT_EQ(readAll(install + "/ffmpeg"), kOldProgram);
    EXPECT_TRUE(QFileInfo(install + "/ffmpeg").isExecutable());
    // The folder in the way, and what the user keeps in it, must survive the failed attempt.
    EXPECT_EQ(readAll(install + "/ffprobe/keep.txt"), "user data");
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
    // The messages with a URL contain the port SetUp picked. The first one names the checksum's
    // address, so that is the request expected to fail on the certificate.
    const Case cases[] = {
        // A reason in Chinese first, the TLS library's text after it.
        {"untrusted certificate", "/good.7z", "/good.7z.sha256", false,
         QStringLiteral("服务器证书不受信任 (可在设置中指定 CA 证书文件): https://127.0.0.1:%1/good.7z.sha256\r\nSSL certificate problem").arg(port)},
        {"wrong checksum", "/good.7z", "/bad.7z.sha256", true, "SHA-256"},
        {"missing checksum", "/good.7z", "/none.sha256", true,
         QStringLiteral("服务器返回错误 (HTTP 404): https://127.0.0.1:%1/none.sha256\r\n").arg(port)},
        {"archive without ffprobe", "/half.7z", "/half.7z.sha256", true, QStringLiteral("压缩包中没有 ffprobe")},
        {"programs this machine cannot run", "/scripts.7z", "/scripts.7z.sha256", true,
         QStringLiteral("不是本机可运行的 64 位程序")},
    };
    for (const Case &c : cases) {
        // Set separately and not through use(), because some cases pair good.7z with another
        // file's checksum or with none.
        updater.source.archivePath = c.archive;
        updater.source.checksumPath = c.checksum;
        // Assigned in every round, so the CA file comes back after the untrusted case.
        updater.source.caFile = c.trusted ? certs + "/ca.pem" : QString();
        const Result<> done = runInstall();
        EXPECT_FALSE(done) << c.what;
        EXPECT_TRUE(done.error().contains(c.message, Qt::CaseInsensitive))
            << c.what << ": " << done.error().toStdString();
        expectOldProgramsKept();
        expectNoLeftovers();
    }
    // The last case left the CA file set; without it, the build-name request must be refused as
    // well, with an error and no value.
    updater.source.caFile.clear();
    const std::optional<Result<QString>> latest = testenv::awaitTask(updater.latestBuild());
    ASSERT_TRUE(latest.has_value());
    EXPECT_EQ(latest->valueOr(QString()), "");
    EXPECT_FALSE(latest->error().isEmpty());
}
