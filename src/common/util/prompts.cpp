/*
 * Sends user prompts through one process-wide pointer, so that the same calls can open windows,
 * write log lines or replay queued answers. The free functions build titles, captions and the
 * start folder, then ask the current implementation; the pickers also store the folder of the
 * result for the next pick. With no implementation set, the headless one answers no or cancel at
 * once. The scripted one records a call before it answers, and a scope guard swaps implementations
 * and puts the former one back.
 */
#include "prompts.h"

#include "appstate.h"
#include "common/settings/settingkeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <atomic>

namespace {

// Null means headless. Shared by all threads and not owned: whoever sets it must keep the object
// alive until it is replaced.
std::atomic<Prompts *> g_current{nullptr};

HeadlessPrompts &headless()
{
    // Built on first use, so even a prompt raised during start-up finds it ready.
    static HeadlessPrompts h;
    return h;
}

// Picks the text that stands for a dialog in the records: the first read-only memo, else the first
// label. An editable memo does not count, since it holds input.
QString dialogBody(const DialogForm &form)
{
    for (const DialogControl &c : form.controls)
        if (c.kind == DialogControl::Kind::Memo && c.readOnly)
            return c.text;
    for (const DialogControl &c : form.controls)
        if (c.kind == DialogControl::Kind::Label)
            return c.text;
    return {};
}

} // namespace

// --- Prompts ---------------------------------------------------------------------

Prompts &Prompts::instance()
{
    // Pairs with the release store in setInstance(): a thread that sees the pointer also sees the
    // finished object behind it.
    Prompts *p = g_current.load(std::memory_order_acquire);
    return p ? *p : headless();
}

void Prompts::setInstance(Prompts *prompts)
{
    g_current.store(prompts, std::memory_order_release);
}

// --- HeadlessPrompts ---------------------------------------------------------------

void HeadlessPrompts::showNotice(const QString &text, int kind, const QString &caption)
{
    qWarning().noquote() << "notice" << kind << caption << text;
}

bool HeadlessPrompts::askYesNo(const QString &text, const QString &caption)
{
    qWarning().noquote() << "question answered no:" << caption << text;
    return false;
}

QString HeadlessPrompts::pickFile(const QString &title, const QString &, const QString &, const QString &)
{
    qWarning().noquote() << "file picker cancelled:" << title;
    return {};
}

QStringList HeadlessPrompts::pickFiles(const QString &title, const QString &, const QString &, const QString &)
{
    qWarning().noquote() << "file picker cancelled:" << title;
    return {};
}

QString HeadlessPrompts::pickFolder(const QString &title, const QString &, const QString &)
{
    qWarning().noquote() << "folder picker cancelled:" << title;
    return {};
}

void HeadlessPrompts::showToast(const QString &title, const QString &body)
{
    qWarning().noquote() << "toast" << title << body;
}

void HeadlessPrompts::copyToClipboard(const QString &text)
{
    qWarning().noquote() << "no clipboard without a window; dropped" << text.size() << "characters";
}

int HeadlessPrompts::runDialog(DialogForm &form)
{
    // The form is left as it came, so its boxes keep their initial texts.
    qWarning().noquote() << "dialog cancelled:" << form.caption;
    return DialogCancel;
}

// --- ScriptedPrompts ---------------------------------------------------------------

QStringList ScriptedPrompts::texts(const QString &call) const
{
    QStringList out;
    for (const Shown &s : shown)
        if (call.isEmpty() || s.call == call)
            out << s.text;
    return out;
}

void ScriptedPrompts::clear()
{
    // Records and unused answers both go, but the whileNoticeOpen callback stays set.
    shown.clear();
    forms.clear();
    clipboard.clear();
    m_yesNo.clear();
    m_files.clear();
    m_fileLists.clear();
    m_folders.clear();
    m_dialogs.clear();
}

