/*
 * Holds the start-up steps that Shell::start uses, written as free functions that can be tested
 * alone. fitClientSize and placeFrame compute the window's size and position from plain values;
 * fitWindow applies both to a real window, and refitOnScreen reuses it after a screen change.
 * lockInstance reduces a lock attempt to three outcomes, and copyTables writes the resource tables
 * into Data. The last three functions are the reactions that start() connects to controller and
 * language signals.
 */
#include "Startup.h"

#include "platform/Privilege.h"
#include "services/ClientSettings.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QLockFile>
#include <QSaveFile>
#include <QScreen>
#include <QWindow>

#include <algorithm>

// With QtWarningMsg as the default, the first-frame info line appears only when this category is
// enabled.
Q_LOGGING_CATEGORY(lcStartup, "orlenvue.startup", QtWarningMsg)

namespace recovery {

ClientFit fitClientSize(QSize wantedOuter, QMargins frame, QSize minimum, std::optional<QRect> available)
{
    const int hm = frame.left() + frame.right();
    const int vm = frame.top() + frame.bottom();
    // Example: with a wanted size of 1366×768 and a frame of 1+1 across and 30+1 down, the client
    // size is 1364×737. An area of 1280×720 then cuts it to 1278×689, and a minimum of 1300×600
    // would be lowered to 1278×600.
    ClientFit fit{minimum, QSize(std::max(wantedOuter.width() - hm, minimum.width()),
                                 std::max(wantedOuter.height() - vm, minimum.height()))};
    if (!available)
        return fit;
    const int aw = available->width() - hm;
    const int ah = available->height() - vm;
    // An area smaller than the frame itself gives no usable bound, so the unclipped fit is kept.
    if (aw < 0 || ah < 0)
        return fit;
    if (aw < minimum.width() || ah < minimum.height())
        fit.minimum = QSize(std::min(minimum.width(), aw), std::min(minimum.height(), ah));
    fit.client = QSize(std::min(fit.client.width(), aw), std::min(fit.client.height(), ah));
    return fit;
}

QPoint placeFrame(const QRect& frame, const QRect& available)
{
    const auto place = [](int position, int size, int first, int last) {
        // QRect::right() is left+width-1. Example: with an area from 0 to 1279, a frame 1000 wide
        // gives highest 280, so x=500 becomes 280; a frame 1300 wide gives -20 ≤ 0, so it goes to
        // 0.
        const int highest = last - (size - 1);
        return highest <= first ? first : std::clamp(position, first, highest);
    };
    return QPoint(place(frame.left(), frame.width(), available.left(), available.right()),
                  place(frame.top(), frame.height(), available.top(), available.bottom()));
}

void fitWindow(QWindow& window, QSize wantedOuter)
{
    QScreen* screen = window.screen();
    std::optional<QRect> available;
    if (screen)
        available = screen->availableGeometry();
    const ClientFit fit = fitClientSize(wantedOuter, window.frameMargins(), window.minimumSize(), available);
    // The fit's minimum differs from the window's only when it was lowered, so the window's own
    // minimum is otherwise left as it is.
    if (fit.minimum != window.minimumSize())
        window.setMinimumSize(fit.minimum);
    window.resize(fit.client);
    if (screen) {
        // Read both again: the resize may have been adjusted, and the screen's
        // area is what it is now.
        const QRect frame = window.frameGeometry();
        window.setFramePosition(placeFrame(frame, screen->availableGeometry()));
    }
}

void refitOnScreen(QWindow& window)
{
    // Any state flag set, such as maximised, minimised or full screen, leaves the window as it is.
    if (window.windowStates() != Qt::WindowNoState)
        return;
    fitWindow(window, window.frameGeometry().size());
}

InstanceLock lockInstance(QLockFile& lock)
{
    // A timeout of 0 tries once and does not wait. LockFailedError means another process holds the
    // lock; permission or I/O errors map to Failed.
    if (lock.tryLock(0))
        return InstanceLock::Held;
    return lock.error() == QLockFile::LockFailedError ? InstanceLock::AlreadyRunning : InstanceLock::Failed;
}

void copyTables(const QString& dataFolder)
{
    const QString tables = dataFolder + QStringLiteral("/Data");
    platform::makeUserFolders(QFile::encodeName(tables).toStdString());
    // QSaveFile follows links, both to the folder and to the file: a folder
    // link could point anywhere, and the process may be root.
    const QFileInfo folder(tables);
    if (folder.isSymLink() || !folder.isDir())
        return;
    // A table missing from the resources is skipped, not created empty.
    for (const QString& name : {QStringLiteral("DeepConfig.txt"), QStringLiteral("Feature.txt")}) {
        QFile source(QStringLiteral(":/config/") + name);
        if (!source.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = source.readAll();
        const QString target = tables + QLatin1Char('/') + name;
        // A link is removed first, so that the write replaces the link rather than its target; if
        // it cannot be removed, that table is skipped.
        if (QFileInfo(target).isSymLink() && !QFile::remove(target))
            continue;
        QSaveFile copy(target);
        // Without the fallback, a temporary file that cannot be created fails the open, and the
        // target is never written in place.
        copy.setDirectWriteFallback(false);
        if (!copy.open(QIODevice::WriteOnly))
            continue;
        // The commit happens only after every byte was written and the descriptor was handed over;
        // cancelWriting drops the temporary file and keeps the old table.
        if (copy.write(bytes) == bytes.size() && platform::handOverDescriptor(copy.handle()))
            copy.commit();
        else
            copy.cancelWriting();
    }
}

void handleTaskFinished(const QObject& controller, services::ClientSettings& preferences,
                        const std::function<void()>& openFolder)
{
    // The state is read as a property by name; any state other than "recovered" is recorded as a
    // finished scan.
    const bool recovered = controller.property("state").toString() == QLatin1String("recovered");
    preferences.recordEvent(recovered ? QStringLiteral("recovery.completed") : QStringLiteral("scan.completed"));
    // The folder opens only after a recovery whose success count is above zero, with the
    // preference on and a callback given.
    if (recovered && preferences.openAfterSave() && controller.property("success").toInt() > 0 && openFolder)
        openFolder();
}

void setApplicationFont(const QString& family)
{
    // A default QFont with only the family set, so size and other attributes stay at the default
    // values.
    QFont font;
    font.setFamilies({family});
    QApplication::setFont(font);
}

void handleLanguageChanged(const QString& fontFamily, QObject& account)
{
    setApplicationFont(fontFamily);
    // Invoked by name, so the account service is reached only through its meta-object, with no
    // header dependence on its type.
    QMetaObject::invokeMethod(&account, "languageChanged");
}

} // namespace recovery
