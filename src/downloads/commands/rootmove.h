#pragma once
// "转存@文件": moves a finished download's file or folder to the root of its disk (the
// folder platform::moveRootOf names), keeping its name. A rename; across file systems a
// copy under a temporary name in the root, renamed into place, then the source removed.
// The download's control file (".aria2" beside it) goes along and is hidden there again.
// No shell is involved.

#include "base/result.h"

#include <QString>

class RootMove
{
public:
    enum class Kind { Missing, File, Folder };

    // `source`: the download's main path; `downloadDir`: its download folder.
    RootMove(const QString &source, const QString &downloadDir);

    Kind kind() const { return m_kind; }
    const QString &source() const { return m_source; }
    const QString &root() const { return m_root; }
    const QString &target() const { return m_target; }
    bool targetExists() const;

    // Why the move must not happen, empty when it may: the source is the download folder
    // itself, the target is the source, or the target is one of the folders holding it.
    QString refusal() const;

    // Clears the way for the move after the user agreed to replace the target: a file or
    // link is deleted, a folder only when empty. An error text when it stays.
    Result<> clearTarget() const;

    // Moves the source to the target, replacing a target file, then the control file.
    Result<> run() const;

    // The control file beside the source, and where it goes ("NAME.aria2").
    QString controlFile() const;
    QString controlTarget() const;

private:
    Result<> movePath(const QString &from, const QString &to, bool folder) const;
    void moveControlFile() const;

    QString m_source;
    QString m_downloadDir;
    QString m_root;
    QString m_target;
    Kind m_kind = Kind::Missing;
};
