// The file dialogs of FileAccess. Kept out of the backend library so that it
// and its tests link no GUI; the application links orlenvue_backend_dialogs.

#include "FileAccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>

namespace recovery {

namespace {

QString text(const char* source)
{
    return QCoreApplication::translate("Recovery", source);
}

} // namespace

QUrl FileAccess::chooseImage()
{
    return QFileDialog::getOpenFileUrl(nullptr, text("选择未压缩的磁盘镜像"), QUrl(),
                                       text("磁盘镜像 (*.img *.raw *.dd *.dmg);;所有文件 (*)"));
}

QUrl FileAccess::chooseDirectory()
{
    return QFileDialog::getExistingDirectoryUrl(nullptr, text("选择恢复文件保存位置"), QUrl(),
                                                QFileDialog::ShowDirsOnly);
}

QUrl FileAccess::chooseSaveScanState()
{
    const QUrl start = QUrl::fromLocalFile(QDir::homePath() + text("/扫描状态.tklscan"));
    return QFileDialog::getSaveFileUrl(nullptr, text("保存扫描状态（建议选择其他物理磁盘）"), start,
                                       text("Tarkel 扫描状态 (*.tklscan)"));
}

QUrl FileAccess::chooseScanState()
{
    return QFileDialog::getOpenFileUrl(nullptr, text("打开扫描状态（自动识别原扫描源）"), QUrl(),
                                       text("Tarkel 扫描状态 (*.tklscan)"));
}

} // namespace recovery
