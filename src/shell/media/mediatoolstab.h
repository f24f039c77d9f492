#pragma once
// The "FFmpeg" tab: its own tabs for batch conversion (`cc_list`), merge/cut/convert
// (`cc_mer`) and file information (`cc_info`), all on white.

#include "shell/tabpage.h"

#include <memory>

namespace Ui {
class MediaToolsTab;
}

class MediaToolsTab : public TabPage
{
    Q_OBJECT
public:
    explicit MediaToolsTab(QWidget *parent = nullptr);
    ~MediaToolsTab() override;

    void applyLook() override;

    Ui::MediaToolsTab *ui() const { return m_ui.get(); }

private:
    std::unique_ptr<Ui::MediaToolsTab> m_ui;
};
