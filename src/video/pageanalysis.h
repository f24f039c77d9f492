#pragma once
// Asks yt-dlp for the JSON description of a video page and turns it into the page
// description the video tab works on; keeps the video and URL histories.
//
// yt-dlp always gets an argument list: the page address is one argument after "--",
// never text to split, and header values carry no line breaks.

#include "common/json/jsontree.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

class QObject;

#include <array>
#include <functional>

// yt-dlp's arguments for the analysis of `url`: the fixed options in their order, the
// forwarded-for address `forwardedFor` (four numbers), the proxy arguments, then "--" and
// the address.
QStringList AnalysisArguments(const QString &url, const QStringList &proxyArguments,
                              const std::array<int, 4> &forwardedFor);
// Four random numbers in 0..254.
std::array<int, 4> RandomForwardedFor();

// "%0.2d:%0.2d:%0.2d" of hours, minutes and seconds.
QString FormatDuration(qint64 seconds);

// The page description made from yt-dlp's description `raw` of `url`: "PostUrl" added,
// a playlist reduced to its first entry's formats with the "muittitle" note, "formats"
// keyed by format id in yt-dlp's order, "entries" dropped.
JsonNode PageDescription(const JsonNode &raw, const QString &url);

// The video history entry of the page (named by its "id", "***" when missing) made or
// updated at `now`; "Downitem" and "Downfile" are kept when present.
void RecordVideoHistory(JsonNode &historyVlist, const JsonNode &page, const QString &now);
// Inserts the page's title (default "empty...") with `url` at the front of the URL
// history, keeping the 20 newest; a known title keeps its place and address. True when
// the history changed.
bool RecordUrlHistory(JsonNode &historyUrl, const JsonNode &page, const QString &url);

// The JSON text among yt-dlp's output lines: the last line that parses as a JSON object.
JsonNode DescriptionFromOutput(const QStringList &lines);

// One analysis run by yt-dlp; the caller's thread never waits for it.
class PageAnalysis
{
public:
    struct Outcome
    {
        bool ok = false;         // exit status 0 and a JSON object printed
        bool abandoned = false;  // the program is closing; nothing was touched
        JsonNode raw;            // yt-dlp's description as printed
        JsonNode info;           // the run's record (with the exit code)
    };

    QString ytdlp;               // the program
    QObject *owner = nullptr;    // the run is killed (and never completes) when it goes
    QStringList proxyArguments;  // YtdlpProxyArguments
    // Receives the output lines as they arrive (the live log).
    std::function<void(const QStringList &lines)> onLines;

    // Completes when yt-dlp ended. The settings above are read at the call: the object
    // may go away while the run goes on.
    QCoro::Task<Outcome> run(QString url) const;
};
