/*
 * Lets the user choose which files of a torrent to download and sends the choice to aria2.
 * TorrentFileSelector loads the torrent's status, runs the dialog and sends the resulting
 * selection for the gid. In the dialog, TorrentSelection holds the truth and the list widget
 * mirrors it: a click or link changes the selection first, then syncRows copies the check states
 * back. m_syncing marks those copies so that they are not taken for clicks.
 */
#include "torrentselectdialog.h"

#include "aria2/aria2requests.h"
#include "common/util/prompts.h"

#include "downloads/store/downloadstore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>

namespace {

constexpr auto ClickedColour = "#008000";
constexpr auto HoveredColour = "#FF0000";

// Clears the pointer on every way out of the dialog.
class ListGuard
{
public:
    explicit ListGuard(QPointer<QListWidget> &list) : m_list(list) {}
    // QPointer::clear only forgets the widget and does not delete it; the list belongs to the
    // dialog.
    ~ListGuard() { m_list.clear(); }
    ListGuard(const ListGuard &) = delete;
    ListGuard &operator=(const ListGuard &) = delete;

private:
    QPointer<QListWidget> &m_list;
};

} // namespace

TorrentSelectDialog::TorrentSelectDialog(const QString &heading, TorrentSelection selection, QWidget *parent)
    : DialogBuilder(QStringLiteral("BT下载可选项"), DialogWidth, parent), m_selection(std::move(selection))
{
    m_heading = addLabel(heading);
    m_heading->setObjectName(QStringLiteral("lbl_BtName"));
    m_heading->setWordWrap(false);
    // The heading can carry the torrent's own name, so it is shown as plain text and markup in it
    // has no effect.
    m_heading->setTextFormat(Qt::PlainText);

    m_count = addLabel(m_selection.countText());
    m_count->setObjectName(QStringLiteral("lbl_BtCount"));
    QFont bold = m_count->font();
    bold.setBold(true);
    m_count->setFont(bold);

    m_list = addCheckList(ListHeight);
    m_list->setObjectName(QStringLiteral("FileChoiceList"));
    // Filled before itemChanged is connected, so building the rows does not reach onItemChanged.
    fillRows();
    connect(m_list, &QListWidget::itemChanged, this, &TorrentSelectDialog::onItemChanged);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &TorrentSelectDialog::onItemDoubleClicked);

    auto *linkRow = new QWidget;
    auto *rowLayout = new QHBoxLayout(linkRow);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addStretch(1);
    m_links = new QLabel(linkRow);
    m_links->setObjectName(QStringLiteral("lnk_BtExt"));
    m_links->setTextFormat(Qt::RichText);
    m_links->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // With external opening on, QLabel would open the link itself and not emit linkActivated.
    m_links->setOpenExternalLinks(false);
    m_links->setAutoFillBackground(false);
    m_links->setAttribute(Qt::WA_TranslucentBackground);
    rowLayout->addWidget(m_links, 0, Qt::AlignRight | Qt::AlignBottom);
    addWidget(linkRow);
    renderLinks();
    connect(m_links, &QLabel::linkActivated, this, &TorrentSelectDialog::onLinkActivated);
    connect(m_links, &QLabel::linkHovered, this, [this](const QString &href) {
        m_hovered = href;
        renderLinks();
    });

    // Result 1 is the one SelectTorrentFiles takes as consent; any other ends without sending.
    addButton(QStringLiteral(R"({"Caption":"下载","ModalResult":1})"));
    addButton(QStringLiteral(R"({"Caption":"取消","ModalResult":2})"));
}

void TorrentSelectDialog::fillRows()
{
    // Setting flags and check state on an item already in the list emits itemChanged, so the mark
    // is needed whenever this runs with the slot connected.
    m_syncing = true;
    m_list->clear();
    for (const TorrentFileRow &row : m_selection.rows()) {
        auto *item = new QListWidgetItem(row.text, m_list);
        // A disabled row stays checkable, so its box still shows the state, but without
        // ItemIsEnabled the user cannot change it.
        Qt::ItemFlags flags = Qt::ItemIsUserCheckable;
        if (row.enabled)
            flags |= Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        item->setFlags(flags);
        item->setCheckState(row.checked ? Qt::Checked : Qt::Unchecked);
    }
    m_syncing = false;
}

void TorrentSelectDialog::syncRows()
{
    // Without the mark each setCheckState that changes a box would come back through onItemChanged
    // as if the user had clicked it.
    m_syncing = true;
    const QList<TorrentFileRow> &rows = m_selection.rows();
    for (int i = 0; i < rows.size() && i < m_list->count(); ++i)
        m_list->item(i)->setCheckState(rows[i].checked ? Qt::Checked : Qt::Unchecked);
    m_syncing = false;
}

// The order matters to renderLinks: the two fixed links come first, then one per extension. Two
// extensions give unall, all, ext0, ext1.
QStringList TorrentSelectDialog::linkHrefs() const
{
    QStringList hrefs{QStringLiteral("unall"), QStringLiteral("all")};
    for (int i = 0; i < m_selection.extensions().size(); ++i)
        hrefs << QStringLiteral("ext") + QString::number(i);
    return hrefs;
}

