#pragma once
// The "下载历史" tab: the list of every download record `lv_histdown`. The history page
// (HistoryPage) gives it its behaviour.

#include "shell/tabpage.h"

#include <memory>

namespace Ui {
class HistoryTab;
}

class HistoryTab : public TabPage
{
    Q_OBJECT
public:
    explicit HistoryTab(QWidget *parent = nullptr);
    ~HistoryTab() override;

    void applyLook() override;

    Ui::HistoryTab *ui() const { return m_ui.get(); }

private:
    std::unique_ptr<Ui::HistoryTab> m_ui;
};
