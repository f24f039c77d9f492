/*
 * Builds one state per menu entry from a snapshot of the selection, the page and the tools. The
 * name list drives the loop, so the states come out in its order, and the prefix test sends the
 * audio names to their own rules before the rest are compared by name. A name that matches no
 * branch, such as mniopenDir, stays visible and enabled.
 */
#include "videolistmenu.h"

#include <QStringList>

const QStringList &VideoListMenuNames()
{
    static const QStringList names{
        QStringLiteral("xxN5"),       QStringLiteral("xmp3"),     QStringLiteral("xwebm"),
        QStringLiteral("xxflac"),     QStringLiteral("xxwav"),    QStringLiteral("xxm4a"),
        QStringLiteral("xflac"),      QStringLiteral("xwav"),     QStringLiteral("xm4a"),
        QStringLiteral("Zorvik1"),    QStringLiteral("Vadddown"), QStringLiteral("Vseldown"),
        QStringLiteral("dlmkv"),      QStringLiteral("dlmp4"),    QStringLiteral("dldef"),
        QStringLiteral("mniopenDir"), QStringLiteral("mniJson1"), QStringLiteral("mnisubs"),
        QStringLiteral("mniret"),     QStringLiteral("mniytdlpver"), QStringLiteral("mnilog"),
    };
    return names;
}

bool IsAudioMenuEntry(const QString &name)
{
    // Case-sensitive and on the first letter only: a new entry named with a leading "x" would fall
    // under the audio rules.
    return name.startsWith(u'x');
}

QList<VideoListMenuState> VideoListMenuStates(const VideoListMenuContext &c)
{
    QList<VideoListMenuState> states;
    for (const QString &name : VideoListMenuNames()) {
        VideoListMenuState s;
        s.name = name;
        const auto disable = [&s](const QString &hint) {
            s.enabled = false;
            s.hint = hint;
        };
        if (IsAudioMenuEntry(name)) {
            s.visible = c.selectedIsAudioOnly;
            // The heading xxN5 skips the checks below and stays enabled even without ffmpeg.
            if (name != u"xxN5") {
                // The ffmpeg hint wins when several things are missing. After that, either a
                // source downloaded before or a startable download is enough.
                if (!c.ffmpegPresent)
                    disable(videomenuhint::NeedsFfmpeg);
                else if (!c.audioSourceReady && !c.downloadAvailable)
                    disable(videomenuhint::NotBuilt);
            }
        } else if (name == u"Zorvik1") {
            disable(videomenuhint::Heading);
        } else if (name == u"Vadddown") {
            // Without a page the page hint shows, even when no row is selected either.
            if (!c.pageLoaded)
                disable(videomenuhint::NeedsPage);
            else if (c.selectedRows == 0)
                disable(videomenuhint::NeedsSelection);
        } else if (name == u"Vseldown" || name.startsWith(u"dl") || name == u"mnisubs" || name == u"mniret") {
            if (!c.pageLoaded)
                disable(videomenuhint::NeedsPage);
        } else if (name == u"mniJson1") {
            // Zero rows and two rows both disable the entry.
            if (c.selectedRows != 1)
                disable(videomenuhint::NeedsOneRow);
        }
        states << s;
    }
    return states;
}
