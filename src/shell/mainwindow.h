#pragma once
// The main window `frm_index`: seven tool pages down the left side, built from the form
// mainwindow.ui, each page a class with a form of its own. This class owns the view
// only: the fixed size, the window's font, the pop-up menus, the shutdown switch below
// the tabs and the service button's two faces. The pages' behaviour is wired up by the
// parts that own it, which reach the controls through the page that holds them.

#include <QMainWindow>

#include <memory>

namespace Ui {
class MainWindow;
}
class DownloadListTab;
class HistoryTab;
class LogTab;
class MediaToolsTab;
class OptionsTab;
class ProcessesTab;
class QMenu;
class SideTabWidget;
class TabPage;
class ToggleSwitch;
class VideoTab;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The client area at 96 dots per inch; Qt scales it with the screen.
    static constexpr QSize ClientSize{980, 600};

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The tab strip `cxpg_index` and its pages, in tab order.
    SideTabWidget *tabs() const;
    TabPage *page(int index) const;
    DownloadListTab *downloadListTab() const;
    VideoTab *videoTab() const;
    MediaToolsTab *mediaToolsTab() const;
    HistoryTab *historyTab() const;
    OptionsTab *optionsTab() const;
    ProcessesTab *processesTab() const;
    LogTab *logTab() const;

    // `dxtglswtch_onff`: shut the computer down when the downloads are done.
    ToggleSwitch *shutdownSwitch() const;
    // Shows the switch on or off with the hint of that state.
    void ShowShutdownSwitch(bool on);
    // The caption without the shutdown countdown (" Shutdown:" and the count) at its end.
    static QString CaptionWithoutCountdown(const QString &caption);

    // Shared context menu of the download, history, option and process lists.
    QMenu *pmeun() const { return m_pmeun; }
    // Menu of the video format list `lv_videolist`.
    QMenu *pmVidelist() const { return m_pmVidelist; }
    // Menu of the video log `redtvideolog`.
    QMenu *pmvideop() const { return m_pmvideop; }

    // Shows on `btn_admin` whether the aria2 service runs ("停止" to stop it) or not
    // ("启动" to start it), and clears the status line `txt_list`.
    void UpdateServiceButton(bool running);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyLook();
    void setupMenus();
    void placeShutdownSwitch();
    void centreOnScreen();

    std::unique_ptr<Ui::MainWindow> m_ui;
    QMenu *m_pmeun = nullptr;
    QMenu *m_pmVidelist = nullptr;
    QMenu *m_pmvideop = nullptr;
};
