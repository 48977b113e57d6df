/*
 * Runs child programs and handles root-versus-user matters through a replaceable PrivilegeSystem:
 * privilegeSystem() returns the one given to setPrivilegeSystem, or else a process-wide
 * LinuxPrivilegeSystem. When running as root, invokingUser works out from pkexec or sudo variables
 * who started the program; handOver, handOverDescriptor, makeUserFolders and handOverTree give
 * created files to that user and do nothing when there is none. elevationCommand and
 * relaunchElevated build and run a pkexec env command that re-executes this program with a marker
 * variable. desktopOpenRequest and openWithDesktop start xdg-open, as root only by switching to
 * the invoking user with a rebuilt environment.
 */
#include "Privilege.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

// The process environment, passed to children that inherit it.
extern char** environ;

namespace platform {

namespace {

// ------------------------------------------------------------ the real system

// What a child does between fork() and exec(): only system calls, every
// string and list made before the fork.
struct PreparedLaunch {
    // Pointers into the request's strings: the request must outlive this object, and both lists
    // end in a null pointer as execve needs.
    std::vector<char*> argv;
    std::vector<char*> environment;
    bool inheritEnvironment = true;
    bool switchUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;

    explicit PreparedLaunch(const LaunchRequest& request)
        : inheritEnvironment(request.inheritEnvironment), switchUser(request.switchUser), uid(request.uid),
          gid(request.gid), groups(request.groups)
    {
        for (const std::string& arg : request.argv)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        for (const std::string& entry : request.environment)
            environment.push_back(const_cast<char*>(entry.c_str()));
        environment.push_back(nullptr);
    }
};

// In the child: becomes what the request says and executes the program;
// returns only when that failed, with the errno of the failure.
int BecomeAndExecute(const PreparedLaunch& launch, int keepFd)
{
    // The signal mask and ignored signals would survive exec, so the child clears the mask and
    // restores default handling before starting the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP, SIGQUIT})
        ::signal(signal, SIG_DFL);
    if (launch.switchUser) {
        // Groups first, then the group, then the user: once the user is
        // changed, nothing else may be.
        if (setgroups(launch.groups.size(), launch.groups.data()) != 0 || setgid(launch.gid) != 0 ||
            setuid(launch.uid) != 0)
            return errno == 0 ? EPERM : errno;
        // Succeeding at setuid(0) would mean root could be regained, so that, or effective ids
        // other than those asked for, stops the launch.
        if (setuid(0) == 0 || geteuid() != launch.uid || getegid() != launch.gid)
            return EPERM;
        if (chdir("/") != 0)
            return errno;
    }
    // No descriptor of this process (open disks above all) reaches another program.
    if (keepFd > 3)
        close_range(3, unsigned(keepFd) - 1, 0);
    // Descriptors 0 to 2 and keepFd stay open. Example: keepFd 5 closes 3-4 and 6 upwards; keepFd
    // 3 skips the first call and closes 4 upwards.
    close_range(unsigned(keepFd < 3 ? 3 : keepFd + 1), ~0U, 0);
    char* const* environment = launch.inheritEnvironment ? environ : launch.environment.data();
    // execve searches no PATH, so argv[0] must be a path. On success the close-on-exec report pipe
    // closes, which the parent reads as success.
    execve(launch.argv[0], launch.argv.data(), environment);
    return errno;
}

// Retries writes cut short by signals; any other error or a zero-byte write ends it silently.
void WriteAll(int fd, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        size -= size_t(written);
    }
}

// Shell-style status: the exit code, 128 plus the signal for a killed child (SIGKILL gives 137),
// -1 when waiting fails or the child neither exited nor was killed.
int WaitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

class LinuxPrivilegeSystem : public PrivilegeSystem {
public:
    uid_t effectiveUid() override { return geteuid(); }

    std::optional<std::string> variable(const std::string& name) override
    {
        const char* value = std::getenv(name.c_str());
        if (!value)
            return std::nullopt;
        return std::string(value);
    }

