#pragma once
// The mount point of the file system holding a path: "the root of its drive".

#include <QString>

namespace platform {

// Mount point of the file system that holds `path` (or its nearest existing parent);
// empty when none can be found. Bind mounts count as mount points of their own, since a
// rename across them fails like one across file systems.
QString mountRootOf(const QString &path);

// The folder a download's payload is moved to by "move to the root": the mount point
// of the file system holding `path`; when this user cannot write there, the home
// folder if it lies on that same file system (a rename stays possible); else the mount
// point all the same, and the move fails there. "/" itself is never chosen: there the
// home folder stands in when it lies on that file system. Empty when no folder is found.
QString moveRootOf(const QString &path);

// Makes mountRootOf return `root` for every path until called again with empty text.
// Only for tests, which must not move files to the real root of a disk.
void overrideMountRootForTests(const QString &root);

} // namespace platform
