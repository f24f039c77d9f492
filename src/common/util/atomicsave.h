#pragma once
// The program's one way to write a file: the whole text lands or the old file stays.
// Every stored file (records, histories, conf files, the aria2 session, desktop entries)
// goes through saveFileAtomically.

#include "base/result.h"

#include <QByteArrayView>
#include <QString>

enum class FileAccess {
    Private, // mode 0600: the file holds proxy passwords, headers or secrets
    Shared,  // the permissions an existing file has, else the user's default
};

// Writes `data` to a temporary file beside `path`, checks the write, flushes it to disk
// and renames it over `path`. Refuses a `path` that is a symbolic link (a link planted
// in the data folder must not redirect the write). On failure the old file is unchanged
// and the message names the path and the reason.
Result<> saveFileAtomically(const QString &path, QByteArrayView data, FileAccess access = FileAccess::Private);

// Creates `path` with its missing parents and gives `path` itself mode 0700.
Result<> makePrivateFolder(const QString &path);
