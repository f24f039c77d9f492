/*
 * Paints a checkable button as a rounded track with a knob at the left while unchecked and at the
 * right while checked. The setters store the two texts and ask for a new layout and repaint;
 * sizeHint() reserves room for the wider text, and paintEvent() derives everything else from the
 * widget's current rectangle and state.
 */
#include "toggleswitch.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kTrackHeight = 24;
constexpr int kKnobInset = 3;
const QColor kTrackOff(0xdf, 0xe3, 0xe8);
const QColor kTrackOn(0xf6, 0xc1, 0x5b);  // amber: "on" powers the machine off
const QColor kBorder(0xb4, 0xbc, 0xc6);
} // namespace

ToggleSwitch::ToggleSwitch(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint on enter and leave, which the underMouse() shade in paintEvent() depends
    // on.
    setAttribute(Qt::WA_Hover);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
}

void ToggleSwitch::setOffText(const QString &text)
{
    m_offText = text;
    updateGeometry();
    update();
}

void ToggleSwitch::setOnText(const QString &text)
{
    m_onText = text;
    updateGeometry();
    update();
}

QSize ToggleSwitch::sizeHint() const
{
    const QFontMetrics fm(font());
    // Measuring both texts keeps the width constant when the switch toggles. A 30 px text gives 18
    // + 30 + 12 + 8 = 68 px.
    const int textWidth = qMax(fm.horizontalAdvance(m_offText), fm.horizontalAdvance(m_onText));
    const int knob = kTrackHeight - 2 * kKnobInset;
    return {knob + textWidth + 4 * kKnobInset + 8, kTrackHeight};
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    // The half-pixel inset keeps the 1 px border inside the widget.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = track.height() / 2;
    QColor fill = isChecked() ? kTrackOn : kTrackOff;
    if (!isEnabled())
        fill = fill.lighter(110);
    else if (underMouse())
        fill = fill.darker(106);
    p.setPen(QPen(kBorder, 1));
    p.setBrush(fill);
    p.drawRoundedRect(track, radius, radius);

    const qreal knob = track.height() - 2 * kKnobInset;
    const qreal knobX = isChecked() ? track.right() - kKnobInset - knob : track.left() + kKnobInset;
    const QRectF knobRect(knobX, track.top() + kKnobInset, knob, knob);
    p.setPen(QPen(kBorder, 1));
    p.setBrush(Qt::white);
    p.drawEllipse(knobRect);

    // The state text sits in the free part of the track, beside the knob.
    QRectF textRect = track.adjusted(kKnobInset, 0, -kKnobInset, 0);
    if (isChecked())
        textRect.setRight(knobRect.left() - 2);
    else
        textRect.setLeft(knobRect.right() + 2);
    p.setPen(isEnabled() ? QColor(Qt::black) : palette().color(QPalette::Disabled, QPalette::WindowText));
    p.setFont(font());
    p.drawText(textRect, Qt::AlignCenter, stateText());
}
