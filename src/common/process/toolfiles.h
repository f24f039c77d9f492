#pragma once
// The tool programs the system writes out (aria2c, yt-dlp, ffmpeg, ffprobe, 7z) and
// facts about executable files.

#include <QIODevice>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

// File name of a tool resource ("aria2c64" -> "aria2c", "ytdlp" -> "yt-dlp", "ffmpeg",
// "ffprobe", "7zexe" -> "7z"); empty for an unknown name.
QString ResourceFileName(const QString &resourceName);
// Where a tool resource comes from: <program folder>/tools/<file> when present, else the
// program found on PATH; empty when unknown or missing.
QString ResourceSourcePath(const QString &resourceName);
// Copies the tool byte for byte (executable bit kept) to `path` when no file is there.
// "7zdll" has no counterpart here and writes nothing. Throws std::runtime_error with a
// "res:" message when the name is unknown, the tool is missing or the copy fails.
bool ExtractToolIfMissing(const QString &resourceName, const QString &path);
// A read-only stream over the tool's bytes; throws like ExtractToolIfMissing.
std::unique_ptr<QIODevice> OpenResource(const QString &resourceName);

// True when the bytes "PE\0\0" followed by 0x64 (the low byte of the AMD64 machine code)
// occur, read as upper-case hexadecimal text, anywhere after its first character
// (nibble-shifted occurrences count too); false for a missing file.
bool IsPe64File(const QString &path);
// True for a 64-bit ELF file of the running machine's architecture.
bool IsElf64File(const QString &path);

// Version printed by the tool itself ("--version", else "-version") as
// "major.minor.release" (release 1 when missing); empty when the file is missing or prints
// no version. Cached per file and modification time. The tool runs as a job: the calling
// thread's event loop turns meanwhile (the UI thread's, as the cache belongs to it).
QCoro::Task<QString> FileVersionTextAsync(QString path);
