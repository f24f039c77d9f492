#pragma once
// ConversionComposer: turns the batch page's choices and the stream description of the
// selected file into one ffmpeg argument line per file. Pure: no widget, no file, no
// process; the caller passes the core count and receives the notices for the log.
//
// The line keeps the placeholders __SFILE__ and __NFILE__; ConversionArguments splits it
// into an argument list while they are still in it and then puts each path in as one
// argument, so no file name is ever parsed as part of a command text.

#include "common/json/jsontree.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace media {

inline constexpr const char *SourcePlaceholder = "__SFILE__";
inline constexpr const char *OutputPlaceholder = "__NFILE__";

// Items of `cbb_outext`, index 0 to 10.
QStringList OutputTemplates();
// Items of `cbb_ext`, index 0 to 8.
QStringList OutputFormats();

// The state of the page's choice controls.
struct ConversionChoices
{
    JsonNode streams;             // VStreams: members in the order of the stream list lines
    QList<bool> checked;          // line i of the stream list is checked
    QStringList videoItems;       // `cbb_vv` items ("首选" first)
    int videoIndex = 0;
    QStringList audioItems;       // `cbb_aa`
    int audioIndex = 0;
    QStringList subtitleItems;    // `cbb_ss`
    int subtitleIndex = 0;
    QString templateText;         // `cbb_outext` text
    QString formatText;           // `cbb_ext` text
    int crfSpin = 28;             // `cbb_crf`
    int coreCount = 1;            // logical processor cores (below 1 counts as 1)
};

// The run-level values, computed once per start.
struct ConversionPlan
{
    QString formatWord;      // mkv, mp4, mp3, webm, m4a or flac
    bool highRate = false;
    QString templateName;
    QString encoder;         // copy, libx264, libx265, libvpx-vp9, libaom-av1
    QString crf;
    int channels = 6;
    bool audioOnly = false;
    QString threads;
    QString mapText;
    QList<int> mapIndices;    // the stream indices of mapText, in its order
    QString dispositionText;
    int requestedRate = 0;   // the sample rate asked of re-encoded audio; 0 when audio is copied
    QString audioFilter;
    QString audioCodec;
    QString audioOptions;
    QString aacOptions;       // channel option and filter of every aac re-encode
    QString subtitleCodec;
    QString videoOptions;
    bool hasTextSubtitles = false; // a mapped subtitle stream is text (subrip, ass, webvtt)
    QString coverCopy;        // " -c:v:K copy" for each mapped cover picture when re-encoding
    QStringList notices;      // lines for the batch log, in the order produced
};

// The format word of a `cbb_ext` text and whether it asks for the high rate; `notice`
// receives the fallback notice when the word is not known.
QString FormatWordOf(const QString &formatText, bool *highRate = nullptr, QString *notice = nullptr);

ConversionPlan ComposeConversionPlan(const ConversionChoices &choices);

// One file's line (placeholders still in it) and the notices it produced.
struct FileCommand
{
    QString line;
    QString extension;
    QStringList notices;
};
FileCommand ComposeFileCommand(const ConversionPlan &plan);

// The argument list of a composed line with the source and output paths put in as whole
// arguments (each placeholder token, first occurrence only).
QStringList ConversionArguments(const QString &line, const QString &source, const QString &output);

} // namespace media
