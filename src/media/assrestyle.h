#pragma once
// AssRestyle: turns one ASS subtitle into five restyled copies for the screen sizes 360P
// to 4320P. Every override block that starts with a backslash ("{\b1}" ...) is removed,
// the styles section gets the fixed format line, PlayResX/PlayResY are set for the size,
// and the first two styles become "Default" and "Default2" in Microsoft YaHei at the
// size's font size. A file with one style gets "Default2" inserted after "Default";
// nothing else of the file is replaced.

#include <QList>
#include <QString>
#include <QStringList>

namespace media {

struct AssScreenSize
{
    const char *word;  // "360P" ...
    int playResX;
    int playResY;
    int fontSize;
};

// The five sizes, in the order their files are written.
const QList<AssScreenSize> &AssScreenSizes();

// The styles-format line every restyled file carries.
QString AssStyleFormatLine();
// The "Default" (second = false) or "Default2" style line at that font size.
QString AssStyleLine(int fontSize, bool second);

// The lines without override blocks and with the fixed styles-format line; the
// common first step of every size.
QStringList AssCleanLines(const QStringList &lines);

// The cleaned lines restyled for one size. `styled` tells whether a "Style:" line
// was found (the file is written either way).
QStringList AssRestyleLines(const QStringList &cleaned, const AssScreenSize &size, bool *styled = nullptr);

// The path of the restyled copy: the final ".ass" of `assPath` becomes "-" + word + ".ass"
// (a path without that ending gets "-" + word + ".ass" appended).
QString AssRestyledPath(const QString &assPath, const QString &word);

} // namespace media
