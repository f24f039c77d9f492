#pragma once
// CueSheet: the tracks of a .cue file, read line by line by the first word of each line
// (TRACK, TITLE, PERFORMER, FILE, INDEX), so a title such as "Soundtrack" never starts a
// track. Only sheets of one audio file are cut; a sheet naming several FILEs is refused.
// The pieces of a cut are named "NN title-performer.ext", so two equal titles never
// overwrite each other.

#include "common/json/jsontree.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace media {

struct CueTrack
{
    QString path;          // the audio file of the track
    bool fileExists = false;
    QString performer;     // the performer in force for the track
    QString title;         // cleaned title
    QString index;         // its INDEX 01 text, lower-cased ("03:25:40"); empty without one
    double seconds = 0;    // the INDEX 01 time
    QString nextIndex;     // the INDEX 01 text of the next track
    bool hasIndex = false;
};

struct CueSheet
{
    QList<CueTrack> tracks;
    QString audioPath;     // the (only) FILE of the sheet, resolved against the cue folder
    bool audioExists = false;
    int fileLines = 0;     // FILE lines seen
    QString refusal;       // why the sheet cannot be cut; empty when it can

    // {"0": {"path", "FExist", "performer", "title", "index", "sec", "index2"}, "1": ...}
    JsonNode trackTable() const;
    // Start times of the tracks that start after 0 s, in track order.
    QList<double> cutPoints() const;
    // cutPoints joined by "," (each up to 15 significant digits).
    QString segmentTimes() const;
    // True when the audio starts with a pregap before the first track's INDEX 01:
    // the first piece of a cut at cutPoints() is then no track.
    bool startsWithPregap() const;
};

// Text of a cue file: a byte-order mark decides (UTF-8, UTF-16); without one, valid UTF-8
// is UTF-8, then GBK, then the first other legacy page that reads cleanly (see DecodedText).
QString DecodeCueText(QByteArrayView bytes);

// Cleans a title or performer for a file name: drops '"' and '\'', turns '\\' and '/' into
// ',', drops '<', '>', ':', '?', '*' and control characters, then trims.
QString CleanCueText(QString text);

// "mm:ss:ff" (75 frames a second) in seconds; pieces that are no number count 0, a text
// with fewer than two pieces is 0.
double CueTimeSeconds(const QString &text);

// Reads the lines of a cue sheet. A relative FILE name is taken in `cueFolder`; `exists`
// tells whether a path holds a file (the file system when empty).
CueSheet ParseCueSheet(const QStringList &lines, const QString &cueFolder,
                       const std::function<bool(const QString &)> &exists = {});

// "NN title-performer.ext": NN the 1-based track number in two digits (more when needed),
// ext with its dot as given. The name is cut at whole characters to `maxBytes` of UTF-8
// (a leading "." or "-" cannot occur: it starts with the number).
QString TrackFileName(int position, const QString &title, const QString &performer, const QString &extension,
                      int maxBytes = 255);

} // namespace media
