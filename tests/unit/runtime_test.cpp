/*
 * The first tests check what a Runtime sets up on disk, which secret it keeps and how it picks the
 * download folder; the later ones check OptionCipher alone and then through the options a Runtime
 * saves and loads. Settings are global and outlive the Runtime objects, so a test that changes one
 * puts an empty value back at its end. The download folder setting is consulted at each call,
 * while the option settings are put in place before the Runtime that reads them is constructed.
 */
#include "common/settings/optioncipher.h"
#include "common/settings/settingkeys.h"
#include "common/settings/runtime.h"
#include "common/settings/settings.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

TEST(Runtime, CreatesFoldersPathsAndKeepsOneSecretPerInstallation)
{
    Runtime first;
    EXPECT_TRUE(first.BaseDir.endsWith("/.local/share/Zorvik")) << first.BaseDir.toStdString();
    EXPECT_EQ(first.LogDir, first.BaseDir + "/Logs");
    for (const QString &dir : {first.BaseDir, first.LogDir, QString(first.BaseDir + "/XsoudE")})
        EXPECT_TRUE(QFileInfo(dir).isDir()) << dir.toStdString();
    EXPECT_EQ(first.RpcListDataPath, first.LogDir + "/RpcListData.json");
    EXPECT_EQ(first.SessionPath, first.LogDir + "/Session");
    EXPECT_EQ(first.Action().text("TrackersPath"), first.LogDir + "/trackerslist.txt");

    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{18}$").match(first.rpcSecret).hasMatch());
    // A later run of the same installation derives nothing: it reads the same secret.
    Runtime second;
    // The first object is still alive here, so its secret must have been stored by now and not
    // only when the object is destroyed.
    EXPECT_EQ(second.rpcSecret, first.rpcSecret);
    // Two installations (users) never share it.
    EXPECT_NE(RuntimeState::NewSecret(), RuntimeState::NewSecret());
}

TEST(Runtime, ExecExeCopiesAria2cIntoTheInstallation)
{
    // ExecExe needs an aria2c on the PATH to copy from, so without one the test is skipped rather
    // than failed.
    if (QStandardPaths::findExecutable("aria2c").isEmpty())
        GTEST_SKIP() << "aria2c not installed";
    Runtime rt;
    const QString exe = rt.ExecExe();
    EXPECT_EQ(exe, rt.BaseDir + "/aria2c");
    EXPECT_TRUE(QFileInfo(exe).isExecutable());
    EXPECT_EQ(rt.Action().text("ExecExe"), exe);
}

TEST(Runtime, InitialDirFromSettingOrDesktop)
{
    Runtime rt;
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // In the third row "\\" is one backslash in the source, and it is dropped from the end just as
    // a slash is.
    struct Case {
        QString setting;
        QString expected;
    } cases[] = {
        {"", desktop + "/ZorvikC"},
        {"/data/down/", "/data/down"},
        {"/data/down\\", "/data/down"},
        {"/data/down", "/data/down"},
        {"/data/down//", "/data/down/"},  // only one trailing separator goes
    };
    for (const Case &c : cases) {
        // The "" row is stored as a null QString, which has to select the folder on the desktop.
        // One Runtime serves all rows, so InitialDir must not remember an earlier answer.
        setting::DownloadFolder.set(c.setting.isEmpty() ? QString() : c.setting);
        EXPECT_EQ(rt.InitialDir(), c.expected) << c.setting.toStdString();
    }
    setting::DownloadFolder.set(QString());
}

TEST(Runtime, OnlyTheDefaultDownloadFolderIsMadeWhenMissing)
{
    Runtime rt;
    setting::DownloadFolder.set(QString());
    const QString made = rt.PreparedInitialDir();
    EXPECT_EQ(made, rt.InitialDir());
    EXPECT_TRUE(QFileInfo(made).isDir());

    // Neither "gone" nor "elsewhere" exists. The user's choice comes back unchanged, and the call
    // must not create it.
    const QString chosen = testenv::root() + "/gone/elsewhere";
    setting::DownloadFolder.set(chosen);
    EXPECT_EQ(rt.PreparedInitialDir(), chosen);
    EXPECT_FALSE(QFileInfo::exists(chosen));
    setting::DownloadFolder.set(QString());
}

