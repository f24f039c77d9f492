#pragma once
// Time texts and conversions.

#include <QDateTime>
#include <QString>

// The current local time in `format` (yyyy year, mm month, dd day, hh hour, nn minutes,
// ss seconds; other characters stay; text in quotes is copied as is). Empty format:
// "yyyy-mm-dd hh:nn:ss".
QString NowText(const QString &format = {});
// Formats a date-time with the same pattern letters.
QString DateTimeText(const QDateTime &dateTime, const QString &format = {});

// Whole seconds from 1970-01-01 08:00:00 local time to now (Unix time for a UTC+8 clock).
qint64 UnixNow();
// Seconds since 1970-01-01 00:00:00, taking the date and time as they stand (no zone).
qint64 ToUnixTime(const QDateTime &dateTime);

// "hh:mm:ss" with at least two digits per part; hours are not limited; negative gives 00:00:00.
QString SecondsToHms(qint64 seconds);

// Whole seconds of "hours:minutes:seconds[.fraction]" (hours any count of digits,
// minutes and seconds 0..59); 0 for anything else.
qint64 TimeToSeconds(const QString &text);

// Progress form of one ffmpeg output line: "P=<percent with two decimals>% <line>" when the
// line has a time= value and both it and `totalSeconds` are above 0, else "- <line>"
// (line trimmed). `percent` receives the percentage, at most 100 (0 without progress).
QString FfmpegProgressLine(const QString &line, double totalSeconds, double &percent);
