#pragma once
// One page of the main window's side tabs. The window's controller calls shown()
// each time the page's tab becomes the current one; parts that work on the page
// listen to becameCurrent() rather than to the tab strip.

#include <QWidget>

class TabPage : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

    void shown() { emit becameCurrent(); }

signals:
    void becameCurrent();
};
