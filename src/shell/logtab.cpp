/*
 * Builds the log tab from its generated form and sets the viewer's font in applyLook().
 */
#include "logtab.h"

#include "shell/controllook.h"
#include "ui_logtab.h"

LogTab::LogTab(QWidget *parent)
    : TabPage(parent)
    , m_ui(std::make_unique<Ui::LogTab>())
{
    m_ui->setupUi(this);
}

LogTab::~LogTab() = default;

void LogTab::applyLook()
{
    ApplyControlLooks(this, {{"edt_log", UiFace::YaHei, 13, false, {}}});
}
