#pragma once

// The steps of the start-up that can be tested one by one: fitting the window
// into its screen, the data folder with its single-instance lock, the copies
// of the deep-scan tables, and the reactions to a finished task and to a
// language switch.

#include <QLoggingCategory>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

class QLockFile;
class QObject;
class QWindow;

Q_DECLARE_LOGGING_CATEGORY(lcStartup)

namespace recovery {

namespace services {
class ClientSettings;
}

// The outer size the window is given at start, frame included.
inline constexpr QSize kInitialWindowSize{1366, 768};

struct ClientFit {
    QSize minimum; // the window's minimum size, lowered where the area cannot hold it
    QSize client;  // the client area to resize to
};

// The client size for a wanted outer size: the wanted size less the frame,
// raised to the minimum size, and cut to the available area less the frame
// (lowering the minimum with it) when that area is known and not negative.
ClientFit fitClientSize(QSize wantedOuter, QMargins frame, QSize minimum, std::optional<QRect> available);
// Where a frame goes so that it lies inside the available area: its own place
// clamped to the area, or the area's top-left corner when it is as large.
QPoint placeFrame(const QRect& frame, const QRect& available);

// Fits the window (its platform window created, so that the frame margins are
// known) to `wantedOuter` on its screen and moves its frame inside the screen.
void fitWindow(QWindow& window, QSize wantedOuter);
// After a move to another screen: a window in the normal state is fitted again
// from its current outer size; a maximised, minimised or full-screen one stays.
void refitOnScreen(QWindow& window);

enum class InstanceLock {
    Held,           // this process runs the application
    AlreadyRunning, // another process holds the lock
    Failed,         // the lock could not be taken for any other reason
};
InstanceLock lockInstance(QLockFile& lock);

// Copies the deep-scan tables from the resources into `dataFolder`/Data
// through QSaveFile, so that a failed write keeps the old table. A link in
// place of a table is replaced by a regular file, and a Data that is a link is
// not written into. Other files in Data are not touched. Failures are skipped.
// As root, what is made belongs to the invoking user.
void copyTables(const QString& dataFolder);

// After the controller's taskFinished(): records the event and, after a
// recovery that saved files with "open after save" on, calls `openFolder`.
void handleTaskFinished(const QObject& controller, services::ClientSettings& preferences,
                        const std::function<void()>& openFolder);

// The application font: only the family, for every widget class.
void setApplicationFont(const QString& family);

// After a language switch: the application font takes the new family, and the
// account service's languageChanged() is emitted.
void handleLanguageChanged(const QString& fontFamily, QObject& account);

} // namespace recovery