    std::optional<Account> account(uid_t uid) override
    {
        // getpwuid_r reports ERANGE while the buffer is too small; it is doubled up to 1 MiB.
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
            buffer.resize(buffer.size() * 2);
        if (!found)
            return std::nullopt;
        Account result;
        result.uid = found->pw_uid;
        result.gid = found->pw_gid;
        result.name = found->pw_name ? found->pw_name : "";
        result.home = found->pw_dir ? found->pw_dir : "";
        std::vector<gid_t> groups(64);
        int count = int(groups.size());
        // A short list says how long it must be in `count`.
        while (getgrouplist(result.name.c_str(), result.gid, groups.data(), &count) < 0 &&
               size_t(count) > groups.size() && count < 65536) {
            groups.resize(size_t(count));
            count = int(groups.size());
        }
        // Clamping keeps the size within the buffer when the last call still failed. An empty list
        // falls back to the primary group alone.
        groups.resize(size_t(std::clamp(count, 0, int(groups.size()))));
        if (groups.empty())
            groups.push_back(result.gid);
        result.groups = groups;
        return result;
    }

    // Returns the first regular, executable file called `name` in an absolute PATH folder, or
    // empty. A name holding a slash is refused, and an unset or empty PATH uses the default list.
    std::string findProgram(const std::string& name) override
    {
        if (name.empty() || name.find('/') != std::string::npos)
            return {};
        const char* path = std::getenv("PATH");
        const std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
        size_t start = 0;
        while (start <= folders.size()) {
            size_t end = folders.find(':', start);
            if (end == std::string::npos)
                end = folders.size();
            const std::string folder = folders.substr(start, end - start);
            start = end + 1;
            // Only absolute folders: a relative entry would depend on where we are.
            if (folder.empty() || folder[0] != '/')
                continue;
            const std::string candidate = folder + "/" + name;
            struct stat info {};
            if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        return {};
    }

    bool changeOwner(const std::string& path, int fd, uid_t uid, gid_t gid) override
    {
        // With a descriptor the open file itself changes owner; otherwise the path does, and a
        // final link is changed rather than followed.
        return fd >= 0 ? fchown(fd, uid, gid) == 0
                       : fchownat(AT_FDCWD, path.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) == 0;
    }

    bool mayRead(const std::string& path) override { return access(path.c_str(), R_OK) == 0; }

    std::string executablePath() override
    {
        std::vector<char> buffer(4096);
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        // A result that fills the buffer may be cut short, so it is refused.
        if (length <= 0 || size_t(length) >= buffer.size())
            return {};
        return std::string(buffer.data(), size_t(length));
    }

    // Returns the program's status from WaitFor, or -1 when it was never executed. The launch is
    // prepared before fork so the child allocates nothing.
    int run(const LaunchRequest& request) override
    {
        if (request.argv.empty())
            return -1;
        const PreparedLaunch launch(request);
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0)
            return -1;
        const pid_t pid = fork();
        if (pid < 0) {
            close(report[0]);
            close(report[1]);
            return -1;
        }
        if (pid == 0) {
            close(report[0]);
            const int error = BecomeAndExecute(launch, report[1]);
            WriteAll(report[1], &error, sizeof error);
            _exit(127);
        }
        close(report[1]);
        // The pipe is read before waiting: it ends at exec or after the child's errno, and only
        // then is the child reaped.
        const bool started = !ReadFailure(report[0]);
        const int status = WaitFor(pid);
        return started ? status : -1;
    }

