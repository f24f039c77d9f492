#include "uifonts.h"

#include <QStringList>

namespace {

QStringList familiesOf(UiFace face)
{
    // CJK faces last: they also cover Latin, but only fill in where the first family lacks a glyph.
    const QStringList cjk = {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                             QStringLiteral("Source Han Sans SC"), QStringLiteral("Droid Sans Fallback")};
    switch (face) {
    case UiFace::YaHei:
        return QStringList{QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei")} + cjk;
    case UiFace::SegoeUi:
        // Captions of this face mix Latin and Chinese: the CJK face draws both for an even line.
        return QStringList{QStringLiteral("Segoe UI")} + cjk;
    case UiFace::Verdana:
        return QStringList{QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans")} + cjk;
    }
    return cjk;
}

} // namespace

QFont UiFont(UiFace face, int pixelSize, bool bold)
{
    QFont font;
    font.setFamilies(familiesOf(face));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}
