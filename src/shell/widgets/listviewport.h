#pragma once
// Where a list is scrolled to. Taken before the list's rows change and put back after,
// it keeps the rows the user looks at in place: a view otherwise scrolls after its
// current row wherever that row moves.

class QAbstractItemView;

class ListViewport
{
public:
    static ListViewport of(const QAbstractItemView *view);
    // Scrolls `view` back (as far as its rows now reach).
    void restore(QAbstractItemView *view) const;

private:
    int m_vertical = 0;
    int m_horizontal = 0;
};
