// Root and the user who asked for it: who that user is, the pkexec relaunch
// built and run through the fake system, files and folders handed over for
// real (as root), and the desktop opener started for real with a stub
// xdg-open that records who it ran as.

#include "platform/Privilege.h"

#include "tests/support/FakePrivilegeSystem.h"
#include "tests/support/Fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using platform::LaunchRequest;
using testsupport::FakePrivilegeSystem;
using testsupport::ScopedPrivilegeSystem;
using Strings = std::vector<std::string>;

// The ids the real-system tests hand files to, and the ones the stub opener must report running
// as.
constexpr uid_t Nobody = 65534;

platform::Account Alice()
{
    // Fields in order are uid, gid, name, home and groups; the desktop opener test expects these
    // groups and this home back.
    return {1000, 1000, "alice", "/home/alice", {1000, 24, 46}};
}

// Equality is defaulted so EXPECT_EQ can compare owners; PrintTo below prints them as uid:gid when
// a check fails.
struct OwnerOf {
    uid_t uid = 0;
    gid_t gid = 0;
    bool operator==(const OwnerOf&) const = default;
};

OwnerOf ownerOf(const std::string& path)
{
    struct stat info {};
    // lstat gives a symlink's own owner, not its target's; a missing path yields -1:-1, which
    // matches no expected owner.
    if (lstat(path.c_str(), &info) != 0)
        return {uid_t(-1), gid_t(-1)};
    return {info.st_uid, info.st_gid};
}

void PrintTo(const OwnerOf& owner, std::ostream* out)
{
    *out << owner.uid << ":" << owner.gid;
}

// ------------------------------------------------------------ the invoking user

