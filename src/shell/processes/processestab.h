#pragma once
// The "进程管理" tab: the list of network processes `lst_press`.

#include "shell/tabpage.h"

#include <memory>

namespace Ui {
class ProcessesTab;
}

class ProcessesTab : public TabPage
{
    Q_OBJECT
public:
    explicit ProcessesTab(QWidget *parent = nullptr);
    ~ProcessesTab() override;

    void applyLook() override;

    Ui::ProcessesTab *ui() const { return m_ui.get(); }

private:
    std::unique_ptr<Ui::ProcessesTab> m_ui;
};
