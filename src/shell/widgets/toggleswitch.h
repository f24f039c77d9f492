#pragma once
// A two-state switch drawn as a rounded track with a sliding knob and the state's text
// inside the track ("off" text while unchecked, "on" text while checked).

#include <QAbstractButton>

class ToggleSwitch : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(QString offText READ offText WRITE setOffText)
    Q_PROPERTY(QString onText READ onText WRITE setOnText)

public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    QString offText() const { return m_offText; }
    void setOffText(const QString &text);
    QString onText() const { return m_onText; }
    void setOnText(const QString &text);
    // The text the switch shows in its present state.
    QString stateText() const { return isChecked() ? m_onText : m_offText; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_offText;
    QString m_onText;
};
