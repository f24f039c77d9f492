/*
 * Builds the output path for a join from its leading file and decides whether the job may use it.
 * Choose derives one candidate name, compares it with the inputs through SameFile, and then counts
 * upward until a name is free. It only computes the answer: no file is created or reserved here.
 */
#include "joinoutputname.h"

#include <QDir>
#include <QFileInfo>

namespace media {

bool JoinOutputName::SameFile(const QString &a, const QString &b)
{
    if (QDir::cleanPath(a) == QDir::cleanPath(b))
        return true;
    const QString ca = QFileInfo(a).canonicalFilePath();
    // A path that does not exist has an empty canonical path, so two missing files must not count
    // as equal.
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

JoinOutput JoinOutputName::Choose(const QString &lead, const QStringList &inputs, bool mp4,
                                  const std::function<bool(const QString &)> &taken)
{
    JoinOutput out;
    out.container = mp4 ? QStringLiteral("mp4") : QStringLiteral("matroska");
    const QString extension = mp4 ? QStringLiteral(".mp4") : QStringLiteral(".mkv");
    const QFileInfo fi(lead);
    QString folder = fi.path();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    // For "/v/a.b.mkv" the stem is "/v/_a.b", as only the last extension is dropped.
    const QString stem = folder + u'_' + fi.completeBaseName();
    const auto isInput = [&inputs](const QString &candidate) {
        for (const QString &i : inputs)
            if (SameFile(i, candidate))
                return true;
        return false;
    };
    const auto held = [&taken](const QString &candidate) {
        if (taken)
            return taken(candidate);
        const QFileInfo c(candidate);
        return c.exists() || c.isSymLink();
    };
    QString candidate = stem + extension;
    if (isInput(candidate)) {
        out.refusal = QStringLiteral("输出文件就是列表中的文件, 合并已取消: ") + candidate;
        return out;
    }
    // The inputs are tested again because one may itself be named like "_a (2).mkv".
    for (int n = 2; held(candidate) || isInput(candidate); ++n)
        candidate = stem + QStringLiteral(" (%1)").arg(n) + extension;
    out.path = candidate;
    return out;
}

} // namespace media