void ScriptedPrompts::showNotice(const QString &text, int kind, const QString &caption)
{
    shown.append({QStringLiteral("notice"), caption, text, kind, {}});
    // Runs after the record is made, so the callback finds this notice in `shown`, and prompts it
    // raises are recorded behind it.
    if (whileNoticeOpen)
        whileNoticeOpen();
}

bool ScriptedPrompts::askYesNo(const QString &text, const QString &caption)
{
    shown.append({QStringLiteral("ask"), caption, text, 0, {}});
    if (m_yesNo.empty())
        return false;
    const bool yes = m_yesNo.front();
    m_yesNo.pop_front();
    return yes;
}

QString ScriptedPrompts::pickFile(const QString &title, const QString &filter, const QString &,
                                  const QString &startDir)
{
    // `text` holds the filter and `extra` the start folder; pickFolder() differs and puts the
    // start folder in `text`. The default extension is not recorded.
    shown.append({QStringLiteral("pickFile"), title, filter, 0, startDir});
    if (m_files.empty())
        return {};
    QString path = m_files.front();
    m_files.pop_front();
    return path;
}

QStringList ScriptedPrompts::pickFiles(const QString &title, const QString &filter, const QString &,
                                       const QString &startDir)
{
    shown.append({QStringLiteral("pickFiles"), title, filter, 0, startDir});
    // An empty list put in the queue looks the same to the caller as an empty queue: both are a
    // cancel.
    if (m_fileLists.empty())
        return {};
    QStringList paths = m_fileLists.front();
    m_fileLists.pop_front();
    return paths;
}

QString ScriptedPrompts::pickFolder(const QString &title, const QString &okText, const QString &startDir)
{
    shown.append({QStringLiteral("pickFolder"), title, startDir, 0, okText});
    if (m_folders.empty())
        return {};
    QString path = m_folders.front();
    m_folders.pop_front();
    return path;
}

void ScriptedPrompts::showToast(const QString &title, const QString &body)
{
    shown.append({QStringLiteral("toast"), title, body, 0, {}});
}

void ScriptedPrompts::copyToClipboard(const QString &text)
{
    shown.append({QStringLiteral("clipboard"), {}, text, 0, {}});
    clipboard = text;
}

int ScriptedPrompts::runDialog(DialogForm &form)
{
    shown.append({QStringLiteral("dialog"), form.caption, dialogBody(form), 0, form.buttons.join(u'\n')});
    // Copied before the answers go in, so `forms` keeps the texts the dialog opened with.
    forms.append(form);
    if (m_dialogs.empty())
        return DialogCancel;
    const DialogAnswer answer = m_dialogs.front();
    m_dialogs.pop_front();
    int next = 0;
    // The typed boxes in order: edits and editable memos.
    for (DialogControl &c : form.controls) {
        // Folder and File boxes take a text as well; only labels and read-only memos are passed
        // over. With a Label, an Edit, a read-only Memo and a File, the texts "a" and "b" go to
        // the Edit and the File.
        if (c.kind == DialogControl::Kind::Label || (c.kind == DialogControl::Kind::Memo && c.readOnly))
            continue;
        // Boxes beyond the queued texts keep their own, and surplus texts are ignored. The result
        // plays no part here: a queued cancel fills in the texts too.
        if (next < answer.edits.size())
            c.text = answer.edits.at(next);
        ++next;
    }
    return answer.result;
}

// --- ScopedPrompts -----------------------------------------------------------------

ScopedPrompts::ScopedPrompts(Prompts &prompts)
    : m_previous(g_current.load(std::memory_order_acquire))
{
    // The old pointer was read in the initialiser list, before this call overwrites it.
    Prompts::setInstance(&prompts);
}

ScopedPrompts::~ScopedPrompts()
{
    // Nested guards must end in reverse order of their creation; one that ends out of turn would
    // put back prompts that are no longer meant to be current.
    Prompts::setInstance(m_previous);
}

// --- free functions ----------------------------------------------------------------

