#pragma once
// The window's pop-up menus. Click handlers tell entries apart by their object names,
// so names, captions, tags and order are part of the interface.
//
// Entry data: QAction::data() holds the entry's tag (0 when it has none); the property
// "imageIndex" holds its index into the small image list (-1: no image).

class JsonNode;
class QMenu;
class QWidget;

// `pmeun`: the shared context menu of the download, history, option and process lists;
// empty until a list fills it with FillMenuFromSpec before each showing.
QMenu *BuildSharedMenu(QWidget *parent);

// `pmVidelist`: the menu of the format list `lv_videolist`.
QMenu *BuildVideoListMenu(QWidget *parent);

// `pmvideop`: the menu of the video log `redtvideolog`.
QMenu *BuildVideoLogMenu(QWidget *parent);

// Empties the menu and adds one entry per member of `entries`, in order. Each member is an
// object {"Caption", "ImageIndex", "Enabled", "Name"} (made with AddMenuSpec); the entry's
// object name is "Name", a caption "-" makes a separator, an image index outside the
// small image list shows no image, and a missing "Enabled" counts as enabled.
void FillMenuFromSpec(QMenu *menu, const JsonNode &entries);
