/*
 * Creates the window's pop-up menus. The two video menus are built once from constant tables,
 * while the shared menu starts empty and is refilled from a JSON description. Both ways end in
 * addEntry, so each entry carries its object name, tag and image index in the same form, whichever
 * menu it belongs to. Nothing is connected here; whoever uses a menu handles its clicks.
 */
#include "popupmenus.h"

#include "common/json/jsontree.h"
#include "imagelists.h"

#include <QMenu>

namespace {

struct MenuEntry
{
    const char *name;  // empty for an unnamed separator
    const char *caption;  // nullptr for a separator
    int tag = 0;
    int image = -1;
    bool enabled = true;
    const char *hint = "";
};

constexpr int kAudioGroup = 9;  // the audio presets share tag and group 9

// Video format list menu, top to bottom.
const MenuEntry kVideoListEntries[] = {
    {"xxN5", "------ 音频相关------", 9, 17, true, "audio"},
    {"xmp3", "高码mp3(48khz,192k)", 9, 6},
    {"xwebm", "高码webm(48khz,192k)", 9},
    {"xxflac", "无损flac(48khz,24bit)", 9},
    {"xxwav", "无损wav(48khz,32bit)", 9},
    {"xxm4a", "无损m4a(48khz,24bit)", 9},
    {"xflac", "无损flac(192khz,32bit)", 9},
    {"xwav", "无损wav(192khz,32bit)", 9},
    {"xm4a", "无损m4a(192khz,24bit)", 9},
    {"N4", nullptr},
    {"Zorvik1", "以下转给 Zorvik", 0, -1, false},
    {"Vadddown", "选择项 && 下载", 0, 11},  // "&&" shows a single "&"
    {"Vseldown", "勾选项 && 下载"},
    {"mniN4", nullptr},
    {"dlmkv", "一键下载列表(mkv)", 0, 23},
    {"dlmp4", "一键下载列表(mp4)", 0, 23},
    {"dldef", "一键下载列表(自动)", 0, 23},
    {"N1", nullptr},
    {"mniopenDir", "浏览下载目录", 0, 12},
    {"mniJson1", "查看此行Json", 0, 13},
    {"mnisubs", "查看字幕链接"},
    {"mniret", "刷新列表", 0, 8},
    {"N3", nullptr},
    {"mniytdlpver", "更新yt-dlp版本", 0, 21},
    {"mnilog", "Debug日志", 0, 22},
};

// Video log menu, top to bottom.
const MenuEntry kVideoLogEntries[] = {
    {"VCopy", "复制"},
    {"VSelall", "选择所有"},
    {"", nullptr},
    {"VLoop", "实行日志(开/关)"},
    {"Vnewlop", "新窗口显示日志"},
};

QAction *addEntry(QMenu *menu, const QString &name, const QString &caption, int tag, int image, bool enabled)
{
    // A caption of exactly "-" makes a separator. Table rows reach this through their null
    // caption, which buildMenu turns into "-"; JSON entries carry it themselves. Separators get a
    // name and data too, so they can be found like other entries.
    QAction *action = caption == QLatin1String("-") ? menu->addSeparator() : menu->addAction(caption);
    action->setObjectName(name);
    action->setData(tag);
    action->setProperty("imageIndex", image);
    // An index outside the list, such as the default -1, yields a null icon, while the property
    // above keeps the number as given.
    action->setIcon(IcoSam(image));
    action->setEnabled(enabled);
    return action;
}

// N is deduced from the table, so a row can be added without keeping a count anywhere.
template<std::size_t N>
QMenu *buildMenu(QWidget *parent, const char *name, const MenuEntry (&entries)[N], int group)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QLatin1String(name));
    for (const MenuEntry &e : entries) {
        const QString caption = e.caption ? QString::fromUtf8(e.caption) : QStringLiteral("-");
        QAction *action = addEntry(menu, QLatin1String(e.name), caption, e.tag, e.image, e.enabled);
        action->setToolTip(QString::fromUtf8(e.hint));
        if (group)
            action->setProperty("group", group);
    }
    return menu;
}

} // namespace

QMenu *BuildSharedMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("pmeun"));
    menu->setContentsMargins(3, 3, 3, 3);
    return menu;
}

QMenu *BuildVideoListMenu(QWidget *parent)
{
    return buildMenu(parent, "pmVidelist", kVideoListEntries, kAudioGroup);
}

QMenu *BuildVideoLogMenu(QWidget *parent)
{
    return buildMenu(parent, "pmvideop", kVideoLogEntries, 0);
}

void FillMenuFromSpec(QMenu *menu, const JsonNode &entries)
{
    // Deletes the actions of the previous filling, since the menu owns them; pointers to them must
    // not be kept across a refill.
    menu->clear();
    for (int i = 0; i < entries.size(); ++i) {
        const JsonNode &entry = entries.at(i);
        const JsonNode *enabled = entry.find("Enabled");
        // Without "Name" the entry is named by nameAt(i), and without "ImageIndex" it gets -1, so
        // no image. The tag is 0 for every entry made here.
        addEntry(menu, entry.text("Name", entries.nameAt(i)), entry.text("Caption"), 0,
                 int(entry.integer("ImageIndex", -1)), enabled ? enabled->toBool(true) : true);
    }
}
