// The Debian package, built with cpack from this build folder: its files and control
// fields, the desktop, AppStream and lintian checks, and the installed program itself,
// unpacked into a temporary root and started under a virtual X server with the test's
// private HOME.
#include "common/settings/runtime.h"
#include "platform/instancechannel.h"
#include "support/testenv.h"
#include "support/testprocesses.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

namespace {

struct ToolRun
{
    int exitCode = -1;
    QString output;  // stdout and stderr together
};

ToolRun run(const QString &program, const QStringList &args, const QString &workDir = {}, int ms = 120000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    ToolRun r;
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished();
        r.output = QStringLiteral("timed out: ") + program;
        return r;
    }
    r.output = QString::fromLocal8Bit(p.readAll());
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

QString tool(const char *name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

QStringList filesBelow(const QString &dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

// A virtual X server on the first free display, ended with the test.
class VirtualDisplay
{
public:
    bool start()
    {
        const QString xvfb = tool("Xvfb");
        if (xvfb.isEmpty())
            return false;
        m_server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                              QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp")});
        if (!m_server.waitForStarted(5000))
            return false;
        while (!m_server.canReadLine() && m_server.waitForReadyRead(10000)) {
        }
        const QByteArray number = m_server.readLine().trimmed();
        if (number.isEmpty())
            return false;
        m_name = QStringLiteral(":") + QString::fromLatin1(number);
        return true;
    }
    QString name() const { return m_name; }
    ~VirtualDisplay()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000)) {
                m_server.kill();
                m_server.waitForFinished();
            }
        }
    }

private:
    QProcess m_server;
    QString m_name;
};

} // namespace

