#pragma once

// A stand-in for the system's answers about root, users and programs: set
// what it says, install it for a scope, and read back what would have run.
// Programs are never started through it. Owners are changed for real (tests
// that hand files over need real root) unless `ownershipFails` is set.
//
//   testsupport::FakePrivilegeSystem fake;
//   fake.uid = 0;
//   fake.variables["SUDO_UID"] = "65534";
//   testsupport::ScopedPrivilegeSystem installed(fake);

#include "platform/Privilege.h"

#include <map>
#include <set>

#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

class FakePrivilegeSystem : public platform::PrivilegeSystem {
public:
    uid_t uid = 1000;
    std::map<std::string, std::string> variables;
    std::map<uid_t, platform::Account> accounts;
    std::map<std::string, std::string> programs; // name -> absolute path
    std::string executable = "/opt/orlenvue/bin/orlenvue";
    std::set<std::string> unreadable; // paths this "user" may not read; others as the system says
    bool ownershipFails = false;
    int runStatus = 0;
    bool startSucceeds = true;

    std::vector<platform::LaunchRequest> ran;
    std::vector<platform::LaunchRequest> started;

    // Root started through sudo by `user`.
    void beRootFor(uid_t user, gid_t group)
    {
        uid = 0;
        variables["SUDO_UID"] = std::to_string(user);
        variables["SUDO_GID"] = std::to_string(group);
    }

    uid_t effectiveUid() override { return uid; }
    std::optional<std::string> variable(const std::string& name) override
    {
        const auto found = variables.find(name);
        if (found == variables.end())
            return std::nullopt;
        return found->second;
    }
    std::optional<platform::Account> account(uid_t id) override
    {
        const auto found = accounts.find(id);
        if (found == accounts.end())
            return std::nullopt;
        return found->second;
    }
    std::string findProgram(const std::string& name) override
    {
        const auto found = programs.find(name);
        return found == programs.end() ? std::string() : found->second;
    }
    bool changeOwner(const std::string& path, int fd, uid_t user, gid_t group) override
    {
        if (ownershipFails)
            return false;
        return fd >= 0 ? fchown(fd, user, group) == 0
                       : fchownat(AT_FDCWD, path.c_str(), user, group, AT_SYMLINK_NOFOLLOW) == 0;
    }
    bool mayRead(const std::string& path) override
    {
        return !unreadable.count(path) && access(path.c_str(), R_OK) == 0;
    }
    std::string executablePath() override { return executable; }
    int run(const platform::LaunchRequest& request) override
    {
        ran.push_back(request);
        return runStatus;
    }
    bool startDetached(const platform::LaunchRequest& request) override
    {
        if (startSucceeds)
            started.push_back(request);
        return startSucceeds;
    }
};

class ScopedPrivilegeSystem {
public:
    explicit ScopedPrivilegeSystem(platform::PrivilegeSystem& system) : previous(platform::setPrivilegeSystem(&system)) {}
    ~ScopedPrivilegeSystem() { platform::setPrivilegeSystem(previous); }
    ScopedPrivilegeSystem(const ScopedPrivilegeSystem&) = delete;
    ScopedPrivilegeSystem& operator=(const ScopedPrivilegeSystem&) = delete;

private:
    platform::PrivilegeSystem* previous;
};

} // namespace testsupport