    // True once the program was executed. Its exit status is never collected, since it ends up as
    // a child of neither this process nor the middle one.
    bool startDetached(const LaunchRequest& request) override
    {
        if (request.argv.empty())
            return false;
        const PreparedLaunch launch(request);
        const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        int report[2];
        if (nullFd < 0 || pipe2(report, O_CLOEXEC) != 0) {
            if (nullFd >= 0)
                close(nullFd);
            return false;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            // The middle process starts the program in a session of its own
            // and ends at once, so that the program is nobody's child here.
            close(report[0]);
            setsid();
            const pid_t program = fork();
            if (program == 0) {
                // The program reads from /dev/null; standard output and error are inherited.
                dup2(nullFd, STDIN_FILENO);
                const int error = BecomeAndExecute(launch, report[1]);
                WriteAll(report[1], &error, sizeof error);
                _exit(127);
            }
            if (program < 0) {
                const int error = errno;
                WriteAll(report[1], &error, sizeof error);
            }
            // The middle process always exits with 0; a failed fork or exec reaches the parent
            // only through the pipe.
            _exit(0);
        }
        // The parent's copies are closed so the pipe can reach its end once the middle process has
        // exited and the program has executed or reported.
        close(nullFd);
        close(report[1]);
        if (pid < 0) {
            close(report[0]);
            return false;
        }
        const bool failed = ReadFailure(report[0]);
        WaitFor(pid);
        return !failed;
    }

private:
    // Reads the report pipe to its end: an errno when the program was not
    // executed, nothing when it was (the pipe closed on exec).
    static bool ReadFailure(int fd)
    {
        // Only the first read counts: any bytes mean an errno was written, end of pipe means the
        // program was executed.
        int error = 0;
        ssize_t got;
        do {
            got = read(fd, &error, sizeof error);
        } while (got < 0 && errno == EINTR);
        close(fd);
        return got > 0;
    }
};

LinuxPrivilegeSystem& RealSystem()
{
    // Made on first use and kept for the whole process.
    static LinuxPrivilegeSystem system;
    return system;
}

// Null means the real system.
std::atomic<PrivilegeSystem*> g_system{nullptr};

// ------------------------------------------------------------ helpers

// A user or group number written in decimal, nothing else; -1 is no id.
std::optional<uint32_t> ParseId(const std::optional<std::string>& text)
{
    // At most 10 decimal digits; 4294967295, which is (uid_t)-1, is refused, as are signs, spaces
    // and any other character.
    if (!text || text->empty() || text->size() > 10)
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : *text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + uint64_t(c - '0');
    }
    if (value >= 0xFFFFFFFFull)
        return std::nullopt;
    return uint32_t(value);
}

