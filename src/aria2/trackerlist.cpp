#include "trackerlist.h"

#include "common/capture.h"

#include "common/fileutil.h"
#include "common/runtime.h"
#include "common/settingkeys.h"
#include "common/shellquote.h"
#include "common/timeutil.h"

#include <QFile>
#include <QFileInfo>

namespace {

constexpr int kAttempts = 5;
constexpr int kMinLength = 1000;  // a list of at most this many characters is no list
constexpr int kMaxLines = 2;

// Lines as a text editor counts them: a final line break opens no new line.
int lineCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    int breaks = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'\n' || (text.at(i) == u'\r' && (i + 1 == text.size() || text.at(i + 1) != u'\n')))
            ++breaks;
    }
    const bool endsWithBreak = text.endsWith(u'\n') || text.endsWith(u'\r');
    return breaks + (endsWithBreak ? 0 : 1);
}

} // namespace

TrackerList::TrackerList(Runtime &runtime) : m_rt(runtime)
{
}

QString TrackerList::url()
{
    return setting::TrackersUrl.value();
}

QString TrackerList::fetch()
{
    QString result;
    const QString path = m_rt.TrackersPath;
    try {
        const QFileInfo info(path);
        const QString name = info.fileName();
        const QString folder = info.absolutePath();
        m_rt.AddLog(QStringLiteral("DFName"), name);
        m_rt.AddLog(QStringLiteral("DFPath"), path);
        QFile::remove(path);

        // Every piece quoted for the shell: the address comes from a setting.
        const QString command = QuoteArg(m_rt.ExecExe(), u"sh") + QStringLiteral(" --dir=") + QuoteArg(folder, u"sh")
                                + QStringLiteral(" --no-conf=true --force-sequential=false --check-certificate=true"
                                                 " --allow-overwrite=true ")
                                + QuoteArg(url(), u"sh") + QStringLiteral(" -o") + QuoteArg(name, u"sh");
        quint32 code = 1;
        for (int attempt = 0; attempt < kAttempts && code != 0; ++attempt) {
            QString output;
            code = RunCmdCapture(command, output);
        }
        if (code != 0)
            QFile::remove(path);

        if (QFileInfo::exists(path) && ReadTextFile(path, false).size() <= kMinLength)
            QFile::remove(path);
        const QString text = ReadTextFile(path, false);
        if (text.size() >= kMinLength) {
            setting::TrackersUpdated.set(NowText(QStringLiteral("yyyy-mm-dd")));
            if (lineCount(text) <= kMaxLines)
                result = text;
        }
    } catch (...) {
        result.clear();
    }
    QFile::remove(path);
    return result;
}
