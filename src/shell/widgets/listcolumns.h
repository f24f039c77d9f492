#pragma once
// Columns of the window's report lists: caption, width, smallest width and alignment,
// in order, by the list's name. Lists whose rows come from a model take their header
// captions from here too, so a model and the form never disagree.

#include <QList>
#include <QString>
#include <QStringView>
#include <QVariant>
#include <Qt>

class QAbstractItemView;

struct ListColumn
{
    QString caption;
    int width = 50;  // also the width of a column the form leaves at its default
    int minimum = 0;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    // Takes the width the other columns leave, so the list never scrolls sideways.
    bool fills = false;
};

// The columns of the list with that object name; empty for a list the form does not know.
const QList<ListColumn> &ListColumnsOf(QStringView listName);

// A model's header data for the list with that name: the caption and the alignment of a
// horizontal section, nothing else.
QVariant ListColumnHeader(QStringView listName, int section, Qt::Orientation orientation, int role);

// Gives the list (found by its object name) its column captions and widths and keeps
// each column at least as wide as its minimum. Item widgets get their header items;
// a bare view without a model gets an empty model that carries the captions, to be
// replaced by the real one, after which this is called again for the widths.
void ApplyListColumns(QAbstractItemView *list);