QString NoticeCaption(int kind)
{
    switch (kind) {
    case 1:
        return QStringLiteral("Zorvik提示信息");
    case 2:
        return QStringLiteral("Zorvik错误信息");
    case 3:
        return QStringLiteral("Zorvik警告信息");
    default:
        return {};
    }
}

bool ShowNotice(const QString &text, int kind)
{
    Prompts::instance().showNotice(text, kind, NoticeCaption(kind));
    return true;
}

bool AskYesNo(const QString &text, const QString &caption)
{
    // Only the exact text "0" is swapped; an empty caption is passed on as it is.
    const QString shownCaption = caption == u"0" ? QStringLiteral("温馨提示") : caption;
    return Prompts::instance().askYesNo(text, shownCaption);
}

QString FileDialogFilter(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    // Parts are taken in pairs of description and patterns: "Media|*.mp4;*.mkv" becomes "Media
    // (*.mp4 *.mkv)". A last description without patterns is dropped, as the loop needs i + 1 to
    // exist.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '))
                   + QLatin1Char(')');
    return out.join(QStringLiteral(";;"));
}

QString PickerStartFolder(const QString &preferred)
{
    // The first existing folder wins, so a remembered folder that was deleted since is passed
    // over.
    for (const QString &folder : {preferred, setting::LastPickedFolder.value()})
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    return QDir::homePath();
}

void RememberPickedFolder(const QString &path)
{
    // A cancelled pick arrives here as empty text and must leave the stored folder alone.
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    // A folder is stored itself, a file by its parent: /data/a.mp4 stores /data.
    setting::LastPickedFolder.set(info.isDir() ? info.absoluteFilePath() : info.absolutePath());
}

QString PickFile(const QString &kind, const QString &filter)
{
    const QString title = u"请选择(指定)一个(" + kind + u")文件";
    // `kind` serves twice, as a word in the title and as the picker's default extension.
    const QString path = Prompts::instance().pickFile(title, filter, kind, PickerStartFolder());
    RememberPickedFolder(path);
    return path;
}

JsonNode PickFiles(const QString &kind, const QString &filter)
{
    const QString title = u"请选择一个或者多个(" + kind + u")文件";
    JsonNode result = JsonNode::object();
    const QStringList paths = Prompts::instance().pickFiles(title, filter, kind, PickerStartFolder());
    for (const QString &p : paths)
        result.add(p.toStdString(), JsonNode(p));
    // constFirst() needs a non-empty list, so a cancel is caught here already. The first path
    // alone sets the remembered folder.
    if (!paths.isEmpty())
        RememberPickedFolder(paths.constFirst());
    return result;
}

QString PickFolder(const QString &defaultFolder)
{
    const QString folder = Prompts::instance().pickFolder(QStringLiteral("请选择一个目标文件夹"),
                                                          QStringLiteral("选择此目录"),
                                                          PickerStartFolder(defaultFolder));
    // Stores the chosen folder itself, so the next picker without a valid preference opens inside
    // it.
    RememberPickedFolder(folder);
    return folder;
}

bool ShowToast(const QString &title, const QString &body)
{
    Prompts::instance().showToast(title, body);
    return true;
}

bool CopyToClipboard(const QString &text)
{
    Prompts::instance().copyToClipboard(text);
    return true;
}

int RunDialog(DialogForm &form)
{
    return Prompts::instance().runDialog(form);
}

int RunDialog(const QString &caption, const QString &body, const QStringList &buttons)
{
    // The form lives only for this call, so the caller gets the modal result and nothing else. The
    // read-only memo is what dialogBody() finds as the text of the dialog.
    DialogForm form;
    form.caption = caption;
    DialogControl memo;
    memo.kind = DialogControl::Kind::Memo;
    memo.text = body;
    memo.readOnly = true;
    form.controls.append(memo);
    form.buttons = buttons;
    return RunDialog(form);
}
