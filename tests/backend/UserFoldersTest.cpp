// Root for a user who asked: the standard locations the start-up takes its
// data folder, lock and settings from are that user's, and what is made there
// is theirs (the start-up's recipe, with the account's home in a scratch folder).

#include "platform/Privilege.h"

#include "tests/support/FakePrivilegeSystem.h"
#include "tests/support/Fixture.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include <unistd.h>

namespace {

using namespace testsupport;

// Remembers an environment variable at construction. On destruction it restores the variable, or
// unsets it if it was unset, so whatever the test does to it does not reach later tests.
class ScopedVariable {
public:
    explicit ScopedVariable(const char* name) : name(name)
    {
        if (const char* value = std::getenv(name))
            saved = value;
    }
    ~ScopedVariable()
    {
        if (saved)
            setenv(name, saved->c_str(), 1);
        else
            unsetenv(name);
    }

private:
    const char* name;
    // Empty when the variable was unset.
    std::optional<std::string> saved;
};

TEST(UserFoldersTest, DataFolderAndLockAreTheInvokingUsersInTheirHome)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "handing folders over needs root";
    const std::string home = scratchDirectory("UserFolders") + "/home/nobody";
    // Made by root, then handed to 65534 like a real home.
    ASSERT_TRUE(platform::makeUserFolders(home).made);
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);

    FakePrivilegeSystem fake;
    // The fake reports running as root on behalf of uid and gid 65534, whose account record has
    // this home.
    fake.beRootFor(65534, 65534);
    fake.accounts[65534] = {65534, 65534, "nobody", home, {65534}};
    ScopedPrivilegeSystem installed(fake);
    // XDG_DATA_HOME and XDG_CONFIG_HOME are put back after the test.
    ScopedVariable data("XDG_DATA_HOME");
    ScopedVariable config("XDG_CONFIG_HOME");
    const QString organisation = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    // The writable locations include the organisation and application names, so fixed ones are set
    // here. The originals are restored as soon as the paths are read, before any assertion can end
    // the test.
    QCoreApplication::setOrganizationName(QStringLiteral("Tarkel"));
    QCoreApplication::setApplicationName(QStringLiteral("OrlenvueClient"));

    // Points the standard locations at the invoking user's home.
    platform::useInvokingUserFolders();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    const QString settings = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QCoreApplication::setOrganizationName(organisation);
    QCoreApplication::setApplicationName(application);

    EXPECT_EQ(folder, QString::fromStdString(home) + "/.local/share/Tarkel/OrlenvueClient");
    EXPECT_EQ(settings, QString::fromStdString(home) + "/.config");
    // Made as root, the chain of folders is handed over to the user.
    const platform::MadeFolders made = platform::makeUserFolders(QFile::encodeName(folder).toStdString());
    ASSERT_TRUE(made.made);
    EXPECT_TRUE(made.handedOver);
    // Every level created below the home belongs to 65534.
    for (const QString& part : {QStringLiteral("/.local"), QStringLiteral("/.local/share"),
                                QStringLiteral("/.local/share/Tarkel"), QStringLiteral("/.local/share/Tarkel/OrlenvueClient")}) {
        EXPECT_EQ(QFileInfo(QString::fromStdString(home) + part).ownerId(), 65534u) << part.toStdString();
    }

    QLockFile lock(folder + "/client.lock");
    // tryLock(0) takes the lock without waiting, creating the file as root.
    ASSERT_TRUE(lock.tryLock(0));
    // handOver gives the lock file to the user's uid and gid.
    EXPECT_TRUE(platform::handOver(QFile::encodeName(folder + "/client.lock").toStdString()));
    EXPECT_EQ(QFileInfo(folder + "/client.lock").ownerId(), 65534u);
    EXPECT_EQ(QFileInfo(folder + "/client.lock").groupId(), 65534u);
}

} // namespace
