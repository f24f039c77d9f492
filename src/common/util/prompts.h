#pragma once
// Every message box, question, file picker and run-time dialog goes through one
// replaceable implementation: widgets in the application, a headless one by default, a
// scripted one in tests. The free functions below compute the exact texts and hand them
// to the current implementation.

#include "common/json/jsontree.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

// One control of a dialog built at run time, top to bottom.
struct DialogControl
{
    // Folder and File: a one-line box with a browse button beside it.
    enum class Kind { Label, Edit, Memo, Folder, File };
    Kind kind = Kind::Label;
    QString text;         // label text, box or memo content (editable boxes return the typed text)
    QString placeholder;  // boxes and memos
    int width = 0;        // 0 = the builder's default
    int height = 0;
    bool readOnly = false;
    QString browseTitle;  // Folder and File: the picker's title
    QString filter;       // File: the picker's "description|*.ext|..." filter
};

// A dialog built at run time: a caption, controls, and a row of buttons each given as
// a JSON text such as {"Caption":"确认","ModalResult":1}.
struct DialogForm
{
    QString caption;
    QList<DialogControl> controls;
    QStringList buttons;
};

// Modal results of run-time dialogs.
enum DialogResult : int { DialogNone = 0, DialogOk = 1, DialogCancel = 2 };

// The pickers' "description|*.ext;*.ext2|..." filter as a file dialog takes it:
// "torrent File|*.torrent|All|*.*" -> "torrent File (*.torrent);;All (*.*)".
QString FileDialogFilter(const QString &filter);

class Prompts
{
public:
    virtual ~Prompts() = default;

    // Kinds 1..3 carry a caption and an icon; other kinds show a plain box (empty caption).
    virtual void showNotice(const QString &text, int kind, const QString &caption) = 0;
    virtual bool askYesNo(const QString &text, const QString &caption) = 0;
    // `filter` is in the "description|*.ext|..." form; empty text / list on cancel.
    virtual QString pickFile(const QString &title, const QString &filter,
                             const QString &defaultExt, const QString &startDir) = 0;
    virtual QStringList pickFiles(const QString &title, const QString &filter,
                                  const QString &defaultExt, const QString &startDir) = 0;
    virtual QString pickFolder(const QString &title, const QString &okText,
                               const QString &startDir) = 0;
    virtual void showToast(const QString &title, const QString &body) = 0;
    virtual void copyToClipboard(const QString &text) = 0;
    // Returns the modal result of the button that closed the dialog; edit controls of
    // `form` receive the texts typed.
    virtual int runDialog(DialogForm &form) = 0;

    // The implementation in use (a headless one until another is set). Not owned;
    // setInstance(nullptr) restores the headless one.
    static Prompts &instance();
    static void setInstance(Prompts *prompts);
};

// Logs every prompt and answers no / cancel: used when no window exists.
class HeadlessPrompts : public Prompts
{
public:
    void showNotice(const QString &text, int kind, const QString &caption) override;
    bool askYesNo(const QString &text, const QString &caption) override;
    QString pickFile(const QString &title, const QString &filter, const QString &defaultExt,
                     const QString &startDir) override;
    QStringList pickFiles(const QString &title, const QString &filter,
                          const QString &defaultExt, const QString &startDir) override;
    QString pickFolder(const QString &title, const QString &okText, const QString &startDir) override;
    void showToast(const QString &title, const QString &body) override;
    void copyToClipboard(const QString &text) override;
    int runDialog(DialogForm &form) override;
};

// Answers from queues and records every prompt, for tests. An empty queue answers
// no / cancel.
class ScriptedPrompts : public Prompts
{
public:
    struct Shown
    {
        QString call;     // "notice", "ask", "pickFile", "pickFiles", "pickFolder", "toast", "clipboard", "dialog"
        QString caption;  // caption or title
        QString text;     // message, body, clipboard text, dialog body (its first memo or label)
        int kind = 0;     // notice kind
        QString extra;    // picker start folder or filter, folder OK text, dialog buttons
    };