TEST(OptionCipherTest, RoundTripAndWholeBlockPadding)
{
    const QString key = "0123456789ABCDEF0123456789ABCDEF";
    // The padding counts UTF-8 bytes, not characters. The JSON row has 44 characters but 48 bytes,
    // since its two Chinese characters take three bytes each; 48 is three whole blocks, so a
    // fourth is added and 64 bytes come out.
    struct Case {
        QString text;
        int cipherBytes;
    } cases[] = {
        {"a", 16},
        {"0123456789abcdef", 32},  // exactly one block: a whole block of zeros is added
        {"{\"max-concurrent-downloads\":\"5\",\"dir\":\"/下载\"}", 64},
    };
    for (const Case &c : cases) {
        const QString enc = OptionCipher::encode(c.text, key);
        QByteArray b64 = enc.toLatin1();
        for (const QByteArray &line : b64.split('\n'))
            EXPECT_LE(line.size(), 77);  // 76 characters and the CR
        // Under the base64 lies the ciphertext written as uppercase hex, two digits a byte, hence
        // the factor of two in the size check below.
        const QByteArray hex = QByteArray::fromBase64(b64.replace("\r\n", ""));
        EXPECT_EQ(hex, hex.toUpper());
        EXPECT_EQ(hex.size(), c.cipherBytes * 2) << c.text.toStdString();
        EXPECT_EQ(OptionCipher::decode(enc, key), c.text);
        EXPECT_NE(OptionCipher::decode(enc, "another key"), c.text);
    }
    // Long texts wrap at 76 characters with CR LF.
    const QString longEnc = OptionCipher::encode(QString(200, 'x'), key);
    // 200 bytes are padded to 208, which makes 416 hex digits and 556 base64 characters: seven
    // full lines and a last one of 24.
    EXPECT_TRUE(longEnc.contains("\r\n"));
    EXPECT_EQ(longEnc.indexOf("\r\n"), 76);
    EXPECT_EQ(OptionCipher::decode(longEnc, key), QString(200, 'x'));
}

TEST(OptionCipherTest, MatchesAnIndependentAesImplementation)
{
    const QString openssl = QStandardPaths::findExecutable("openssl");
    if (openssl.isEmpty())
        GTEST_SKIP() << "openssl not installed";
    const QString key = "k3y";
    QProcess p;
    // -nopad keeps openssl from adding its own padding, which would differ from the zeros used
    // here.
    p.start(openssl, {"enc", "-aes-128-cbc", "-nopad", "-K",
                      QString::fromLatin1(OptionCipher::keyBytes(key).toHex()), "-iv",
                      QString(32, '0')});
    ASSERT_TRUE(p.waitForStarted());
    // Five letters and eleven zeros make up the single block that encode is expected to build from
    // "hello" by itself.
    p.write(QByteArray("hello") + QByteArray(11, '\0'));
    // openssl reads its input to the end, so it would not finish while this channel stays open.
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished());
    const QByteArray expectedHex = p.readAllStandardOutput().toHex().toUpper();
    EXPECT_EQ(QByteArray::fromBase64(OptionCipher::encode("hello", key).toLatin1()), expectedHex);
    // Key bytes are the UTF-16LE text, zero-filled to 16 bytes.
    EXPECT_EQ(OptionCipher::keyBytes(key), QByteArray("k\0" "3\0" "y\0", 6) + QByteArray(10, '\0'));
}

TEST(OptionCipherTest, GarbageDecodesToEmptyAndLeavesRpcConfEmpty)
{
    const QString key = "key";
    // Each input fails at another step: no base64, no hex digits, an odd number of digits, and one
    // byte where a 16-byte block is needed.
    for (const QString &bad : {QString("not base64 !!"), QString(QByteArray("XYZ1").toBase64()),
                               QString(QByteArray("ABC").toBase64()), QString(QByteArray("00").toBase64())})
        EXPECT_TRUE(OptionCipher::decode(bad, key).isEmpty()) << bad.toStdString();
    EXPECT_TRUE(OptionCipher::decode("", key).isEmpty());

    setting::Aria2Options.set("garbage");
    // The default options are given as plain JSON, unlike the user's options, which are
    // enciphered.
    setting::Aria2DefaultOptions.set("{\"dir\":\"/x\"}");
    Runtime rt;
    EXPECT_TRUE(rt.userOptions().isObject());
    EXPECT_EQ(rt.userOptions().size(), 0);
    EXPECT_EQ(rt.defaultOptions().text("dir"), "/x");

    // What the runtime enciphers with its default key it reads back at the next start.
    rt.userOptions().set("split", "8");
    // Saving has to come before the next Runtime is constructed, because that one sees only what
    // was stored.
    rt.SaveRpcConf();
    Runtime next;
    EXPECT_EQ(next.userOptions().text("split"), "8");
    setting::Aria2Options.set(QString());
    setting::Aria2DefaultOptions.set(QString());
}
