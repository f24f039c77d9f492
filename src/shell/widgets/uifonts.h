#pragma once
// Fonts of the form. The form names Windows faces; each maps to a list of families of
// which the first installed one draws the text and the others supply missing glyphs,
// so Chinese captions render on any machine with a CJK font.

#include <QFont>

enum class UiFace {
    YaHei,    // "Microsoft YaHei UI" / "微软雅黑": the window's face
    SegoeUi,  // "Segoe UI"
    Verdana,  // "Verdana"
};

// A font of the face with a height in pixels (the form's sizes like -12 are pixel heights).
QFont UiFont(UiFace face, int pixelSize, bool bold = false);
