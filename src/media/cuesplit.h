#pragma once
// CueSplit: cuts the audio file of a cue sheet into its tracks and names each piece
// "NN title-performer.ext" in the sheet's "Qvideo" folder. FLAC and PCM (WAV, AIFF) are
// cut track by track by decoding from each INDEX 01 to the next and encoding again with
// the same lossless codec, which cuts at the exact sample (a stream copy cuts at FLAC
// frames or at PCM packets, up to a tenth of a second off, and a FLAC piece's header would
// claim the album's length); other formats are copied by ffmpeg's segment muxer at the
// INDEX 01 times. The pieces are made in a private work folder, so no file of the user's
// is replaced: a taken name gets a free " (2)" name, and a piece whose rename fails is
// kept under its piece name.

#include "common/util/decodedtext.h"
#include "common/json/jsontree.h"
#include "media/cuesheet.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>

namespace media {

struct CueSplitRequest
{
    QString ffmpeg;
    QString ffprobe;      // tells the audio codec; without it PCM is cut by stream copy
    QString cuePath;
    QString reportPath;   // where the report is written (the merge log file)
};

struct CueSplitOutcome
{
    QString notice;           // refused with this error notice; nothing was cut
    QString diagnosticText;   // no usable tracks: the track table and result record
    QString report;           // the report shown after a cut
    QString outputFolder;     // the Qvideo folder
    QStringList written;      // the named tracks, in track order
    QString encoding;         // what the cue file was read as (see DecodedText)
    QString warning;          // the cue file's text could not be read cleanly
    CueSheet sheet;
};

// Reads a cue file's lines (see DecodeCueText); `decoded` receives how it was read (its
// text stays empty).
QStringList ReadCueLines(const QString &cuePath, DecodedText *decoded = nullptr);

class CueSplit
{
public:
    std::function<void(const QString &)> onLine;
    QPointer<QObject> owner;   // may be empty: its end kills the running ffmpeg

    // The cuts one after the other; this object outlives the task.
    QCoro::Task<CueSplitOutcome> run(CueSplitRequest request);
};

} // namespace media
