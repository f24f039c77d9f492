#pragma once
// The "配置管理" tab: the list of settings `lv_conf`.

#include "shell/tabpage.h"

#include <memory>

namespace Ui {
class OptionsTab;
}

class OptionsTab : public TabPage
{
    Q_OBJECT
public:
    explicit OptionsTab(QWidget *parent = nullptr);
    ~OptionsTab() override;

    void applyLook() override;

    Ui::OptionsTab *ui() const { return m_ui.get(); }

private:
    std::unique_ptr<Ui::OptionsTab> m_ui;
};