bool HasControlCharacters(const std::string& text)
{
    // Bytes below 0x20 and DEL count; bytes of 0x80 and above pass, so UTF-8 text is accepted.
    for (const unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// Locale names the C library may take as a file path ("/" or "..") are not passed on.
bool IsPlainLocale(const std::string& text)
{
    if (text.empty() || text.find("..") != std::string::npos)
        return false;
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '.' || c == '@' || c == '-' || c == ':' || c == '=';
        if (!plain)
            return false;
    }
    return true;
}

// Passed on only when IsPlainLocale accepts the value.
const char* const kLocaleVariables[] = {
    "LANG",           "LANGUAGE",   "LC_ALL",     "LC_CTYPE",     "LC_MESSAGES",       "LC_NUMERIC",     "LC_TIME",
    "LC_COLLATE",     "LC_MONETARY", "LC_PAPER",  "LC_NAME",      "LC_ADDRESS",        "LC_TELEPHONE",   "LC_MEASUREMENT",
    "LC_IDENTIFICATION",
};

// The graphical session, as a root process and a user's desktop program both need it.
const char* const kSessionVariables[] = {
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE",
};

// A session variable that is set to something usable.
std::optional<std::string> SessionValue(PrivilegeSystem& system, const char* name)
{
    // An empty value counts as unset.
    std::optional<std::string> value = system.variable(name);
    if (!value || value->empty() || HasControlCharacters(*value))
        return std::nullopt;
    return value;
}

// Appends NAME=value pairs: usable session variables first, then plain locale variables; unset
// ones are skipped.
void PassVariables(PrivilegeSystem& system, std::vector<std::string>& out)
{
    for (const char* name : kSessionVariables) {
        if (const std::optional<std::string> value = SessionValue(system, name))
            out.push_back(std::string(name) + "=" + *value);
    }
    for (const char* name : kLocaleVariables) {
        const std::optional<std::string> value = system.variable(name);
        if (value && IsPlainLocale(*value))
            out.push_back(std::string(name) + "=" + *value);
    }
}

bool IsAbsolute(const std::string& path)
{
    return !path.empty() && path[0] == '/';
}

// "scheme:" with a scheme of letters, digits, "+", "-" and "." after a letter.
bool IsAddress(const std::string& text)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    if (!((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')))
        return false;
    for (size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

// Empty when not root or when no invoking user can be found; callers then treat the hand-over as
// done.
std::optional<std::pair<uid_t, gid_t>> HandOverTarget()
{
    const std::optional<InvokingUser> user = invokingUser();
    if (!user)
        return std::nullopt;
    return std::make_pair(user->uid, user->gid);
}

// nftw() takes no context; the tree walk below runs under this lock.
std::mutex g_treeMutex;
// Set under g_treeMutex before nftw and read by HandOverEntry during the walk.
std::pair<uid_t, gid_t> g_treeTarget;
uid_t g_treeOwner = 0;
bool g_treeFailed = false;

// Changes only entries owned by the effective user, leaving the rest alone; it returns 0 so the
// walk goes on after a failure, which is only recorded.
int HandOverEntry(const char* path, const struct stat* info, int, FTW*)
{
    if (info->st_uid == g_treeOwner &&
        !privilegeSystem().changeOwner(path, -1, g_treeTarget.first, g_treeTarget.second))
        g_treeFailed = true;
    return 0;
}

} // namespace

PrivilegeSystem& privilegeSystem()
{
    // Read on every call, so a replacement takes effect for all later calls.
    PrivilegeSystem* system = g_system.load();
    return system ? *system : RealSystem();
}

PrivilegeSystem* setPrivilegeSystem(PrivilegeSystem* system)
{
    // Never returns null: with nothing set it reports the real system, so passing the result back
    // restores the same behaviour.
    PrivilegeSystem* previous = g_system.exchange(system);
    return previous ? previous : &RealSystem();
}

std::optional<InvokingUser> invokingUser()
{
    PrivilegeSystem& system = privilegeSystem();
    // Only a root process has an invoking user. PKEXEC_UID wins over SUDO_UID, and SUDO_GID is
    // read only together with SUDO_UID.
    if (system.effectiveUid() != 0)
        return std::nullopt;
    std::optional<uint32_t> uid = ParseId(system.variable("PKEXEC_UID"));
    std::optional<uint32_t> gid;
    if (!uid) {
        uid = ParseId(system.variable("SUDO_UID"));
        if (uid)
            gid = ParseId(system.variable("SUDO_GID"));
    }
    if (!uid || *uid == 0)
        return std::nullopt;
    const std::optional<Account> entry = system.account(uid_t(*uid));
    // Without SUDO_GID the account entry supplies the group, so one of the two is required; with
    // SUDO_GID and no entry the user has no name or home.
    if (!gid && !entry)
        return std::nullopt;
    InvokingUser user;
    user.uid = uid_t(*uid);
    user.gid = gid ? gid_t(*gid) : entry->gid;
    if (entry) {
        user.name = entry->name;
        // A home that is not an absolute path is no home to write into.
        if (IsAbsolute(entry->home))
            user.home = entry->home;
    }
    return user;
}

bool needsAdministrator(const std::string& path)
{
    PrivilegeSystem& system = privilegeSystem();
    struct stat info {};
    // False for root, and for a path that does not exist; true only when an existing path cannot
    // be read by this process.
    return system.effectiveUid() != 0 && stat(path.c_str(), &info) == 0 && !system.mayRead(path);
}

std::vector<std::string> elevationCommand(int argc, const char* const* argv)
{
    PrivilegeSystem& system = privilegeSystem();
    // Empty when already root, when the opt-out variable is exactly "1", or when the marker
    // variable is present with any value.
    if (system.effectiveUid() == 0 || system.variable(kNoElevateVariable) == std::optional<std::string>("1") ||
        system.variable(kElevatedVariable))
        return {};
    const std::optional<std::string> display = SessionValue(system, "DISPLAY");
    if (!display && !SessionValue(system, "WAYLAND_DISPLAY"))
        return {};
    const std::string pkexec = system.findProgram("pkexec");
    const std::string env = system.findProgram("env");
    const std::string executable = system.executablePath();
    // env would take a program path holding "=" for a variable.
    if (pkexec.empty() || env.empty() || !IsAbsolute(executable) || executable.find('=') != std::string::npos)
        return {};

    // The marker comes first: it is what the shipped polkit action matches
    // (the program env with this first argument), and the elevated copy never asks again.
    std::vector<std::string> command{pkexec, env, std::string(kElevatedVariable) + "=1"};
    // The command so far is pkexec, env and the marker; the session and locale variables follow,
    // then the executable and the arguments.
    PassVariables(system, command);
    const std::optional<std::string> home = system.variable("HOME");
    // Only for an X display with no XAUTHORITY, the file is assumed in the absolute home folder.
    if (!SessionValue(system, "XAUTHORITY") && display && home && IsAbsolute(*home) &&
        !HasControlCharacters(*home))
        command.push_back("XAUTHORITY=" + *home + "/.Xauthority");
    command.push_back(executable);
    // argv[0] is replaced by the absolute executable path; copying stops at the first null
    // argument.
    for (int i = 1; i < argc && argv && argv[i]; ++i)
        command.emplace_back(argv[i]);
    return command;
}

std::optional<int> relaunchElevated(int argc, const char* const* argv)
{
    const std::vector<std::string> command = elevationCommand(argc, argv);
    // Empty means the caller continues without elevation; a status means the elevated copy has run
    // and that status is its result.
    if (command.empty())
        return std::nullopt;
    LaunchRequest request;
    request.argv = command;
    const int status = privilegeSystem().run(request);
    // pkexec's own refusals: 126 the user dismissed the dialog, 127 not
    // authorised or failed; -1 it did not start. The program then runs as it is.
    if (status < 0 || status == 126 || status == 127)
        return std::nullopt;
    return status;
}

namespace {

// As root with an invoking user, always that user's home plus `below`, or empty without a home;
// the variable is not used there, since it is root's own. Otherwise the variable when absolute,
// then HOME, then the account's home.
std::string OwnFolder(const char* variable, const char* below)
{
    PrivilegeSystem& system = privilegeSystem();
    if (const std::optional<InvokingUser> user = invokingUser())
        return user->home.empty() ? std::string() : user->home + below;
    const std::optional<std::string> value = system.variable(variable);
    if (value && IsAbsolute(*value))
        return *value;
    const std::optional<std::string> home = system.variable("HOME");
    if (home && IsAbsolute(*home))
        return *home + below;
    if (const std::optional<Account> entry = system.account(system.effectiveUid()); entry && IsAbsolute(entry->home))
        return entry->home + below;
    return {};
}

} // namespace

std::string userDataHome()
{
    return OwnFolder("XDG_DATA_HOME", "/.local/share");
}

std::string userConfigHome()
{
    return OwnFolder("XDG_CONFIG_HOME", "/.config");
}

void useInvokingUserFolders()
{
    const std::optional<InvokingUser> user = invokingUser();
    // A home that is not there (system accounts have "/nonexistent") is not
    // made by root: the folders then stay root's own.
    struct stat info {};
    // The two variables are set only when the invoking user's home is an existing folder.
    if (!user || user->home.empty() || stat(user->home.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    setenv("XDG_DATA_HOME", userDataHome().c_str(), 1);
    setenv("XDG_CONFIG_HOME", userConfigHome().c_str(), 1);
}

bool handOver(const std::string& path)
{
    const auto target = HandOverTarget();
    // No invoking user means nothing to hand over, which counts as success.
    if (!target)
        return true;
    return privilegeSystem().changeOwner(path, -1, target->first, target->second);
}

bool handOverDescriptor(int fd)
{
    const auto target = HandOverTarget();
    if (!target)
        return true;
    return privilegeSystem().changeOwner(std::string(), fd, target->first, target->second);
}

// Creates `path` and any missing parents, handing each newly made folder to the invoking user;
// folders that already existed are left as they were.
MadeFolders makeUserFolders(const std::string& path)
{
    MadeFolders result;
    if (path.empty())
        return result;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        // An existing path is reported as made only when it is a folder; nothing is handed over.
        result.made = S_ISDIR(info.st_mode);
        return result;
    }
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Example: "/home/u/.local/share/app" with "/home/u" present: mkdir fails with EEXIST for
        // "/home" and "/home/u", then creates ".local", "share" and "app" in turn.
        pos = path.find('/', pos + 1);
        const std::string prefix = path.substr(0, pos);
        if (prefix.empty() || prefix == "/")
            continue;
        // Mode 0777 is narrowed by the process umask.
        if (mkdir(prefix.c_str(), 0777) == 0) {
            result.handedOver = handOver(prefix) && result.handedOver;
        } else if (errno != EEXIST) {
            return result;
        }
    }
    result.made = stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    return result;
}

bool handOverTree(const std::string& path)
{
    const auto target = HandOverTarget();
    if (!target)
        return true;
    const std::lock_guard lock(g_treeMutex);
    g_treeTarget = *target;
    g_treeOwner = privilegeSystem().effectiveUid();
    g_treeFailed = false;
    // FTW_PHYS walks links as entries without following them, and changeOwner then changes the
    // link itself; nftw keeps at most 16 folders open.
    const bool walked = nftw(path.c_str(), HandOverEntry, 16, FTW_PHYS) == 0;
    return walked && !g_treeFailed;
}

std::optional<LaunchRequest> desktopOpenRequest(const std::string& target)
{
    // An option-looking or relative target would be read by xdg-open as
    // something other than the folder or address meant.
    if (target.empty() || target.find('\0') != std::string::npos || HasControlCharacters(target) ||
        !(IsAbsolute(target) || IsAddress(target)))
        return std::nullopt;
    PrivilegeSystem& system = privilegeSystem();
    // The opener's absolute path from findProgram is needed because execve searches no PATH.
    const std::string opener = system.findProgram("xdg-open");
    if (opener.empty())
        return std::nullopt;
    LaunchRequest request;
    request.argv = {opener, target};
    // Not root: xdg-open runs as this user with the inherited environment.
    if (system.effectiveUid() != 0)
        return request;

    // Root: only ever for the user who asked, and never as root itself.
    const std::optional<InvokingUser> user = invokingUser();
    if (!user)
        return std::nullopt;
    const std::optional<Account> entry = system.account(user->uid);
    request.switchUser = true;
    request.uid = user->uid;
    request.gid = user->gid;
    // The account's supplementary groups, or the primary group alone.
    request.groups = entry && !entry->groups.empty() ? entry->groups : std::vector<gid_t>{user->gid};
    request.inheritEnvironment = false;

    std::vector<std::string>& env = request.environment;
    // HOME falls back to "/" when the user's home is unknown.
    env.push_back("HOME=" + (user->home.empty() ? std::string("/") : user->home));
    if (!user->name.empty()) {
        env.push_back("USER=" + user->name);
        env.push_back("LOGNAME=" + user->name);
    }
    const std::optional<std::string> path = system.variable("PATH");
    // PATH is kept from this process unless it holds control characters.
    env.push_back("PATH=" + (path && !HasControlCharacters(*path) ? *path : std::string("/usr/local/bin:/usr/bin:/bin")));
    std::vector<std::string> session;
    PassVariables(system, session);
    std::string runtime;
    // The runtime folder comes from the passed session variables when set there.
    for (const std::string& entryText : session) {
        if (entryText.rfind("XDG_RUNTIME_DIR=", 0) == 0)
            runtime = entryText.substr(std::strlen("XDG_RUNTIME_DIR="));
    }
    if (runtime.empty()) {
        // Example: uid 1000 gives "/run/user/1000".
        runtime = "/run/user/" + std::to_string(user->uid);
        session.push_back("XDG_RUNTIME_DIR=" + runtime);
    }
    // The session and locale variables follow HOME, USER, LOGNAME and PATH.
    env.insert(env.end(), session.begin(), session.end());
    // The user's session bus, where the desktop's file manager listens.
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
    return request;
}

bool openWithDesktop(const std::string& target)
{
    const std::optional<LaunchRequest> request = desktopOpenRequest(target);
    // True once xdg-open was executed, not whether it opened anything.
    return request && privilegeSystem().startDetached(*request);
}

} // namespace platform
