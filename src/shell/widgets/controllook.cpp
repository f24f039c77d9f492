/*
 * Applies fonts and text colours to controls found by object name, and gives report lists their
 * columns and header behaviour.
 */
#include "controllook.h"

#include "shell/widgets/listcolumns.h"

#include <QHeaderView>
#include <QPalette>
#include <QTableView>
#include <QWidget>

void ApplyControlLooks(QWidget *root, std::initializer_list<ControlLook> looks)
{
    for (const ControlLook &look : looks) {
        auto *w = root->findChild<QWidget *>(QLatin1String(look.name));
        // An unknown name stops a build with asserts; without them the entry is skipped and the
        // rest still apply.
        Q_ASSERT_X(w, "ApplyControlLooks", look.name);
        if (!w)
            continue;
        w->setFont(UiFont(look.face, look.pixelSize, look.bold));
        if (look.color.isValid())
            SetTextColor(w, look.color);
    }
}

void SetTextColor(QWidget *w, const QColor &color)
{
    // Starts from the control's own palette and leaves the disabled group alone, so disabled text
    // keeps its look.
    QPalette pal = w->palette();
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        for (const auto group : {QPalette::Active, QPalette::Inactive})
            pal.setColor(group, role, color);
    w->setPalette(pal);
}

void SetUpReportList(QAbstractItemView *list, bool movable)
{
    ApplyListColumns(list);
    if (auto *table = qobject_cast<QTableView *>(list)) {
        table->horizontalHeader()->setSectionsClickable(false);
        table->horizontalHeader()->setSectionsMovable(movable);
    }
}
