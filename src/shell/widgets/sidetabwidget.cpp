/*
 * Draws and drives a vertical tab strip whose captions stay horizontal. SideTabBar fixes the size
 * of a tab, paints background, image, caption and focus frame itself, and handles the vertical
 * arrow keys; switching pages still goes through QTabBar's current index. SideTabWidget installs
 * that bar on its left side and paints the strip behind it over the full height.
 */
#include "sidetabwidget.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

namespace {
const QColor kStrip(0xe9, 0xed, 0xf2);
const QColor kStripEdge(0xc9, 0xd0, 0xd9);
const QColor kHover(0xdc, 0xe3, 0xec);
const QColor kAccent(0x2f, 0x7f, 0xd8);
} // namespace

SideTabBar::SideTabBar(QWidget *parent)
    : QTabBar(parent)
{
    setShape(QTabBar::RoundedWest);
    setDrawBase(false);
    setExpanding(false);
    setUsesScrollButtons(false);
    setIconSize(QSize(IconSize, IconSize));
    // Reached with Tab; a click changes the page without taking the focus from its controls.
    setFocusPolicy(Qt::TabFocus);
    // paintEvent finds the hovered tab from the cursor position, so the bar needs hover and move
    // events even while no button is pressed.
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
}

void SideTabBar::keyPressEvent(QKeyEvent *event)
{
    const int step = event->key() == Qt::Key_Up ? -1 : event->key() == Qt::Key_Down ? 1 : 0;
    // Other keys, and arrows pressed with a modifier, keep QTabBar's handling.
    if (step == 0 || event->modifiers() != Qt::NoModifier) {
        QTabBar::keyPressEvent(event);
        return;
    }
    // Steps over disabled and hidden tabs and stops at the ends without wrapping. With tab 1
    // current and tab 2 disabled, Down selects tab 3; if there is no further usable tab, the
    // selection stays.
    for (int i = currentIndex() + step; i >= 0 && i < count(); i += step) {
        if (isTabEnabled(i) && isTabVisible(i)) {
            setCurrentIndex(i);
            break;
        }
    }
    // Accepted even when nothing changed, so the key does not travel on to the parent at either
    // end of the strip.
    event->accept();
}

QSize SideTabBar::tabSizeHint(int) const
{
    // Vertical bars take the hint as (thickness, extent along the bar).
    return {TabWidth, TabHeight};
}

void SideTabBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const int hovered = underMouse() ? tabAt(mapFromGlobal(QCursor::pos())) : -1;
    for (int i = 0; i < count(); ++i) {
        const QRect r = tabRect(i);
        const bool selected = i == currentIndex();
        if (selected) {
            p.fillRect(r, palette().color(QPalette::Window));
            p.fillRect(QRect(r.left(), r.top(), 3, r.height()), kAccent);
        } else if (i == hovered && isTabEnabled(i)) {
            p.fillRect(r, kHover);
        }

        const QIcon::Mode mode = isTabEnabled(i) ? QIcon::Normal : QIcon::Disabled;
        // For a tab at (0, 0) of 100 x 66, center().x() is 49, so the icon starts at 49 - 16 + 1 =
        // 34 and spans 34 to 65, with 34 pixels free on each side. It covers rows 8 to 39, which
        // leaves the caption rows 41 to 62.
        const QRect iconRect(r.center().x() - IconSize / 2 + 1, r.top() + 8, IconSize, IconSize);
        tabIcon(i).paint(&p, iconRect, Qt::AlignCenter, mode);

        QFont f = font();
        f.setBold(selected);
        p.setFont(f);
        p.setPen(selected ? kAccent : palette().color(isTabEnabled(i) ? QPalette::Active : QPalette::Disabled,
                                                      QPalette::WindowText));
        const QRect textRect(r.left() + 2, iconRect.bottom() + 2, r.width() - 4, r.bottom() - iconRect.bottom() - 4);
        p.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop, tabText(i));

        if (selected && hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = r.adjusted(5, 3, -3, -3);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
        }
    }
}

SideTabWidget::SideTabWidget(QWidget *parent)
    : QTabWidget(parent)
{
    // The bar has to be replaced before any page is added; QTabWidget does not support a later
    // change.
    setTabBar(new SideTabBar(this));
    setTabPosition(QTabWidget::West);
    setDocumentMode(true);
    // The strip takes the focus (the page widget passes it on to the strip).
    setFocusPolicy(Qt::TabFocus);
}

void SideTabWidget::nameTabs()
{
    for (int i = 0; i < count(); ++i) {
        tabBar()->setAccessibleTabName(i, tabText(i));
        widget(i)->setAccessibleName(tabText(i));
    }
}

QRect SideTabWidget::stripRect() const
{
    return QRect(0, 0, tabBar()->width(), height());
}

void SideTabWidget::paintEvent(QPaintEvent *event)
{
    {
        // The inner block ends this painter before the base class paints, as a widget allows one
        // active painter at a time. The strip must come first to lie beneath what the base class
        // draws.
        QPainter p(this);
        const QRect strip = stripRect();
        p.fillRect(strip, kStrip);
        p.fillRect(QRect(strip.right(), 0, 1, strip.height()), kStripEdge);
    }
    QTabWidget::paintEvent(event);
}
