#pragma once
// Text, number and identifier helpers.

#include <QByteArray>
#include <QString>
#include <QStringList>

class JsonNode;

// Pieces between separators, left to right; empty pieces before a separator are dropped,
// the piece after the last separator is always kept (even when empty).
QStringList SplitText(const QString &text, const QString &separator);

// Cuts a text of `width` or more UTF-16 units into pieces of `width` units (one less where
// a cut would split a surrogate pair), trims every piece after the first and joins them
// with CR. Shorter texts come back unchanged.
QString BreakLines(const QString &text, int width);

// Byte count with a unit: "512 Byt", "1.00 KB", "1.5 MB", "2.0 GB", "1.25 TB".
QString FormatSize(quint64 bytes, int decimals);

// Time stamp (days since 1899-12-30 as a number) followed by a random fraction, with
// every "." removed: distinct per call, used as member names and request ids.
QString NewUniqueId();

QString IntText(qint64 n);
QString BoolText(bool b);  // "True" / "False"

// Adds to the object `list` the member `name` = {"Caption", "ImageIndex", "Enabled", "Name"}
// describing one context-menu entry. Returns true.
bool AddMenuSpec(JsonNode &list, const QString &name, const QString &caption, int imageIndex,
                 bool enabled);

// Decodes UTF-8, dropping a leading byte-order mark.
QString DecodeUtf8(const QByteArray &bytes);

// The longest start of `text` whose UTF-8 form fits in `maxBytes`, cut between whole
// characters (a surrogate pair stays together). File names on Linux hold 255 bytes.
QString CutToUtf8Bytes(const QString &text, int maxBytes);
