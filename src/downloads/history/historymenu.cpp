/*
 * Builds the history's context menu entry by entry into one JSON object, enabling them by how many
 * records are selected.
 */
#include "historymenu.h"

#include "common/util/textutil.h"

JsonNode HistoryMenuEntries(int selected, bool videoRecord)
{
    using namespace historymenu;
    JsonNode entries = JsonNode::object();
    const auto add = [&entries](const char *name, const QString &caption, int image, bool enabled) {
        AddMenuSpec(entries, QString::fromLatin1(name), caption, image, enabled);
    };
    // Copying a link and opening a folder need exactly one record: with three selected, both are
    // greyed while adding again stays enabled.
    add(Copy, QStringLiteral("复制链接"), 22, selected == 1);
    if (videoRecord)
        add(ReopenVideo, QStringLiteral("重新视频解析"), 23, true);
    else
        add(AddAgain, QStringLiteral("加入下载"), 11, selected > 0);
    add(Reveal, QStringLiteral("浏览目录"), 12, selected == 1);
    add("a1", QStringLiteral("-"), -1, true);
    add(Refresh, QStringLiteral("刷新列表"), 8, true);
    add(Purge, QStringLiteral("初始化数据"), 15, true);
    add("a2", QStringLiteral("-"), -1, true);
    add(Tutorial, QStringLiteral("教程说明"), 10, true);
    return entries;
}
