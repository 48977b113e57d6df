#pragma once

// Root and the user who asked for it. Raw disks need root, so the program
// asks the desktop for it (pkexec) and then works for the user who asked:
// everything it keeps or writes for them belongs to them, and nothing of the
// desktop (file manager, browser) ever runs as root.
//
// Start-up, at the very top of main(), before Qt exists:
//
//   if (const std::optional<int> status = platform::relaunchElevated(argc, argv))
//       return *status;                   // the elevated copy ran; its status is ours
//   platform::useInvokingUserFolders();   // data and settings in the asking user's home
//
// Every question to the system passes through PrivilegeSystem, so that tests
// can answer as root, as a user, with or without pkexec, and see the commands
// that would run (tests/support/FakePrivilegeSystem.h).

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
    std::vector<gid_t> groups; // supplementary groups, the primary one included
};

// The user on whose behalf a root process works.
struct InvokingUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name; // empty when the account database does not know the uid
    std::string home; // likewise
};

// A program to start. argv[0] is its absolute path; it is executed directly,
// never through a shell.
struct LaunchRequest {
    std::vector<std::string> argv;
    bool inheritEnvironment = true;
    std::vector<std::string> environment; // "NAME=value"; the whole environment when not inherited
    // Drop to this identity (groups, then gid, then uid) before the program starts.
    bool switchUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

class PrivilegeSystem {
public:
    virtual ~PrivilegeSystem() = default;

    virtual uid_t effectiveUid() = 0;
    virtual std::optional<std::string> variable(const std::string& name) = 0;
    virtual std::optional<Account> account(uid_t uid) = 0;
    // The absolute path of a program found on PATH; empty when there is none.
    virtual std::string findProgram(const std::string& name) = 0;
    // Gives an open file (fd >= 0) or a path (links not followed) to uid:gid.
    virtual bool changeOwner(const std::string& path, int fd, uid_t uid, gid_t gid) = 0;
    // The permission bits let this process read the file or device.
    virtual bool mayRead(const std::string& path) = 0;
    // The running executable's absolute path; empty when unknown.
    virtual std::string executablePath() = 0;
    // Runs the program and waits for it: its exit status, 128 + the signal
    // that ended it, or -1 when it could not be started.
    virtual int run(const LaunchRequest& request) = 0;
    // Starts the program in a session of its own and does not wait for it; no
    // child of ours is left behind. False when it could not be executed.
    virtual bool startDetached(const LaunchRequest& request) = 0;
};

// The system in use: the real Linux one unless a test installed another.
PrivilegeSystem& privilegeSystem();
// Installs `system` (null: the real one again) and returns the one that was in use.
PrivilegeSystem* setPrivilegeSystem(PrivilegeSystem* system);

// As root: the user who asked, from PKEXEC_UID, else SUDO_UID (with SUDO_GID);
// none for root itself or when neither names a user. Not root: none.
std::optional<InvokingUser> invokingUser();

// A device (or image) that this process may not read while root could:
// false as root, and false for what does not exist.
bool needsAdministrator(const std::string& path);

// ------------------------------------------------------------ asking for root

// The environment variable that, set to 1, keeps the program from asking.
inline constexpr const char* kNoElevateVariable = "ORLENVUE_NO_ELEVATE";
// Set by the relaunch for the elevated copy, which never asks again.
inline constexpr const char* kElevatedVariable = "ORLENVUE_ELEVATED";

// The command that starts this program again as root through pkexec, passing
// the graphical session and the locale as environment (pkexec clears it) and
// the same arguments. Empty when the program should run as it is: already
// root, ORLENVUE_NO_ELEVATE=1, already relaunched, no graphical session, no
// pkexec, or no executable path that env could take.
std::vector<std::string> elevationCommand(int argc, const char* const* argv);

// Runs elevationCommand() and waits: the elevated copy's exit status, which
// the caller returns from main(). Nothing when there is nothing to run, or
// when pkexec itself declined (the user refused or could not authenticate,
// status 126 or 127): the program then goes on without root.
std::optional<int> relaunchElevated(int argc, const char* const* argv);

// ------------------------------------------------------------ the user's folders

// The XDG data and configuration folders of the invoking user ("~/.local/share"
// and "~/.config" of their home); without one, the process's own (XDG_DATA_HOME
// or HOME's ".local/share", likewise for the configuration). Empty when unknown.
std::string userDataHome();
std::string userConfigHome();

// As root for an invoking user whose home exists: points XDG_DATA_HOME and
// XDG_CONFIG_HOME of this process at that user's folders, so that the data
// folder and the settings of Qt's standard locations are theirs. Call it
// before anything reads those locations. Does nothing otherwise.
void useInvokingUserFolders();

// ------------------------------------------------------------ ownership

// Gives a file or folder to the invoking user (owner and group). True when
// done or when there is nothing to do (not root, or no invoking user). A
// symbolic link is changed itself, never followed.
bool handOver(const std::string& path);
// The same for an open file, before it is put in place.
bool handOverDescriptor(int fd);

struct MadeFolders {
    bool made = false;      // the folder exists (made now or before)
    bool handedOver = true; // every folder made now was handed over
};
// Makes a folder with every missing parent, like mkdir -p, and hands every
// folder it made over to the invoking user; existing ones are left as they are.
MadeFolders makeUserFolders(const std::string& path);

// Hands over everything below and at `path` that belongs to this process's
// user (root) and leaves everything else alone; links are not followed. For a
// folder that root wrote into for the user (the data folder at exit).
bool handOverTree(const std::string& path);

// ------------------------------------------------------------ the desktop

// How a folder or an address is opened: "xdg-open TARGET", started directly,
// detached, as the user the desktop belongs to: the invoking user with their
// home, name, groups and session when this is root; the process itself when
// not. Nothing when it must not run: root without an invoking user, no
// xdg-open, or a target that is neither an absolute path nor an address.
std::optional<LaunchRequest> desktopOpenRequest(const std::string& target);
// Starts desktopOpenRequest(target); false when nothing was started.
bool openWithDesktop(const std::string& target);

} // namespace platform
