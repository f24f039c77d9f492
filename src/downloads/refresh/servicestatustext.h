#pragma once
// The text of the status panel ("Zorvik 状态"): where the aria2 service listens, its
// process, version and features, or what is known of it while it is stopped. The
// secret never appears in the clear: every place that names it shows MaskSecret.

#include "common/json/jsontree.h"

#include <QString>

#include <QCoro/QCoroTask>

class Aria2Requests;
class Runtime;

class ServiceStatusText
{
public:
    // What the panel reports besides aria2's own answers.
    struct Facts
    {
        QString secret;
        quint32 port = 0;       // livePort
        quint32 pid = 0;        // livePid
        quint32 newPort = 0;    // the port a start would take now
        QString caption;        // the window caption
        QString exePath;        // aria2c of this installation
        bool exe64 = false;     // a 64-bit executable of this machine
        qint64 exeModified = 0; // seconds since 1970-01-01 UTC
        qint64 appPid = 0;      // setting AppPID
        bool secure = false;    // setting rpc-secure
        QString vhost;          // setting rpc-vhost
        QString version;        // Version
        QString versionData;    // the output of aria2c --version
        QString manualUrl;      // aria2's online manual
        QString lastShutdown;   // setting Doneshutdown
    };

    // The secret as the panel shows it: its first four characters and "****"; a secret
    // of eight characters or fewer shows "****" only, an empty one nothing.
    static QString MaskSecret(const QString &secret);

    // The panel of a running service from the answers of aria2.getVersion and
    // aria2.getSessionInfo (members named by method).
    static QString running(const Facts &facts, const JsonNode &answers);
    // The panel of a running service that did not answer: the client's error object.
    static QString unanswered(const Facts &facts, const JsonNode &error);
    // The panel of a stopped service.
    static QString stopped(const Facts &facts);

    // The facts of this installation now (aria2c's file, settings, live fields).
    static Facts gather(Runtime &runtime, const QString &caption);
    // The whole panel: asks the running service for its version and session in one
    // batch, or describes the stopped one.
    static QString compose(Runtime &runtime, const QString &caption);
    // The same, for the window: the batch goes through `requests` (which outlives the
    // task, as `runtime` does) and the calling thread's event loop turns meanwhile.
    static QCoro::Task<QString> composeAsync(Aria2Requests &requests, Runtime &runtime, QString caption);
};
