#pragma once
// The command line of the aria2c service and the file that carries its secret.
// The secret never goes on the command line (any local user can read the command line
// of any process): it sits in a conf file readable by this user only, named with
// --conf-path, and that path on a command line is how the service is recognised.

#include "base/result.h"

#include <QString>
#include <QStringList>

// A session file larger than this is not loaded at start.
inline constexpr qint64 MaxSessionBytes = 61971520;

// What the service command line is made of.
struct ServiceLaunch
{
    QString dir;           // download folder
    QString confPath;      // the secret's conf file
    QString sessionPath;   // aria2's session file
    quint32 port = 0;      // RPC port
    bool secure = false;   // RPC over TLS
    QString certificate;   // secure only
    QString privateKey;    // secure only
    bool inputSession = false;  // load the session file at start
    bool optimizeConcurrent = true;  // optimize-concurrent-downloads, as the user chose
};

class ServiceCommandLine
{
public:
    // The option text, with a fresh random browser identity.
    static ServiceCommandLine Build(const ServiceLaunch &launch);
    // The options of that identity, drawn afresh at each start.
    static const QStringList &DrawnAtEachStart();

    // The options as arguments, in order.
    const QStringList &args() const { return m_args; }
    // The options as one text, values in double quotes where they may hold blanks.
    const QString &text() const { return m_text; }

private:
    void plain(const QString &option);                       // --name=value
    void quoted(const QString &name, const QString &value);  // --name="value"

    QStringList m_args;
    QString m_text;
};

// a + (r mod (b - a + 1)) for a random r in [0, b - 1], as decimal text.
QString RandomIntText(int a, int b);
// n random letters a-z.
QString RandomLetters(int n);

// True when the session file exists and holds at most MaxSessionBytes bytes.
bool SessionLoadable(const QString &sessionPath);

// (Re)writes the conf file "rpc-secret=<secret>" with mode 0600, atomically. The error
// reads "ConfPath:<path>, " and the reason.
Result<> WriteSecretConf(const QString &path, const QString &secret);
