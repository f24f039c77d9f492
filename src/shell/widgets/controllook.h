#pragma once
// The look the forms cannot express: pixel fonts of the form's faces and text colours
// for single controls, found by their object names.

#include "shell/widgets/uifonts.h"

#include <QColor>

#include <initializer_list>

class QAbstractItemView;
class QWidget;

// Colours the forms name for their text.
namespace LookColor {
inline const QColor Grey{0x80, 0x80, 0x80};
inline const QColor Blue{0x00, 0x00, 0xff};
inline const QColor Purple{0x80, 0x00, 0x80};
inline const QColor Teal{0x00, 0x80, 0x80};
inline const QColor Navy{0x00, 0x00, 0x80};
inline const QColor Crimson{0xdc, 0x14, 0x3c};
inline const QColor HotLight{0x00, 0x66, 0xcc};
inline const QColor Black{0x00, 0x00, 0x00};
} // namespace LookColor

// A control whose text differs from the window's font (-13 YaHei, default colour).
struct ControlLook
{
    const char *name;
    UiFace face;
    int pixelSize;
    bool bold;
    QColor color;  // invalid: keep the palette's
};

// Gives each named control under `root` its font and colour.
void ApplyControlLooks(QWidget *root, std::initializer_list<ControlLook> looks);

// Sets the text colour of every text role, active and inactive.
void SetTextColor(QWidget *w, const QColor &color);

// Gives a report list its columns; the headers can be dragged to a new order (when
// `movable`) but do not sort or select on click.
void SetUpReportList(QAbstractItemView *list, bool movable = true);
