/*
 * Builds the options page from its generated form and connects the list to a model that is a child
 * of the page, so Qt deletes both together.
 */
#include "optionstab.h"

#include "shell/widgets/controllook.h"
#include "shell/options/optionlistmodel.h"
#include "ui_optionstab.h"

OptionsTab::OptionsTab(QWidget *parent)
    : TabPage(parent)
    , m_ui(std::make_unique<Ui::OptionsTab>())
    , m_model(new OptionListModel(this))
{
    m_ui->setupUi(this);
    m_ui->lv_conf->setModel(m_model);
    m_ui->lv_conf->setContextMenuPolicy(Qt::CustomContextMenu);
}

OptionsTab::~OptionsTab() = default;

void OptionsTab::applyLook()
{
    SetUpReportList(m_ui->lv_conf);
}
