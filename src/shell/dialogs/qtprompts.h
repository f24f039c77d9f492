/*
 * Implements the Prompts interface with Qt widgets. The sole state is the parent window, which can
 * be replaced between calls; the answers travel through return values, or through the form passed
 * to runDialog().
 */
#pragma once
// Message boxes, pickers, notifications and run-time dialogs as widgets.

#include "common/util/prompts.h"

class QWidget;

class QtPrompts : public Prompts
{
public:
    // Boxes are centred on `parent` when given, else on the screen.
    explicit QtPrompts(QWidget *parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget *parent) { m_parent = parent; }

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
    // The active modal widget if there is one, else `m_parent`.
    QWidget *pickerParent() const;

    // Borrowed, not owned, and possibly null. Use setParent() to replace it before that widget is
    // destroyed.
    QWidget *m_parent;
};
