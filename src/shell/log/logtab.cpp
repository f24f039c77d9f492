/*
 * Shows a log view when a link in the label is followed: a loading text first, then the text from
 * the view source.
 */
#include "logtab.h"

#include "downloads/log/logviews.h"
#include "shell/widgets/controllook.h"
#include "ui_logtab.h"

#include <QTimer>

LogTab::LogTab(QWidget *parent)
    : TabPage(parent)
    , m_ui(std::make_unique<Ui::LogTab>())
{
    m_ui->setupUi(this);
    // With external links on, QLabel would open the link itself and not emit linkActivated.
    m_ui->jvlnklbl2->setOpenExternalLinks(false);
    m_ui->jvlnklbl2->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(m_ui->jvlnklbl2, &QLabel::linkActivated, this, &LogTab::showLogView);
}

LogTab::~LogTab() = default;

void LogTab::applyLook()
{
    ApplyControlLooks(this, {{"edt_log", UiFace::YaHei, 13, false, {}}});
}

void LogTab::showLogView(const QString &param)
{
    if (!m_source)
        return;
    // Each click takes a number: if click 5 follows click 4 within the delay, the timer of 4 finds
    // m_clicks at 5 and leaves the box alone.
    const quint64 click = ++m_clicks;
    m_ui->edt_log->clear();
    m_ui->edt_log->setPlainText(LogViews::loading());
    QTimer::singleShot(LoadingMs, this, [this, click, param] {
        if (click != m_clicks || !m_source)
            return;  // a later link shows instead
        m_ui->edt_log->setPlainText(m_source(param));
    });
}
