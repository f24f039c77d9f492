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

    // The look the page's form cannot express: fonts, colours, list columns. Called by
    // the window once the page sits in it and the window's font is set, as sizes the
    // controls work out depend on that font.
    virtual void applyLook() {}

signals:
    void becameCurrent();
};
