#pragma once
// The "正在下载" tab: the download list `lv_downlist`, the buttons below it and the
// status line `txt_list`. The download page (DownloadPage) gives it its behaviour.

#include "shell/tabpage.h"

#include <memory>

namespace Ui {
class DownloadListTab;
}

class DownloadListTab : public TabPage
{
    Q_OBJECT
public:
    explicit DownloadListTab(QWidget *parent = nullptr);
    ~DownloadListTab() override;

    void applyLook() override;

    Ui::DownloadListTab *ui() const { return m_ui.get(); }

private:
    std::unique_ptr<Ui::DownloadListTab> m_ui;
};
