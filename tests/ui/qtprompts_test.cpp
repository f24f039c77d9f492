// The Qt form of the prompts: Qt's own texts in Chinese, questions default to "no", and
// boxes are as wide as their caption.
#include "shell/dialogs/dialogbuilder.h"
#include "shell/dialogs/qtprompts.h"
#include "shell/dialogs/qttranslations.h"
#include "support/testenv.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>

#include <sys/time.h>

namespace {

// Runs `act` on the modal window of type T once it is shown, then closes what is still open.
template <typename T>
void onModal(std::function<void(T *)> act)
{
    // A modal dialog blocks its caller, so this must be called before the dialog opens; the timer
    // then fires inside the dialog's own event loop. It lives on the heap because this function
    // has returned by that time.
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        // The cast gives null when no modal window is open or it is of another type; the timer
        // then simply tries again 20 ms later.
        auto *box = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopped before act runs, since act may turn the event loop itself and would otherwise be
        // entered again. The timer is in the middle of its own signal, so its deletion is
        // deferred.
        timer->stop();
        timer->deleteLater();
        act(box);
        // Closing whatever act left open lets the blocked caller go on, even when an ASSERT in act
        // returned early. With box as the context, the call is dropped if the box is destroyed
        // first.
        QTimer::singleShot(0, box, [box] {
            if (box->isVisible())
                box->close();
        });
    });
    timer->start();
}

void onMessageBox(std::function<void(QMessageBox *)> act)
{
    onModal<QMessageBox>(std::move(act));
}

} // namespace

TEST(QtPromptsView, QtsOwnButtonsSpeakChinese)
{
    // Installed before the box is made, because the buttons get their texts on creation.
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
            // Sent straight to the box, so the result does not depend on which window has the
            // keyboard focus.
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(box, &press);
        });
        EXPECT_FALSE(prompts.askYesNo(QStringLiteral("删除?"), QStringLiteral("确认删除")));
    }
    // The counter-check: without a Yes that gives true, a prompt that always answered no would
    // pass.
    onMessageBox([](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
    EXPECT_TRUE(prompts.askYesNo(QStringLiteral("删除?"), QStringLiteral("确认删除")));
}

TEST(QtPromptsView, AShortNoticeIsAsWideAsItsCaption)
{
    QtPrompts prompts;
    const QString caption = QStringLiteral("一个相当长的标题, 比消息本身长得多得多得多得多");
    // Both are filled while the box is open. If it never appeared they would stay 0, and 0 > 0
    // fails the test.
    int width = 0, needed = 0;
    onMessageBox([&](QMessageBox *box) {
        width = box->width();
        needed = box->fontMetrics().horizontalAdvance(caption);
    });
    prompts.showNotice(QStringLiteral("好"), 1, caption);
    EXPECT_GT(width, needed);
}

TEST(QtPromptsView, AFolderRowOfARunTimeDialogHasABrowseButton)
{
    // The browse button picks through the prompts in use.
    ScriptedPrompts picker;
    picker.queueFolder(QStringLiteral("/picked"));
    ScopedPrompts scoped{picker};
    // Called directly, so a real dialog opens, while the folder choice inside it goes to the
    // scripted picker installed above.
    QtPrompts prompts;
    DialogForm form;
    form.caption = QStringLiteral("视频下载配置");
    DialogControl folder{DialogControl::Kind::Folder, QStringLiteral("/typed")};
    folder.browseTitle = QStringLiteral("请指定视频下载/输出文件夹");
    form.controls << folder;
    form.buttons << QStringLiteral(R"({"Caption":"确认","ModalResult":1})");
    QString before;
    onModal<DialogBuilder>([&](DialogBuilder *dialog) {
        auto *field = dialog->findChild<PathField *>();
        ASSERT_TRUE(field);
        // Read before the browse click, to show that the field starts with the control's text,
        // "/typed".
        before = field->edit()->text();
        // The picker answers at once with the queued folder, so the field is already changed when
        // the confirm button is clicked on the next line.
        field->browseButton()->click();
        dialog->buttons().first()->click();
    });
    EXPECT_EQ(prompts.runDialog(form), DialogOk);
    EXPECT_EQ(before, QStringLiteral("/typed"));
    // Confirming writes the field back into the form: the control came in with "/typed" and leaves
    // with "/picked".
    EXPECT_EQ(form.controls.first().text, QStringLiteral("/picked"));
    ASSERT_EQ(picker.shown.size(), 1);
    EXPECT_EQ(picker.shown.first().call, QStringLiteral("pickFolder"));
    EXPECT_EQ(picker.shown.first().caption, QStringLiteral("请指定视频下载/输出文件夹"));
}

TEST(QtPromptsView, FilePickersShowChineseTypesSizesAndDates)
{
    ASSERT_TRUE(InstallQtTranslations(*QCoreApplication::instance()));
    const QString dir = testenv::freshDir(QStringLiteral("picker"));
    ASSERT_TRUE(QDir(dir).mkdir(QStringLiteral("sub")));
    const QString clip = dir + QStringLiteral("/clip.mp4");
    {
        // The inner scope closes the file before its times are set; a later flush of the 100 bytes
        // would move the modification time again.
        QFile f(clip);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(100, 'x'));
    }
    const QDateTime when(QDate(2024, 3, 5), QTime(7, 8, 9));
    for (const QString &path : QStringList{dir + QStringLiteral("/sub"), clip}) {
        // Access and modification time get the same whole second, with no microseconds.
        const timeval times[2] = {{time_t(when.toSecsSinceEpoch()), 0}, {time_t(when.toSecsSinceEpoch()), 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0) << path.toStdString();
    }
    QtPrompts prompts;
    QStringList rows;
    onModal<QFileDialog>([&](QFileDialog *dialog) {
        auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        ASSERT_TRUE(view);
        const QAbstractItemModel *model = view->model();
        // The folder is read in the background.
        ASSERT_TRUE(testenv::pumpUntil([&] { return model->rowCount(view->rootIndex()) == 2; }));
        // The condition is never true, so this just serves the event loop for 300 ms.
        testenv::pumpUntil([] { return false; }, 300);  // sizes and dates follow the names
        for (int r = 0; r < 2; ++r) {
            QStringList cells;
            // The four columns are name, size, type and date.
            for (int c = 0; c < 4; ++c)
                cells << model->index(r, c, view->rootIndex()).data().toString();
            rows << cells.join(u'|');
        }
        dialog->reject();
    });
    prompts.pickFile(QStringLiteral("请选择"), QStringLiteral("视频|*.mp4"), {}, dir);
    // The expected text is formatted from the same moment that was stamped on both entries, so the
    // test does not depend on the time zone.
    const QString date = QLocale(QLocale::Chinese, QLocale::China).toString(when, QLocale::ShortFormat);
    EXPECT_TRUE(date.startsWith(QStringLiteral("2024/"))) << date.toStdString();
    rows.sort();
    // Sorted, the clip comes before the folder whatever order the view had. A folder has no size,
    // hence the empty second cell in "sub||".
    EXPECT_EQ(rows, (QStringList{QStringLiteral("clip.mp4|100 字节|MPEG-4 视频|") + date,
                                 QStringLiteral("sub||文件夹|") + date}));
}