TEST(DebianPackage, BuildsValidatesInstallsAndRuns)
{
    const QString cpack = tool("cpack"), dpkgDeb = tool("dpkg-deb"), dpkg = tool("dpkg");
    if (cpack.isEmpty() || dpkgDeb.isEmpty() || dpkg.isEmpty())
        GTEST_SKIP() << "cpack, dpkg-deb or dpkg is missing";

    // Build the package from this build folder.
    const QString out = testenv::freshDir(QStringLiteral("package-out"));
    const ToolRun made = run(cpack, {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), out,
                                 QStringLiteral("--config"), QStringLiteral(ZORVIK_BINARY_DIR "/CPackConfig.cmake")},
                         QStringLiteral(ZORVIK_BINARY_DIR));
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    const QStringList debs = QDir(out).entryList({QStringLiteral("*.deb")});
    ASSERT_EQ(debs.size(), 1) << made.output.toStdString();
    const QString deb = out + u'/' + debs[0];
    EXPECT_EQ(debs[0], QStringLiteral("zorvik_" ZORVIK_VERSION "_amd64.deb"));

    // Control fields: the libraries found by dpkg-shlibdeps and the programs it drives.
    const ToolRun depends = run(dpkgDeb, {QStringLiteral("-f"), deb, QStringLiteral("Depends")});
    ASSERT_EQ(depends.exitCode, 0) << depends.output.toStdString();
    for (const char *package : {"aria2", "yt-dlp", "ffmpeg", "p7zip-full", "xdg-utils", "libqt6core6",
                                "libqt6widgets6", "libqt6websockets6", "libcurl4", "libssl3", "libqt6svg6"})
        EXPECT_TRUE(depends.output.contains(QString::fromLatin1(package))) << package << " not in " << depends.output.toStdString();

    // Unpack it into a temporary root, as an installation would place it.
    const QString root = testenv::freshDir(QStringLiteral("package-root"));
    const ToolRun unpacked = run(dpkg, {QStringLiteral("-x"), deb, root});
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.output.toStdString();
    const QString share = root + QStringLiteral("/usr/share");
    const QString program = root + QStringLiteral("/usr/bin/zorvik");
    EXPECT_TRUE(QFileInfo(program).isExecutable());
    QStringList expected = {
        share + QStringLiteral("/applications/zorvik.desktop"),
        share + QStringLiteral("/metainfo/io.github.zorvik.Zorvik.metainfo.xml"),
        share + QStringLiteral("/icons/hicolor/scalable/apps/zorvik.svg"),
        share + QStringLiteral("/man/man1/zorvik.1.gz"),
        share + QStringLiteral("/doc/zorvik/copyright"),
        share + QStringLiteral("/doc/zorvik/changelog.gz"),
    };
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        expected << share + QStringLiteral("/icons/hicolor/%1x%1/apps/zorvik.png").arg(size);
    for (const QString &file : expected)
        EXPECT_TRUE(QFileInfo(file).isFile()) << file.toStdString();
    QFile desktop(share + QStringLiteral("/applications/zorvik.desktop"));
    ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
    const QByteArray entry = desktop.readAll();
    // The same command form as the per-user entry: links and files after "AddItem".
    EXPECT_TRUE(entry.contains("\nExec=zorvik AddItem %U\n")) << entry.toStdString();
    EXPECT_TRUE(entry.contains("\nMimeType=application/x-bittorrent;x-scheme-handler/magnet;\n"));

    // The validators, each where it is installed.
    struct Check
    {
        const char *program;
        QStringList args;
    };
    const Check checks[] = {
        {"desktop-file-validate", {share + QStringLiteral("/applications/zorvik.desktop")}},
        {"appstreamcli",
         {QStringLiteral("validate"), QStringLiteral("--no-net"),
          share + QStringLiteral("/metainfo/io.github.zorvik.Zorvik.metainfo.xml")}},
        {"lintian", {QStringLiteral("--fail-on"), QStringLiteral("error"), deb}},
    };
    for (const Check &check : checks) {
        const QString path = tool(check.program);
        if (path.isEmpty()) {
            std::printf("%s is not installed: its check is left out\n", check.program);
            continue;
        }
        const ToolRun validated = run(path, check.args);
        EXPECT_EQ(validated.exitCode, 0) << check.program << ": " << validated.output.toStdString();
    }

    // The installed program starts with this test's private HOME and XDG folders and finds
    // its installed desktop entry through XDG_DATA_DIRS.
    const QStringList packageFiles = filesBelow(root);
    VirtualDisplay display;
    const bool onX = display.start() && !tool("xwininfo").isEmpty();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_DIRS"), share + QStringLiteral(":/usr/local/share:/usr/share"));
    if (onX) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display.name());
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    // Its aria2c outlives the window: ended with the test, whatever the outcome.
    const Runtime runtime;
    struct ServiceStopper
    {
        QString exe;
        ~ServiceStopper()
        {
            for (const qint64 pid : testprocess::processesOf(exe))
                testprocess::stopProcess(pid);
        }
    } service{runtime.BaseDir + QStringLiteral("/aria2c")};
    QProcess zorvik;  // its destructor kills it if a failed check leaves it running
    zorvik.setProcessEnvironment(env);
    zorvik.setProcessChannelMode(QProcess::MergedChannels);
    zorvik.setWorkingDirectory(testenv::freshDir(QStringLiteral("package-cwd")));
    zorvik.start(program, {});
    ASSERT_TRUE(zorvik.waitForStarted(10000));

    // Up: its window is mapped on the display (or, off screen, its instance socket listens).
    const auto windowShown = [&] {
        if (!QFileInfo::exists(InstanceServer::socketPath()))
            return false;
        if (!onX)
            return true;
        const ToolRun tree = run(tool("xwininfo"), {QStringLiteral("-display"), display.name(), QStringLiteral("-root"),
                                                QStringLiteral("-tree")});
        // The main window, not a notice: titled "Zorvik..." and at least 600 pixels wide.
        static const QRegularExpression window(QStringLiteral("\"Zorvik[^\"]*\": \\(\"zorvik\" \"Zorvik\"\\)  (\\d+)x"));
        for (const QString &line : tree.output.split(u'\n')) {
            const QRegularExpressionMatch m = window.match(line);
            if (m.hasMatch() && m.captured(1).toInt() >= 600)
                return true;
        }
        return false;
    };
    bool shown = false;
    for (int i = 0; i < 300 && !shown && zorvik.state() == QProcess::Running; ++i) {
        shown = windowShown();
        if (!shown)
            QThread::msleep(100);
    }
    EXPECT_TRUE(shown) << "no window; output: " << zorvik.readAll().toStdString();

    // No second desktop entry in the user's folders, the defaults point at the installed one,
    // and nothing was added below the installation.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    EXPECT_FALSE(QFileInfo::exists(dataHome + QStringLiteral("/applications/zorvik.desktop")));
    // The defaults are set during the start, while the window may already show.
    const QString defaults = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                             + QStringLiteral("/mimeapps.list");
    const auto readDefaults = [&] {
        QFile f(defaults);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QByteArray list;
    for (int i = 0; i < 200 && shown; ++i) {
        list = readDefaults();
        if (list.contains("x-scheme-handler/magnet=zorvik.desktop") && list.contains("application/x-bittorrent=zorvik.desktop"))
            break;
        QThread::msleep(100);
    }
    EXPECT_TRUE(list.contains("x-scheme-handler/magnet=zorvik.desktop")) << list.toStdString();
    EXPECT_TRUE(list.contains("application/x-bittorrent=zorvik.desktop")) << list.toStdString();
    EXPECT_EQ(filesBelow(root), packageFiles);

    // Closed the way a later start closes it.
    EXPECT_TRUE(AskRunningInstanceToClose());
    EXPECT_TRUE(zorvik.waitForFinished(30000)) << zorvik.readAll().toStdString();
}
