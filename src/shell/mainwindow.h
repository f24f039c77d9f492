#pragma once
// The main window `frm_index`: seven tool pages down the left side, built from the form
// mainwindow.ui. This class owns the view only: the fixed size, the look the form cannot
// express (pixel fonts, colours, column widths), the pop-up menus and the service
// button's two faces. The pages' behaviour is wired up by the parts that own it, which
// reach the controls through ui() by their form names.

#include <QMainWindow>

#include <memory>

namespace Ui {
class MainWindow;
}
class QMenu;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The client area at 96 dots per inch; Qt scales it with the screen.
    static constexpr QSize ClientSize{980, 600};

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    Ui::MainWindow *ui() const { return m_ui.get(); }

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
    void setupLists();
    void setupMenus();
    void placeShutdownSwitch();
    void centreOnScreen();

    std::unique_ptr<Ui::MainWindow> m_ui;
    QMenu *m_pmeun = nullptr;
    QMenu *m_pmVidelist = nullptr;
    QMenu *m_pmvideop = nullptr;
};
