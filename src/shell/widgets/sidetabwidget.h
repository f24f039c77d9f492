#pragma once
// A page control with its tabs down the left side. Each tab shows its image above a
// caption that reads horizontally, which suits short Chinese captions better than the
// rotated text of a plain west-side tab bar. The strip is reached with Tab and switched
// with the arrow keys; each tab is named to screen readers by its caption.

#include <QTabBar>
#include <QTabWidget>

class SideTabBar : public QTabBar
{
    Q_OBJECT

public:
    static constexpr int TabWidth = 100;
    static constexpr int TabHeight = 66;
    static constexpr int IconSize = 32;

    explicit SideTabBar(QWidget *parent = nullptr);

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }
    void paintEvent(QPaintEvent *event) override;
    // Up and Down move along the strip as Left and Right do on a horizontal one.
    void keyPressEvent(QKeyEvent *event) override;
};

class SideTabWidget : public QTabWidget
{
    Q_OBJECT

public:
    explicit SideTabWidget(QWidget *parent = nullptr);

    // The strip along the left edge that holds the tabs (also below the last tab).
    QRect stripRect() const;
    // Names every tab, and the page it shows, to screen readers by the tab's caption
    // (run once the captions are set).
    void nameTabs();

protected:
    void paintEvent(QPaintEvent *event) override;
};