// Turns a link back into what applyLink takes. With two extensions "ext1" gives the second one,
// while "ext2" or "extra" gives a null string.
QString TorrentSelectDialog::paramOf(const QString &href) const
{
    if (href == u"unall")
        return QStringLiteral(".unall");
    if (href == u"all")
        return QStringLiteral(".all");
    if (href.startsWith(QLatin1String("ext"))) {
        bool ok = false;
        const int i = href.mid(3).toInt(&ok);
        if (ok && i >= 0 && i < m_selection.extensions().size())
            return m_selection.extensions().at(i);
    }
    return {};
}

void TorrentSelectDialog::renderLinks()
{
    // Extensions come from the torrent: they reach the label only escaped, and links
    // carry an index instead of the text.
    const QStringList hrefs = linkHrefs();
    QStringList parts;
    for (int i = 0; i < hrefs.size(); ++i) {
        QString caption;
        if (i == 0) {
            caption = QStringLiteral("全否");
        } else if (i == 1) {
            caption = QStringLiteral("全选");
        } else {
            // Link 2 is extension 0, because the two fixed links come first. Only the first comma
            // is taken out of the caption; the extension itself stays unchanged.
            caption = m_selection.extensions().at(i - 2);
            if (const qsizetype comma = caption.indexOf(u','); comma >= 0)
                caption.remove(comma, 1);
        }
        QString body = caption.toHtmlEscaped();
        const QString &href = hrefs[i];
        // The hover colour wins over the clicked one. An empty m_hovered matches no link, so a
        // clicked link shows its own colour again.
        if (href == m_hovered)
            body = QStringLiteral("<span style=\"color:") + QLatin1String(HoveredColour) + QStringLiteral("\">") + body
                   + QStringLiteral("</span>");
        else if (m_clicked.contains(href))
            body = QStringLiteral("<span style=\"color:") + QLatin1String(ClickedColour) + QStringLiteral("\">") + body
                   + QStringLiteral("</span>");
        parts << QStringLiteral("<a href=\"") + href + QStringLiteral("\">") + body + QStringLiteral("</a>");
    }
    m_links->setText(parts.join(u' '));
}

void TorrentSelectDialog::onLinkActivated(const QString &href)
{
    const QString p = paramOf(href);
    // Null, not empty, marks an unknown link, so an extension with empty text would still count.
    // An unknown link is neither remembered as clicked nor applied.
    if (href != u"unall" && href != u"all" && p.isNull())
        return;
    m_clicked.insert(href);
    activateLink(p);
    renderLinks();
}

void TorrentSelectDialog::activateLink(const QString &p)
{
    m_selection.applyLink(p);
    syncRows();
}

void TorrentSelectDialog::onItemChanged(QListWidgetItem *item)
{
    if (m_syncing)
        return;
    const int row = m_list->row(item);
    // A refused change (a disabled row) is put back.
    if (!m_selection.setChecked(row, item->checkState() == Qt::Checked))
        syncRows();
}

void TorrentSelectDialog::onItemDoubleClicked(QListWidgetItem *item)
{
    const int row = m_list->row(item);
    if (!m_selection.toggle(row))
        return;
    syncRows();
    // The item is still valid, as syncRows changes the rows in place and does not rebuild them.
    // The highlight left by the double click is taken off.
    item->setSelected(false);
}

// --- TorrentFileSelector ----------------------------------------------------------------

TorrentFileSelector::TorrentFileSelector(RuntimeState &runtime, DownloadStore &store,
                                         std::function<bool()> addingDownloads, QWidget *parent)
    : m_rt(runtime), m_store(store), m_addingDownloads(std::move(addingDownloads)), m_parent(parent),
      m_requests(std::make_unique<Aria2Requests>(runtime))
{
}

TorrentFileSelector::~TorrentFileSelector() = default;

QCoro::Task<> TorrentFileSelector::SelectTorrentFiles(QString gid)
{
    // Read before the first wait, because the adds may be over by the time the status arrives.
    // Without the callback the torrent counts as not new.
    const bool newTorrent = m_addingDownloads && m_addingDownloads();
    const std::optional<JsonNode> loaded = co_await LoadTorrentStatus(*m_requests, gid);
    if (!loaded)
        co_return;
    const JsonNode &status = *loaded;
    const QString name = status.text("bittorrent/info/name");
    QString heading;
    {
        // The lock covers just the two lookups and is released before the dialog opens; held
        // through exec, it would keep others out of the store for as long as the user thinks.
        auto lock = m_store.lock();
        heading = TorrentHeading(name, m_store.GetItemName(lock, gid, QStringLiteral("_title")),
                                 m_store.GetItemRecord(lock, gid, QStringLiteral("uri")));
    }
    const JsonNode *files = status.find("files");
    // A status without files gives an empty list, not an error.
    TorrentSelectDialog dialog(heading, TorrentSelection::fromFiles(files ? *files : JsonNode::array(), newTorrent),
                               m_parent);
    QString sel;
    {
        // The inner scope ends the guard before the send below, so m_list is set only while the
        // dialog is up; the early return for a cancel clears it too.
        ListGuard guard(m_list);
        m_list = dialog.checkList();
        if (dialog.exec() != 1)
            co_return;
        sel = dialog.selection().selectFile();
    }
    if (sel.isEmpty()) {
        // aria2 needs at least one file: the download stays paused, and the user knows why.
        ShowNotice(QStringLiteral("未选择任何文件, 下载保持暂停: ") + heading, 0);
        co_return;
    }
    // gid was passed by value, so it is still valid after the waits and the dialog; newTorrent is
    // the value read at the start.
    co_await SendTorrentSelection(*m_requests, gid, sel, newTorrent);
}
