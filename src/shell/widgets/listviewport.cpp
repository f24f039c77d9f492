#include "listviewport.h"

#include <QAbstractItemView>
#include <QScrollBar>

ListViewport ListViewport::of(const QAbstractItemView *view)
{
    ListViewport v;
    v.m_vertical = view->verticalScrollBar()->value();
    v.m_horizontal = view->horizontalScrollBar()->value();
    return v;
}

void ListViewport::restore(QAbstractItemView *view) const
{
    // Rows added since are laid out later; the scroll bars need their new range now.
    if (m_vertical > view->verticalScrollBar()->maximum() || m_horizontal > view->horizontalScrollBar()->maximum())
        view->doItemsLayout();
    view->verticalScrollBar()->setValue(m_vertical);
    view->horizontalScrollBar()->setValue(m_horizontal);
}
