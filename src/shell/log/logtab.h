#pragma once
// The "日志" tab: the read-only viewer `edt_log` and the links of `jvlnklbl2` that
// choose what it shows.

#include "shell/tabpage.h"

#include <functional>
#include <memory>

namespace Ui {
class LogTab;
}

class LogTab : public TabPage
{
    Q_OBJECT
public:
    // Makes the text of a link's view ("DataJson", "DData", "DM", "Conf", "BT", "Yudown").
    using ViewSource = std::function<QString(const QString &param)>;

    explicit LogTab(QWidget *parent = nullptr);
    ~LogTab() override;

    void applyLook() override;

    Ui::LogTab *ui() const { return m_ui.get(); }

    // Where the links take their views from; without one the links do nothing.
    void setViewSource(ViewSource source) { m_source = std::move(source); }
    // How long "数据加载中..." stands before the view, in ms.
    static constexpr int LoadingMs = 800;

    // A link was followed: "数据加载中..." for a moment, then the view (from the event
    // loop, LoadingMs later). A link followed meanwhile takes the box over.
    void showLogView(const QString &param);

private:
    std::unique_ptr<Ui::LogTab> m_ui;
    ViewSource m_source;
    quint64 m_clicks = 0;
};
