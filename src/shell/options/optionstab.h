#pragma once
// The "配置管理" tab: the list of aria2's global options `lv_conf` and its model. The
// options page (OptionsPage) gives it its behaviour.

#include "shell/tabpage.h"

#include <memory>

namespace Ui {
class OptionsTab;
}
class OptionListModel;

class OptionsTab : public TabPage
{
    Q_OBJECT
public:
    explicit OptionsTab(QWidget *parent = nullptr);
    ~OptionsTab() override;

    void applyLook() override;

    Ui::OptionsTab *ui() const { return m_ui.get(); }
    OptionListModel *model() const { return m_model; }

private:
    std::unique_ptr<Ui::OptionsTab> m_ui;
    OptionListModel *m_model;
};
