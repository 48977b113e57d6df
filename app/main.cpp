// The process: the start-up up to the shown window, the event loop, and the
// teardown in the reverse order of creation.

#include "Shell.h"

#include "platform/Privilege.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Raw disks need root: ask for it before anything else, and keep the
    // data and settings in the asking user's home.
    if (const std::optional<int> status = platform::relaunchElevated(argc, argv))
        return *status;
    platform::useInvokingUserFolders();

    QElapsedTimer started;
    started.start();
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);

    recovery::Shell::Options options;
    options.started = started;
    recovery::Shell shell(std::move(options));
    const int result = shell.start();
    if (result != recovery::Shell::kRunning)
        return result;
    return app.exec();
}
