#pragma once
// The "视频下载" tab: the address box, the format list `lv_videolist` and the video log.

#include "shell/tabpage.h"

#include <memory>

namespace Ui {
class VideoTab;
}

class VideoTab : public TabPage
{
    Q_OBJECT
public:
    explicit VideoTab(QWidget *parent = nullptr);
    ~VideoTab() override;

    void applyLook() override;

    Ui::VideoTab *ui() const { return m_ui.get(); }

private:
    std::unique_ptr<Ui::VideoTab> m_ui;
};