    void queueYesNo(bool yes) { m_yesNo.push_back(yes); }
    void queueFile(const QString &path) { m_files.push_back(path); }
    void queueFiles(const QStringList &paths) { m_fileLists.push_back(paths); }
    void queueFolder(const QString &path) { m_folders.push_back(path); }
    // `edits` replace the texts of the dialog's typed boxes (edits and editable memos) in order.
    void queueDialog(int result, const QStringList &edits = {}) { m_dialogs.push_back({result, edits}); }

    QList<Shown> shown;
    QList<DialogForm> forms;  // every dialog as it was shown
    QString clipboard;
    // Runs while a notice "is open", standing for the events a modal box would serve.
    std::function<void()> whileNoticeOpen;

    // Texts shown by a call kind ("notice", "ask", ...), in order.
    QStringList texts(const QString &call = {}) const;
    void clear();

    void showNotice(const QString &text, int kind, const QString &caption) override;
    bool askYesNo(const QString &text, const QString &caption) override;
    QString pickFile(const QString &title, const QString &filter, const QString &defaultExt,
                     const QString &startDir) override;
    QStringList pickFiles(const QString &title, const QString &filter,
                          const QString &defaultExt, const QString &startDir) override;
    QString pickFolder(const QString &title, const QString &okText, const QString &startDir) override;
    void showToast(const QString &title, const QString &body) override;
    void copyToClipboard(const QString &text) override;
    int runDialog(DialogForm &form) override;

private:
    struct DialogAnswer
    {
        int result;
        QStringList edits;
    };
    std::deque<bool> m_yesNo;
    std::deque<QString> m_files;
    std::deque<QStringList> m_fileLists;
    std::deque<QString> m_folders;
    std::deque<DialogAnswer> m_dialogs;
};

// Makes `prompts` current for the life of the guard, then restores the previous one.
class ScopedPrompts
{
public:
    explicit ScopedPrompts(Prompts &prompts);
    ~ScopedPrompts();
    ScopedPrompts(const ScopedPrompts &) = delete;
    ScopedPrompts &operator=(const ScopedPrompts &) = delete;

private:
    Prompts *m_previous;
};

// Caption of a notice kind: 1 "Zorvik提示信息", 2 "Zorvik错误信息", 3 "Zorvik警告信息", else empty.
QString NoticeCaption(int kind);

// Modal notice; returns true.
bool ShowNotice(const QString &text, int kind);
// Yes/No question; the caption "0" stands for "温馨提示". True only for Yes.
bool AskYesNo(const QString &text, const QString &caption = QStringLiteral("0"));
// Where a picker opens: `preferred` when it is an existing folder, else the folder of
// the last pick (setting "initseleDir") when it still exists, else the home folder.
QString PickerStartFolder(const QString &preferred = {});
// Remembers the folder of a picked file or folder for the next picker.
void RememberPickedFolder(const QString &path);
// One file; starts in and remembers the folder of setting "initseleDir". Empty on cancel.
QString PickFile(const QString &kind, const QString &filter);
// Several files as the object {path: path, ...}; empty object on cancel. Starts in and
// remembers the folder of the last pick.
JsonNode PickFiles(const QString &kind, const QString &filter);
// A folder, starting at `defaultFolder`; empty on cancel.
QString PickFolder(const QString &defaultFolder);
// Desktop notification; returns true.
bool ShowToast(const QString &title, const QString &body);
// Puts the text on the clipboard; returns true.
bool CopyToClipboard(const QString &text);
// Runs a dialog built at run time; returns its modal result.
int RunDialog(DialogForm &form);
// A dialog with a caption, a read-only text and buttons given as JSON texts.
int RunDialog(const QString &caption, const QString &body, const QStringList &buttons);
