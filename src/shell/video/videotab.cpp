/*
 * Builds the form in the constructor; applyLook then sets the fonts, colours and list columns,
 * finding controls by object name, so it needs the widgets that setupUi has created by then.
 */
#include "videotab.h"

#include "shell/widgets/controllook.h"
#include "ui_videotab.h"

#include <QLineEdit>

VideoTab::VideoTab(QWidget *parent)
    : TabPage(parent)
    , m_ui(std::make_unique<Ui::VideoTab>())
{
    m_ui->setupUi(this);
}

VideoTab::~VideoTab() = default;

void VideoTab::applyLook()
{
    ApplyControlLooks(this, {
                                {"btndown", UiFace::YaHei, 12, false, LookColor::Black},
                                {"redtvideolog", UiFace::Verdana, 12, false, LookColor::Grey},
                            });
    SetUpReportList(m_ui->lv_videolist);
    m_ui->edt_vurl->lineEdit()->setPlaceholderText(QStringLiteral("完整的视频网站地址"));
}
