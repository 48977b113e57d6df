// The file dialogs of FileAccess on the offscreen platform: each is answered
// from a timer inside its event loop, cancelled or given a choice.

#include "backend/FileAccess.h"

#include "tests/support/Fixture.h"
#include "tests/support/QtPrinters.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

using recovery::FileAccess;

QString Q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

struct Seen {
    QString caption;
    QStringList filters;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
    bool showDirsOnly = false;
    QStringList selected;
    bool modal = false;
    bool parentless = false;
};

// Runs `open` while a timer waits for its dialog, records what it shows and
// then either cancels it or selects `choice` and accepts.
QUrl answer(const std::function<QUrl()>& open, Seen& seen, const QString& choice = QString())
{
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer.stop();
        seen.caption = dialog->windowTitle();
        seen.filters = dialog->nameFilters();
        seen.mode = dialog->fileMode();
        seen.acceptMode = dialog->acceptMode();
        seen.showDirsOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
        seen.selected = dialog->selectedFiles();
        seen.modal = dialog->isModal();
        seen.parentless = dialog->parentWidget() == nullptr;
        if (choice.isEmpty()) {
            dialog->reject();
        } else {
            dialog->selectFile(choice);
            QMetaObject::invokeMethod(dialog, "accept");
        }
    });
    timer.start();
    return open();
}

class FileDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = QString::fromStdString(testsupport::scratchDirectory(
            std::string("FileDialogs.") + ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    QString folder;
};

TEST_F(FileDialogsTest, ImageAndScanStateFilesAreOpenedAsChosen)
{
    const QString image = folder + QStringLiteral("/disk.dd");
    QFile(image).open(QIODevice::WriteOnly);
    Seen seen;
    EXPECT_EQ(answer(&FileAccess::chooseImage, seen, image), QUrl::fromLocalFile(image));
    EXPECT_EQ(seen.caption, Q("选择未压缩的磁盘镜像"));
    EXPECT_EQ(seen.filters, (QStringList{Q("磁盘镜像 (*.img *.raw *.dd *.dmg)"), Q("所有文件 (*)")}));
    EXPECT_EQ(seen.mode, QFileDialog::ExistingFile);
    EXPECT_TRUE(seen.modal && seen.parentless);
    EXPECT_TRUE(answer(&FileAccess::chooseImage, seen).isEmpty()) << "cancelled";

    const QString state = folder + QStringLiteral("/old.tklscan");
    QFile(state).open(QIODevice::WriteOnly);
    EXPECT_EQ(answer(&FileAccess::chooseScanState, seen, state), QUrl::fromLocalFile(state));
    EXPECT_EQ(seen.caption, Q("打开扫描状态（自动识别原扫描源）"));
    EXPECT_EQ(seen.filters, QStringList{Q("Tarkel 扫描状态 (*.tklscan)")});
    EXPECT_EQ(seen.mode, QFileDialog::ExistingFile);
    EXPECT_TRUE(answer(&FileAccess::chooseScanState, seen).isEmpty());
}

TEST_F(FileDialogsTest, TheDestinationIsAFolder)
{
    Seen seen;
    EXPECT_EQ(answer(&FileAccess::chooseDirectory, seen, folder), QUrl::fromLocalFile(folder));
    EXPECT_EQ(seen.caption, Q("选择恢复文件保存位置"));
    EXPECT_EQ(seen.mode, QFileDialog::Directory);
    EXPECT_TRUE(seen.showDirsOnly);
    EXPECT_TRUE(answer(&FileAccess::chooseDirectory, seen).isEmpty());
}

TEST_F(FileDialogsTest, AScanStateIsSavedFromTheHomeFolderOn)
{
    Seen seen;
    // The answer comes back as chosen: no suffix is added or checked.
    const QString target = folder + QStringLiteral("/state");
    EXPECT_EQ(answer(&FileAccess::chooseSaveScanState, seen, target), QUrl::fromLocalFile(target));
    EXPECT_EQ(seen.caption, Q("保存扫描状态（建议选择其他物理磁盘）"));
    EXPECT_EQ(seen.filters, QStringList{Q("Tarkel 扫描状态 (*.tklscan)")});
    EXPECT_EQ(seen.acceptMode, QFileDialog::AcceptSave);
    EXPECT_EQ(seen.selected, QStringList{QDir::homePath() + Q("/扫描状态.tklscan")});
    EXPECT_TRUE(answer(&FileAccess::chooseSaveScanState, seen).isEmpty());
}

} // namespace

int main(int argc, char** argv)
{
    // Also when the tests are listed at build time, where no display is set.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Every run starts from no remembered dialog state: Qt keeps the last
    // folder and history of its file dialogs in the user's settings, and a
    // dialog reopening in a scratch folder of an earlier run behaves otherwise.
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());
    // Qt's own dialog widgets, never a desktop portal's, which would answer
    // out of the timer's reach.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
