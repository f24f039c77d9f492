/*
 * Builds the settings page from its generated form; the list styling waits for applyLook, when the
 * window's font is known.
 */
#include "optionstab.h"

#include "shell/controllook.h"
#include "ui_optionstab.h"

OptionsTab::OptionsTab(QWidget *parent)
    : TabPage(parent)
    , m_ui(std::make_unique<Ui::OptionsTab>())
{
    m_ui->setupUi(this);
}

OptionsTab::~OptionsTab() = default;

void OptionsTab::applyLook()
{
    SetUpReportList(m_ui->lv_conf);
}
