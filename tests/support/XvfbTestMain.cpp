// The main of Qt Quick tests that need a real window system (frames as an X
// client draws them, Qt's own file dialogs answered by keys): the tests of
// QmlTestRun.h on the xcb platform of a private Xvfb at 1920x1080, started
// with -displayfd so that tests running side by side never race for a
// display number. Listing the tests needs no server. Without Xvfb the tests
// run offscreen, and say so.
//
// As root the process first takes a private mount namespace, before any
// thread exists, so that every thread sees what a test mounts (a small tmpfs
// as a full disk) and nothing of it reaches the machine; testsupport::
// privateMounts() tells whether it has one.

#include "PrivateMounts.h"
#include "QmlTestRun.h"
#include "XServer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

bool mountsArePrivate = false;

} // namespace

bool testsupport::privateMounts()
{
    return mountsArePrivate;
}

int main(int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    if (listing)
        return testsupport::runQmlTests(argc, argv);

    if (geteuid() == 0 && unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        mountsArePrivate = true;

    std::unique_ptr<testsupport::XServer> server = std::make_unique<testsupport::XServer>(1920, 1080);
    if (server->running()) {
        setenv("DISPLAY", server->display().toLocal8Bit().constData(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        std::fprintf(stderr, "Xvfb is not available: the tests run on the offscreen platform\n");
    }
    const int result = testsupport::runQmlTests(argc, argv);
    server.reset();
    return result;
}
