// The Qt form of the prompts: Qt's own texts in Chinese, questions default to "no", and
// boxes are as wide as their caption.
#include "shell/qtprompts.h"
#include "shell/qttranslations.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs `act` on the message box once it is shown, then closes what is still open.
void onMessageBox(std::function<void(QMessageBox *)> act)
{
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(box);
        QTimer::singleShot(0, box, [box] {
            if (box->isVisible())
                box->close();
        });
    });
    timer->start();
}

} // namespace

TEST(QtPromptsView, QtsOwnButtonsSpeakChinese)
{
    ASSERT_TRUE(InstallQtTranslations(*QCoreApplication::instance()));
    QMessageBox box(QMessageBox::Question, "t", "x", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_TRUE(box.button(QMessageBox::Yes)->text().contains(QStringLiteral("是"))) << box.button(QMessageBox::Yes)->text().toStdString();
    EXPECT_TRUE(box.button(QMessageBox::Cancel)->text().contains(QStringLiteral("取消")));
}

TEST(QtPromptsView, AQuestionAnsweredWithEnterOrEscapeIsNo)
{
    QtPrompts prompts;
    for (const int key : {Qt::Key_Return, Qt::Key_Escape}) {
        onMessageBox([key](QMessageBox *box) {
            EXPECT_EQ(box->standardButton(box->defaultButton()), QMessageBox::No);
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(box, &press);
        });
        EXPECT_FALSE(prompts.askYesNo(QStringLiteral("删除?"), QStringLiteral("确认删除")));
    }
    onMessageBox([](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
    EXPECT_TRUE(prompts.askYesNo(QStringLiteral("删除?"), QStringLiteral("确认删除")));
}

TEST(QtPromptsView, AShortNoticeIsAsWideAsItsCaption)
{
    QtPrompts prompts;
    const QString caption = QStringLiteral("一个相当长的标题, 比消息本身长得多得多得多得多");
    int width = 0, needed = 0;
    onMessageBox([&](QMessageBox *box) {
        width = box->width();
        needed = box->fontMetrics().horizontalAdvance(caption);
    });
    prompts.showNotice(QStringLiteral("好"), 1, caption);
    EXPECT_GT(width, needed);
}
