#pragma once
// The "日志" tab: the read-only viewer `edt_log` and the links that choose what it shows.

#include "shell/tabpage.h"

#include <memory>

namespace Ui {
class LogTab;
}

class LogTab : public TabPage
{
    Q_OBJECT
public:
    explicit LogTab(QWidget *parent = nullptr);
    ~LogTab() override;

    void applyLook() override;

    Ui::LogTab *ui() const { return m_ui.get(); }

private:
    std::unique_ptr<Ui::LogTab> m_ui;
};