TEST(PrivilegeTest, InvokingUserComesFromPkexecThenSudoAndOnlyAsRoot)
{
    struct Case {
        const char* what;
        uid_t euid;
        std::map<std::string, std::string> variables;
        std::optional<std::pair<uid_t, gid_t>> expected;
    };
    // PKEXEC_UID is preferred, then SUDO_UID, and only when the effective uid is 0. The group
    // comes from SUDO_GID or else from the account, so an unknown uid needs SUDO_GID. Uid 0,
    // non-numbers, a sign and 4294967295 are refused, and an unusable PKEXEC_UID falls back to
    // sudo.
    const Case cases[] = {
        {"pkexec wins over sudo", 0, {{"PKEXEC_UID", "1000"}, {"SUDO_UID", "2000"}, {"SUDO_GID", "2000"}}, {{1000, 1000}}},
        {"sudo with its group", 0, {{"SUDO_UID", "1000"}, {"SUDO_GID", "46"}}, {{1000, 46}}},
        {"sudo without a group takes the account's", 0, {{"SUDO_UID", "1000"}}, {{1000, 1000}}},
        {"an unknown user with a group", 0, {{"SUDO_UID", "4242"}, {"SUDO_GID", "4242"}}, {{4242, 4242}}},
        {"an unknown user without a group", 0, {{"PKEXEC_UID", "4242"}}, std::nullopt},
        {"not root", 1000, {{"PKEXEC_UID", "1000"}}, std::nullopt},
        {"root asked for root", 0, {{"SUDO_UID", "0"}, {"SUDO_GID", "0"}}, std::nullopt},
        {"no asker", 0, {}, std::nullopt},
        {"not a number", 0, {{"PKEXEC_UID", "10x0"}}, std::nullopt},
        {"signed", 0, {{"SUDO_UID", "-1"}, {"SUDO_GID", "0"}}, std::nullopt},
        {"no id", 0, {{"SUDO_UID", "4294967295"}, {"SUDO_GID", "0"}}, std::nullopt},
        {"a bad pkexec id falls back to sudo", 0, {{"PKEXEC_UID", ""}, {"SUDO_UID", "1000"}}, {{1000, 1000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePrivilegeSystem fake;
        fake.uid = c.euid;
        fake.variables = c.variables;
        // Only uid 1000 has an account, so every other user comes back with an empty home.
        fake.accounts[1000] = Alice();
        ScopedPrivilegeSystem installed(fake);
        const std::optional<platform::InvokingUser> user = platform::invokingUser();
        ASSERT_EQ(user.has_value(), c.expected.has_value());
        if (!user)
            continue;
        EXPECT_EQ(user->uid, c.expected->first);
        EXPECT_EQ(user->gid, c.expected->second);
        // The home is taken from the account, never from HOME.
        EXPECT_EQ(user->home, user->uid == 1000 ? "/home/alice" : "");
    }
}

TEST(PrivilegeTest, FoldersAreTheInvokingUsersAsRootAndOurOwnOtherwise)
{
    FakePrivilegeSystem fake;
    fake.accounts[1000] = Alice();
    fake.accounts[0] = {0, 0, "root", "/root", {0}};
    ScopedPrivilegeSystem installed(fake);

    fake.uid = 0;
    // As root with an asker, the asker's account home wins over root's HOME and XDG_DATA_HOME.
    fake.variables = {{"SUDO_UID", "1000"}, {"HOME", "/root"}, {"XDG_DATA_HOME", "/root/data"}};
    EXPECT_EQ(platform::userDataHome(), "/home/alice/.local/share");
    EXPECT_EQ(platform::userConfigHome(), "/home/alice/.config");

    // As root with no asker, HOME is used.
    fake.variables = {{"HOME", "/root"}};
    EXPECT_EQ(platform::userDataHome(), "/root/.local/share");
    fake.uid = 1000;
    // As an ordinary user the XDG variable is honoured; once the environment is empty, the account
    // home of uid 1000 is used.
    fake.variables = {{"HOME", "/home/alice"}, {"XDG_CONFIG_HOME", "/home/alice/conf"}};
    EXPECT_EQ(platform::userDataHome(), "/home/alice/.local/share");
    EXPECT_EQ(platform::userConfigHome(), "/home/alice/conf");
    fake.variables.clear();
    EXPECT_EQ(platform::userDataHome(), "/home/alice/.local/share");
}

TEST(PrivilegeTest, UsingTheInvokingUsersFoldersPointsXdgAtThem)
{
    const char* names[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME"};
    // useInvokingUserFolders sets the real process environment, read here with getenv, so the old
    // values are kept and restored at the end.
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : names)
        saved[name] = std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt;

    const auto current = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    FakePrivilegeSystem fake;
    fake.uid = 0;
    fake.accounts[1000] = Alice();
    // A scratch home that exists, so the XDG folders can be pointed there; the daemon account's
    // /nonexistent must not be created.
    fake.accounts[1000].home = testsupport::scratchDirectory("privilege-home");
    fake.accounts[2000] = {2000, 2000, "daemon", "/nonexistent", {2000}};
    ScopedPrivilegeSystem installed(fake);
    platform::useInvokingUserFolders(); // no invoking user: nothing changes
    EXPECT_EQ(current("XDG_DATA_HOME"), saved["XDG_DATA_HOME"]);
    fake.variables["PKEXEC_UID"] = "2000"; // a home that is not there is not made
    platform::useInvokingUserFolders();
    EXPECT_EQ(current("XDG_DATA_HOME"), saved["XDG_DATA_HOME"]);
    EXPECT_FALSE(std::filesystem::exists("/nonexistent"));
    fake.variables["PKEXEC_UID"] = "1000";
    platform::useInvokingUserFolders();
    EXPECT_EQ(current("XDG_DATA_HOME"), fake.accounts[1000].home + "/.local/share");
    EXPECT_EQ(current("XDG_CONFIG_HOME"), fake.accounts[1000].home + "/.config");

    // Variables that were unset before are unset again rather than left empty.
    for (const auto& [name, value] : saved) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

// ------------------------------------------------------------ asking for root

class ElevationTest : public ::testing::Test {
protected:
    // Each test gets the fake installed for its lifetime. SetUp puts an ordinary user in a
    // graphical session with pkexec and env available, plus HOME, PATH and LD_PRELOAD values that
    // the relaunch must not carry.
    FakePrivilegeSystem fake;
    ScopedPrivilegeSystem installed{fake};

    void SetUp() override
    {
        fake.uid = 1000;
        fake.executable = "/opt/orlenvue/bin/orlenvue";
        fake.programs = {{"pkexec", "/usr/bin/pkexec"}, {"env", "/usr/bin/env"}};
        fake.variables = {{"DISPLAY", ":0"},
                          {"WAYLAND_DISPLAY", "wayland-0"},
                          {"XAUTHORITY", "/run/user/1000/.mutter-Xwaylandauth.ABC"},
                          {"XDG_RUNTIME_DIR", "/run/user/1000"},
                          {"XDG_CURRENT_DESKTOP", "GNOME"},
                          {"LANG", "zh_CN.UTF-8"},
                          {"LC_TIME", "de_DE.UTF-8"},
                          {"HOME", "/home/alice"},
                          {"LD_PRELOAD", "/tmp/evil.so"},
                          {"PATH", "/home/alice/bin:/usr/bin"}};
    }
};

TEST_F(ElevationTest, CommandPassesTheSessionAndLocaleThroughEnvAndKeepsTheArguments)
{
    const char* argv[] = {"orlenvue", "-platform", "xcb", nullptr};
    // The order is pkexec, env, the ORLENVUE_ELEVATED=1 marker, the session and locale variables,
    // then the executable path (not argv[0]) and the remaining arguments. HOME, PATH and
    // LD_PRELOAD are dropped.
    const Strings expected{"/usr/bin/pkexec",
                           "/usr/bin/env",
                           "ORLENVUE_ELEVATED=1",
                           "DISPLAY=:0",
                           "WAYLAND_DISPLAY=wayland-0",
                           "XAUTHORITY=/run/user/1000/.mutter-Xwaylandauth.ABC",
                           "XDG_RUNTIME_DIR=/run/user/1000",
                           "XDG_CURRENT_DESKTOP=GNOME",
                           "LANG=zh_CN.UTF-8",
                           "LC_TIME=de_DE.UTF-8",
                           "/opt/orlenvue/bin/orlenvue",
                           "-platform",
                           "xcb"};
    EXPECT_EQ(platform::elevationCommand(3, argv), expected);
}

TEST_F(ElevationTest, CommandLeavesOutLocalesThatNamePathsAndDefaultsTheXAuthority)
{
    fake.variables.erase("XAUTHORITY");
    fake.variables.erase("WAYLAND_DISPLAY");
    fake.variables["LC_ALL"] = "../../tmp/locale";
    fake.variables["LANGUAGE"] = "/tmp/locale";
    // A newline inside a passed value refuses the whole command rather than dropping that
    // variable.
    fake.variables["DISPLAY"] = ":0\nLD_PRELOAD=/tmp/evil.so";
    const char* argv[] = {"orlenvue", nullptr};
    EXPECT_EQ(platform::elevationCommand(1, argv), Strings{});
    fake.variables["DISPLAY"] = ":1";
    // LC_ALL and LANGUAGE with path-like values are left out. The missing XAUTHORITY becomes
    // HOME/.Xauthority, placed after the locales.
    const Strings expected{"/usr/bin/pkexec",
                           "/usr/bin/env",
                           "ORLENVUE_ELEVATED=1",
                           "DISPLAY=:1",
                           "XDG_RUNTIME_DIR=/run/user/1000",
                           "XDG_CURRENT_DESKTOP=GNOME",
                           "LANG=zh_CN.UTF-8",
                           "LC_TIME=de_DE.UTF-8",
                           "XAUTHORITY=/home/alice/.Xauthority",
                           "/opt/orlenvue/bin/orlenvue"};
    EXPECT_EQ(platform::elevationCommand(1, argv), expected);
}

// The shipped polkit action matches the relaunch: pkexec picks an action by
// the program it runs and that program's first argument.
TEST_F(ElevationTest, ThePolkitActionMatchesTheRelaunch)
{
    std::ifstream in(testsupport::sourcePath("resources/linux/com.tarkel.orlenvue.policy"));
    const std::string policy((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Returns the text between the opening tag for key and the next closing tag, or an empty
    // string when the key is absent.
    const auto annotation = [&](const std::string& key) {
        const std::string open = "<annotate key=\"" + key + "\">";
        const size_t start = policy.find(open);
        if (start == std::string::npos)
            return std::string();
        const size_t end = policy.find("</annotate>", start);
        return policy.substr(start + open.size(), end - start - open.size());
    };
    const char* argv[] = {"orlenvue", nullptr};
    const Strings command = platform::elevationCommand(1, argv);
    ASSERT_GE(command.size(), 3u);
    // The action's program is env (command[1]) and its first argument is the marker (command[2]);
    // the pkexec path itself is not part of the match.
    EXPECT_EQ(annotation("org.freedesktop.policykit.exec.path"), command[1]);
    EXPECT_EQ(annotation("org.freedesktop.policykit.exec.argv1"), command[2]);
    EXPECT_EQ(annotation("org.freedesktop.policykit.exec.allow_gui"), "true");
}

TEST_F(ElevationTest, NoRelaunchWhereTheProgramMustRunAsItIs)
{
    const std::vector<std::pair<const char*, std::function<void(FakePrivilegeSystem&)>>> cases = {
        {"already root", [](FakePrivilegeSystem& f) { f.uid = 0; }},
        {"ORLENVUE_NO_ELEVATE=1", [](FakePrivilegeSystem& f) { f.variables["ORLENVUE_NO_ELEVATE"] = "1"; }},
        {"already relaunched", [](FakePrivilegeSystem& f) { f.variables["ORLENVUE_ELEVATED"] = "1"; }},
        {"no graphical session",
         [](FakePrivilegeSystem& f) {
             f.variables.erase("DISPLAY");
             f.variables["WAYLAND_DISPLAY"] = "";
         }},
        {"no pkexec", [](FakePrivilegeSystem& f) { f.programs.erase("pkexec"); }},
        {"no env", [](FakePrivilegeSystem& f) { f.programs.erase("env"); }},
        {"unknown executable", [](FakePrivilegeSystem& f) { f.executable.clear(); }},
        {"executable env would read as a variable", [](FakePrivilegeSystem& f) { f.executable = "/opt/a=b/orlenvue"; }},
    };
    const char* argv[] = {"orlenvue", nullptr};
    for (const auto& [what, change] : cases) {
        SCOPED_TRACE(what);
        // SetUp is called by hand to restore the baseline, because the fake carries each case's
        // change into the next one.
        SetUp();
        fake.ran.clear();
        change(fake);
        EXPECT_TRUE(platform::elevationCommand(1, argv).empty());
        EXPECT_EQ(platform::relaunchElevated(1, argv), std::nullopt);
        EXPECT_TRUE(fake.ran.empty());
    }
    // Only the exact value 1 keeps the program from asking.
    SetUp();
    // "0" is not 1, so the command is still built.
    fake.variables["ORLENVUE_NO_ELEVATE"] = "0";
    EXPECT_FALSE(platform::elevationCommand(1, argv).empty());
}

TEST_F(ElevationTest, TheFirstProcessEndsWithTheSecondsStatusUnlessPkexecDeclined)
{
    const char* argv[] = {"orlenvue", nullptr};
    // The second process's status is passed on; 126, 127 and -1 give nullopt instead.
    const std::pair<int, std::optional<int>> cases[] = {
        {0, 0}, {1, 1}, {3, 3}, {128 + 11, 128 + 11}, {126, std::nullopt}, {127, std::nullopt}, {-1, std::nullopt},
    };
    for (const auto& [status, expected] : cases) {
        SCOPED_TRACE(status);
        fake.ran.clear();
        fake.runStatus = status;
        EXPECT_EQ(platform::relaunchElevated(1, argv), expected);
        ASSERT_EQ(fake.ran.size(), 1u);
        EXPECT_EQ(fake.ran[0].argv, platform::elevationCommand(1, argv));
        // The relaunch runs through pkexec itself, inheriting the environment and without a user
        // switch.
        EXPECT_TRUE(fake.ran[0].inheritEnvironment);
        EXPECT_FALSE(fake.ran[0].switchUser);
    }
}

// ------------------------------------------------------------ the desktop opener

class DesktopOpenerTest : public ::testing::Test {
protected:
    FakePrivilegeSystem fake;
    ScopedPrivilegeSystem installed{fake};

    void SetUp() override
    {
        fake.programs = {{"xdg-open", "/usr/bin/xdg-open"}};
        fake.accounts[1000] = Alice();
        // A root-like environment: HOME=/root and LD_PRELOAD must not reach the opener.
        fake.variables = {{"DISPLAY", ":0"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}, {"LANG", "ja_JP.UTF-8"},
                          {"PATH", "/usr/sbin:/usr/bin"}, {"HOME", "/root"}, {"LD_PRELOAD", "/tmp/x.so"}};
    }
};

TEST_F(DesktopOpenerTest, AsRootItRunsAsTheInvokingUserWithTheirSession)
{
    fake.uid = 0;
    fake.variables["PKEXEC_UID"] = "1000";
    // Running as root with PKEXEC_UID names Alice as the user to open as.
    ASSERT_TRUE(platform::openWithDesktop("/home/alice/Recovered"));
    ASSERT_EQ(fake.started.size(), 1u);
    const LaunchRequest& request = fake.started[0];
    EXPECT_EQ(request.argv, (Strings{"/usr/bin/xdg-open", "/home/alice/Recovered"}));
    EXPECT_TRUE(request.switchUser);
    EXPECT_EQ(request.uid, 1000u);
    EXPECT_EQ(request.gid, 1000u);
    // The uid, gid and supplementary groups all come from the account.
    EXPECT_EQ(request.groups, (std::vector<gid_t>{1000, 24, 46}));
    EXPECT_FALSE(request.inheritEnvironment);
    // The environment is built afresh: HOME, USER and LOGNAME come from the account, and PATH,
    // DISPLAY, XDG_RUNTIME_DIR and LANG are copied. The session bus address is XDG_RUNTIME_DIR +
    // "/bus". LD_PRELOAD and root's HOME are absent.
    const Strings expected{"HOME=/home/alice",
                           "USER=alice",
                           "LOGNAME=alice",
                           "PATH=/usr/sbin:/usr/bin",
                           "DISPLAY=:0",
                           "XDG_RUNTIME_DIR=/run/user/1000",
                           "LANG=ja_JP.UTF-8",
                           "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus"};
    EXPECT_EQ(request.environment, expected);
}

TEST_F(DesktopOpenerTest, AsRootWithoutAnInvokingUserNothingOpens)
{
    fake.uid = 0;
    // As root with no asker there is no user to open as, so nothing is built or started.
    EXPECT_EQ(platform::desktopOpenRequest("/root"), std::nullopt);
    EXPECT_FALSE(platform::openWithDesktop("/root"));
    EXPECT_TRUE(fake.started.empty());
}

TEST_F(DesktopOpenerTest, AsAUserItRunsAsItIsAndOnlyForPathsAndAddresses)
{
    fake.uid = 1000;
    ASSERT_TRUE(platform::openWithDesktop("https://example.com/help?a=1&b=2"));
    ASSERT_EQ(fake.started.size(), 1u);
    // An address reaches xdg-open as one unchanged argument; as an ordinary user the environment
    // is inherited and no switch happens.
    EXPECT_EQ(fake.started[0].argv, (Strings{"/usr/bin/xdg-open", "https://example.com/help?a=1&b=2"}));
    EXPECT_FALSE(fake.started[0].switchUser);
    EXPECT_TRUE(fake.started[0].inheritEnvironment);

    // Refused are an empty target, anything option-like, relative paths, a scheme starting with a
    // digit, and a newline.
    for (const char* target : {"", "-h", "--manual", "relative/folder", "1http://x", "/tmp/a\nb", "/tmp/$(id)"}) {
        SCOPED_TRACE(target);
        const bool allowed = std::string(target) == "/tmp/$(id)"; // an odd name, but only ever an argument
        EXPECT_EQ(platform::desktopOpenRequest(target).has_value(), allowed);
    }
    // Without xdg-open, or when starting fails, openWithDesktop reports false.
    fake.programs.clear();
    EXPECT_FALSE(platform::openWithDesktop("/tmp"));
    fake.programs = {{"xdg-open", "/usr/bin/xdg-open"}};
    fake.startSucceeds = false;
    EXPECT_FALSE(platform::openWithDesktop("/tmp"));
}

// ------------------------------------------------------------ the real system

class RealPrivilegeTest : public ::testing::Test {
protected:
    std::string folder;

    void SetUp() override
    {
        // Each test gets its own scratch folder, named after the test.
        folder = testsupport::scratchDirectory("privilege-" +
                                               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        ASSERT_FALSE(folder.empty());
    }
};

TEST_F(RealPrivilegeTest, RunWaitsAndGivesTheStatus)
{
    LaunchRequest request;
    request.argv = {"/bin/sh", "-c", "exit 3"};
    // run waits for the child: an exit code comes back as itself, death by a signal as 128 +
    // signal, and a program that cannot start as -1.
    EXPECT_EQ(platform::privilegeSystem().run(request), 3);
    request.argv = {"/bin/sh", "-c", "kill -TERM $$"};
    EXPECT_EQ(platform::privilegeSystem().run(request), 128 + SIGTERM);
    request.argv = {folder + "/missing"};
    EXPECT_EQ(platform::privilegeSystem().run(request), -1);
    EXPECT_FALSE(platform::privilegeSystem().startDetached(request));
    EXPECT_EQ(platform::privilegeSystem().findProgram("sh").empty(), false);
    // Names with path parts are not looked up.
    EXPECT_EQ(platform::privilegeSystem().findProgram("../sh"), "");
    EXPECT_FALSE(platform::privilegeSystem().executablePath().empty());
}

// Root for nobody: owners change for real.
class HandOverTest : public RealPrivilegeTest {
protected:
    FakePrivilegeSystem fake;
    // Optional, so the fake is installed only after the root check; a skipped test never installs
    // it.
    std::optional<ScopedPrivilegeSystem> installed;

    void SetUp() override
    {
        RealPrivilegeTest::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "changing owners needs root";
        // The fake reports root with Nobody as the asking user, while chown and friends act on the
        // real filesystem.
        fake.beRootFor(Nobody, Nobody);
        installed.emplace(fake);
    }
};

TEST_F(HandOverTest, HandingOverGivesFilesAndMadeFoldersToTheInvokingUser)
{
    const OwnerOf user{Nobody, Nobody};
    const OwnerOf root{0, 0};

    const std::string file = folder + "/file";
    std::ofstream(file) << "x";
    ASSERT_TRUE(platform::handOver(file));
    EXPECT_EQ(ownerOf(file), user);

    // A link is changed itself; what it points at stays.
    const std::string target = folder + "/target";
    std::ofstream(target) << "y";
    std::filesystem::create_symlink(target, folder + "/link");
    ASSERT_TRUE(platform::handOver(folder + "/link"));
    EXPECT_EQ(ownerOf(folder + "/link"), user);
    EXPECT_EQ(ownerOf(target), root);

    const int fd = open((folder + "/open").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Hands over the open file itself through its descriptor.
    EXPECT_TRUE(platform::handOverDescriptor(fd));
    close(fd);
    EXPECT_EQ(ownerOf(folder + "/open"), user);

    EXPECT_FALSE(platform::handOver(folder + "/missing"));

    // Only the folders made now change hands.
    const platform::MadeFolders made = platform::makeUserFolders(folder + "/a/b/c");
    EXPECT_TRUE(made.made);
    EXPECT_TRUE(made.handedOver);
    EXPECT_EQ(ownerOf(folder), root);
    for (const char* part : {"/a", "/a/b", "/a/b/c"})
        EXPECT_EQ(ownerOf(folder + part), user) << part;
    // The call succeeds on folders that already exist; a path through a plain file fails.
    EXPECT_TRUE(platform::makeUserFolders(folder + "/a/b/c").made);
    std::ofstream(folder + "/plain") << "z";
    EXPECT_FALSE(platform::makeUserFolders(folder + "/plain/d").made);

    // Not root for anybody: nothing to do, and nothing done.
    fake.variables.clear();
    const std::string mine = folder + "/mine";
    std::ofstream(mine) << "x";
    EXPECT_TRUE(platform::handOver(mine));
    EXPECT_EQ(ownerOf(mine), root);
}

TEST_F(HandOverTest, HandingOverATreeLeavesOtherOwnersAlone)
{
    std::filesystem::create_directories(folder + "/data/Data");
    std::ofstream(folder + "/data/Data/Feature.txt") << "t";
    std::ofstream(folder + "/data/other") << "o";
    // A file that belongs to someone other than root must keep its owner through the tree
    // hand-over.
    ASSERT_EQ(chown((folder + "/data/other").c_str(), 4321, 4321), 0);
    std::filesystem::create_symlink("/etc/hostname", folder + "/data/link");

    EXPECT_TRUE(platform::handOverTree(folder + "/data"));
    for (const char* part : {"/data", "/data/Data", "/data/Data/Feature.txt", "/data/link"})
        EXPECT_EQ(ownerOf(folder + part), (OwnerOf{Nobody, Nobody})) << part;
    EXPECT_EQ(ownerOf(folder + "/data/other"), (OwnerOf{4321, 4321}));
    // The link is handed over itself, and its target outside the tree is not followed.
    EXPECT_EQ(ownerOf("/etc/hostname").uid, 0u);
}

// The opener started for real: a stub xdg-open first on PATH writes who it
// ran as, its arguments, its home and its open descriptors into a pipe.
TEST_F(RealPrivilegeTest, TheOpenerRunsAsTheInvokingUserWithNothingOfOurs)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "dropping to another user needs root";
    // The folder is opened up so that nobody can reach the stub and the FIFO; the explicit chmod
    // on the FIFO makes its mode exact whatever the umask.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    const std::string record = folder + "/record";
    ASSERT_EQ(mkfifo(record.c_str(), 0666), 0);
    ASSERT_EQ(chmod(record.c_str(), 0666), 0);
    const std::string stub = folder + "/xdg-open";
    std::ofstream(stub) << "#!/bin/sh\n"
                        << "{ echo \"uid=$(id -u) gid=$(id -g) groups=$(id -G)\"; echo \"args=$#:$1\";"
                        << " echo \"home=$HOME user=$USER\"; ls -l /proc/self/fd; } > " << record
                        << "\n";
    ASSERT_EQ(chmod(stub.c_str(), 0755), 0);

    // An open descriptor of ours that the user's program must not inherit.
    const std::string secretPath = folder + "/secret";
    std::ofstream(secretPath) << "s";
    // Opened without O_CLOEXEC, so the stub would see it in /proc/self/fd unless the opener closes
    // it.
    const int secret = open(secretPath.c_str(), O_RDONLY);
    ASSERT_GE(secret, 0);
    const char* path = std::getenv("PATH");
    const std::string savedPath = path ? path : "";
    // The opener here is the real system, so real environment variables name the asker and put the
    // stub first on PATH. PKEXEC_UID is removed so that SUDO_UID is the one used.
    setenv("PATH", (folder + ":" + savedPath).c_str(), 1);
    setenv("SUDO_UID", "65534", 1);
    setenv("SUDO_GID", "65534", 1);
    unsetenv("PKEXEC_UID");

    // What the stub recorded for one target; empty when nothing started.
    const auto open = [&record](const std::string& target) {
        std::string text;
        // The reader is opened non-blocking before the opener starts, so the open does not wait
        // for a writer.
        const int reader = ::open(record.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (reader < 0 || !platform::openWithDesktop(target)) {
            if (reader >= 0)
                close(reader);
            return text;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool writerSeen = false;
        // Polls for up to 10 seconds. A read of 0 before any data only means the writer has not
        // opened yet; after data it means the stub closed the FIFO.
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{reader, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                continue;
            char buffer[512];
            const ssize_t got = read(reader, buffer, sizeof buffer);
            if (got > 0) {
                text.append(buffer, size_t(got));
                writerSeen = true;
            } else if (got == 0 && writerSeen) {
                break;
            }
        }
        close(reader);
        return text;
    };
    const std::string text = open("/tmp/some folder");
    // A sign-in address reaches the browser as one unchanged argument.
    const std::string address = "https://accounts.google.com/o/oauth2/v2/auth?a=1&b=2;c d";
    const std::string addressText = open(address);
    // The environment is restored before the checks, so a failing check cannot leave it changed.
    setenv("PATH", savedPath.c_str(), 1);
    unsetenv("SUDO_UID");
    unsetenv("SUDO_GID");
    close(secret);
    EXPECT_NE(addressText.find("uid=65534 "), std::string::npos) << addressText;
    // "args=1:" checks that &, ; and the space did not split the address into several arguments.
    EXPECT_NE(addressText.find("args=1:" + address + "\n"), std::string::npos) << addressText;
    EXPECT_NE(text.find("uid=65534 gid=65534 groups=65534\n"), std::string::npos) << text;
    EXPECT_NE(text.find("args=1:/tmp/some folder\n"), std::string::npos) << text;
    // Home and user come from the real system's account for 65534, not from our environment.
    EXPECT_NE(text.find("home=/nonexistent user=nobody\n"), std::string::npos) << text;
    // The /proc/ listing shows the descriptor list was recorded, which makes the missing secret
    // path below a real check.
    EXPECT_NE(text.find("/proc/"), std::string::npos) << text;
    EXPECT_EQ(text.find(secretPath), std::string::npos) << text;
}

} // namespace
