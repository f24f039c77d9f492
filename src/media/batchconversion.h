#pragma once
// BatchConversion: runs ffmpeg once per source file with the composed line, shows its
// progress in the batch log, keeps a result record per output file and ends with a
// summary of the failed conversions. Instead of running, it can write a console script
// that converts the list in a terminal window.
//
// A file counts as converted when ffmpeg exits with 0, printed none of its failure lines
// and left an output that holds the whole source: as long as the source's mapped streams
// (see ConversionCheck), with no word from ffmpeg that the input ended early. A change of
// a file's channel count or sample rate is said in its log and its result record, since
// one choice serves every file of the run. Outputs never replace a user's file:
// each run names its outputs afresh (see OutputNaming), a stopped file's partial output
// is removed, and the output folder is cleared only after the user agreed, without
// following links.

#include "common/json/jsontree.h"
#include "media/compose/conversioncomposer.h"
#include "media/conversionlog.h"
#include "media/ffmpegstep.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>

namespace media {

struct BatchRequest
{
    QString ffmpeg;              // program path
    QString ffprobe;             // checks each output; without it ffmpeg's own figures serve
    QStringList sources;         // the files of the batch folder, in list order
    QString selected;            // the selected file (its folder is the batch folder)
    bool singleMode = false;
    bool consoleScript = false;
    ConversionPlan plan;
    double inspectedSeconds = 0; // duration of the inspected file, when ffmpeg names none
    QString scriptFolder;        // where files.sh goes (the data folder)
};

struct BatchOutcome
{
    int started = 0;
    int records = 0;
    int failed = 0;
    bool stopped = false;
    bool summarised = false;
    QString scriptPath;          // console-script mode
};

class BatchConversion
{
public:
    BatchConversion(ConversionLog &log, JsonNode &results);

    QPointer<StopToken> stop;                     // reaches the running ffmpeg at once
    std::function<bool()> pageShowing;            // the batch page is the visible one
    std::function<void(const QString &)> setCaption;

    // Converts the files one after the other; this object outlives the task.
    QCoro::Task<BatchOutcome> run(BatchRequest request);

    // The lines ffmpeg prints when a conversion failed although it may exit with 0.
    static bool IsFailureLine(const QString &line);
    // files.sh text: one explicit command per file, every argument in single quotes.
    static QString ConsoleScript(const QString &ffmpeg, const QList<QStringList> &commands,
                                 const QStringList &titles);

private:
    struct OutputCheck
    {
        QString failure;          // why the output is not the whole source; empty when it is
        QStringList audioChanges; // see AudioChanges
    };

    QCoro::Task<bool> convertOne(BatchRequest r, QString source, QString output, int total, BatchOutcome *outcome);
    // `reportedSource` and `reportedOutput` are ffmpeg's own figures (its "Duration:" and
    // last "time="), used when there is no ffprobe.
    QCoro::Task<OutputCheck> checkOutput(BatchRequest r, QString source, QString output, double reportedSource,
                                         double reportedOutput, QString prematureLine);
    void prepareOutputFolder(const QString &folder, bool singleMode);
    void summarise(BatchOutcome &outcome);
    BatchOutcome writeScript(const BatchRequest &r, const QList<QStringList> &commands, const QStringList &titles);

    ConversionLog &m_log;
    JsonNode &m_results;
};

} // namespace media
