/*
 * Builds the FFmpeg tab from its generated form and gives it its look. The constructor creates the
 * widgets; applyLook() then sets fonts and colours, paints the three inner pages white and
 * prepares the columns of the file list. No job runs here: other classes reach the controls
 * through ui() and connect their behaviour to them.
 */
#include "mediatoolstab.h"

#include "shell/widgets/controllook.h"
#include "shell/widgets/listcolumns.h"
#include "ui_mediatoolstab.h"

#include <QApplication>
#include <QHeaderView>

namespace {

// Sets the palette's Window colour and turns on automatic background filling. Both are needed: a
// plain child widget does not paint its Window colour unless autoFillBackground is on.
void makeWhite(QWidget *page)
{
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, Qt::white);
    page->setPalette(pal);
    page->setAutoFillBackground(true);
}

} // namespace

MediaToolsTab::MediaToolsTab(QWidget *parent)
    : TabPage(parent)
    , m_ui(std::make_unique<Ui::MediaToolsTab>())
{
    m_ui->setupUi(this);
}

// Defaulted here rather than in the header, because the unique_ptr can delete the form class only
// where its full definition is known.
MediaToolsTab::~MediaToolsTab() = default;

void MediaToolsTab::applyLook()
{
    using namespace LookColor;
    ApplyControlLooks(this, {
                                {"lnklbl1", UiFace::YaHei, 12, false, Grey},
                                {"btnfpupdate", UiFace::SegoeUi, 12, true, Crimson},
                                {"chklststrelist", UiFace::YaHei, 12, false, Blue},
                                {"cbb_vv", UiFace::YaHei, 13, false, Purple},
                                {"cbb_aa", UiFace::YaHei, 13, false, Teal},
                                {"cbb_ss", UiFace::YaHei, 13, false, Navy},
                                {"cbb_ext", UiFace::YaHei, 13, false, Navy},
                                {"cbb_outext", UiFace::YaHei, 13, false, Purple},
                                {"lbl_crfhint", UiFace::SegoeUi, 11, false, Purple},
                                {"mmo_flog", UiFace::YaHei, 12, false, Grey},
                                {"lv_flist", UiFace::YaHei, 12, false, Blue},
                                {"chkolds", UiFace::YaHei, 12, false, Grey},
                                {"chkonlysrt", UiFace::YaHei, 12, false, Grey},
                                {"chkonlys", UiFace::YaHei, 12, false, Grey},
                                {"chksrtx", UiFace::YaHei, 12, false, Grey},
                                {"chkassx", UiFace::YaHei, 12, false, Grey},
                                {"mmo_finfo", UiFace::YaHei, 12, false, HotLight},
                            });
    for (QWidget *page : {m_ui->cc_list, m_ui->cc_mer, m_ui->cc_info})
        makeWhite(page);

    ApplyListColumns(m_ui->lv_flist);
    QHeaderView *fileHeader = m_ui->lv_flist->header();
    // The last column takes the width left over, so no empty strip remains beside it.
    fileHeader->setStretchLastSection(true);
    fileHeader->setSectionsClickable(false);
    // The blue of the file list is for its rows; its header keeps the usual colours.
    SetTextColor(fileHeader, QApplication::palette(fileHeader).color(QPalette::ButtonText));
}
