/*
 * Tests CredentialStore backed by a KeyFileProtector whose key file lives in a temporary folder,
 * while the protected refresh token sits in QSettings under CredentialStore::settingsKey(). Each
 * test clears that entry before and after it runs. The cases cover a round trip that leaves no
 * plain text, removal on an empty save, deletion of stored values that cannot be recovered,
 * refusal of key files that are too open, linked or the wrong size, and key ownership when run as
 * root.
 */
#include "services/CredentialStore.h"

#include "platform/TokenProtector.h"
#include "tests/support/FakePrivilegeSystem.h"
#include "tests/support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using recovery::services::CredentialStore;

// Holds one temporary home folder. The settings entry is removed in both SetUp and TearDown, so no
// test sees a token left behind by another.
class TokenStore : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        QSettings().remove(CredentialStore::settingsKey());
    }
    void TearDown() override { QSettings().remove(CredentialStore::settingsKey()); }

    // A store whose key lives in the given (temporary) home folder.
    CredentialStore storeIn(const QString& folder) const
    {
        // The protector is given only the key file path, folder plus "/key".
        return CredentialStore(std::make_shared<platform::KeyFileProtector>((folder + "/key").toStdString()));
    }
    QString keyPath() const { return m_home.path() + "/key"; }
    // Returns the raw stored value, which is Base64 text, as the round-trip test decodes it.
    static QByteArray stored() { return QSettings().value(CredentialStore::settingsKey()).toByteArray(); }

    QTemporaryDir m_home;
};

// A token mixing CJK, German, emoji and 200 filler characters must load back identically. The
// stored blob is exactly 29 bytes longer than the token's UTF-8 form, and neither the raw token
// nor its Base64 form appears in it.
TEST_F(TokenStore, RoundTripKeepsEveryCharacterAndStoresNoPlainText)
{
    const CredentialStore store = storeIn(m_home.path());
    const QString token = QStringLiteral("rt-密钥-ß-😀-%1").arg(QString(200, QLatin1Char('x')));
    ASSERT_TRUE(store.saveRefreshToken(token));
    EXPECT_EQ(store.loadRefreshToken(), token);

    const QByteArray blob = QByteArray::fromBase64(stored());
    EXPECT_EQ(blob.at(0), 1); // version
    EXPECT_EQ(blob.size(), 1 + 12 + token.toUtf8().size() + 16);
    EXPECT_FALSE(blob.contains(token.toUtf8()));
    EXPECT_FALSE(stored().contains(token.toUtf8().toBase64()));

    // The key file: 32 bytes, this user's (or, as root, the asking user's),
    // 0600 whatever the umask.
    struct stat info {};
    // Uses lstat so that a link at the key path would fail the regular-file check instead of being
    // followed.
    ASSERT_EQ(::lstat(keyPath().toLocal8Bit().constData(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    const std::optional<platform::InvokingUser> asking = platform::invokingUser();
    // Expects the invoking user's uid when platform::invokingUser reports one, and the effective
    // uid otherwise.
    EXPECT_EQ(info.st_uid, asking ? asking->uid : ::geteuid());
}

// Saving an empty string succeeds and deletes the settings entry instead of storing an empty blob.
TEST_F(TokenStore, EmptySaveRemovesTheStoredToken)
{
    const CredentialStore store = storeIn(m_home.path());
    ASSERT_TRUE(store.saveRefreshToken(QStringLiteral("first")));
    ASSERT_FALSE(stored().isEmpty());
    EXPECT_TRUE(store.saveRefreshToken(QString()));
    EXPECT_FALSE(QSettings().contains(CredentialStore::settingsKey()));
    EXPECT_TRUE(store.loadRefreshToken().isEmpty());
}

// Each bad value is set in turn: one made with another home's key, one with a single bit flipped,
// non-Base64 text, and a three-byte blob. Every load returns empty and deletes the entry, so each
// case starts clean.
TEST_F(TokenStore, ValuesThatCannotBeRecoveredAreRemovedOnLoad)
{
    const CredentialStore store = storeIn(m_home.path());
    QTemporaryDir otherHome;
    ASSERT_TRUE(otherHome.isValid());
    ASSERT_TRUE(storeIn(otherHome.path()).saveRefreshToken(QStringLiteral("someone else's")));
    const QByteArray foreign = stored();
    ASSERT_TRUE(store.saveRefreshToken(QStringLiteral("mine")));
    QByteArray flipped = QByteArray::fromBase64(stored());
    // Flips the lowest bit of the middle byte, so the blob keeps its length but must no longer
    // load.
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x01);

    const struct {
        const char* what;
        QByteArray value;
    } cases[] = {
        {"from another home", foreign},
        {"one byte flipped", flipped.toBase64()},
        {"not Base64", "%%%not base64%%%"},
        {"too short", QByteArray("\x01\x02\x03").toBase64()},
    };
    for (const auto& bad : cases) {
        QSettings().setValue(CredentialStore::settingsKey(), bad.value);
        EXPECT_TRUE(store.loadRefreshToken().isEmpty()) << bad.what;
        EXPECT_FALSE(QSettings().contains(CredentialStore::settingsKey())) << bad.what;
    }
}

// A key readable by others makes load return empty and delete the stored value. Save fails and
// also removes an older value. Once mode 0600 is back, saving works again. A link to a good key
// and a 16-byte key both make saving fail.
TEST_F(TokenStore, KeyFileOpenToOthersOrLinkedFailsClosed)
{
    const CredentialStore store = storeIn(m_home.path());
    ASSERT_TRUE(store.saveRefreshToken(QStringLiteral("before")));
    const QByteArray good = stored();

    // Readable by others: nothing is loaded, nothing saved, the value goes.
    ASSERT_EQ(::chmod(keyPath().toLocal8Bit().constData(), 0644), 0);
    EXPECT_TRUE(store.loadRefreshToken().isEmpty());
    EXPECT_FALSE(QSettings().contains(CredentialStore::settingsKey()));
    // Puts the good value back to show that a failed save removes it as well.
    QSettings().setValue(CredentialStore::settingsKey(), good);
    EXPECT_FALSE(store.saveRefreshToken(QStringLiteral("after")));
    EXPECT_FALSE(QSettings().contains(CredentialStore::settingsKey())) << "an older token must not survive";
    ASSERT_EQ(::chmod(keyPath().toLocal8Bit().constData(), 0600), 0);
    EXPECT_TRUE(store.saveRefreshToken(QStringLiteral("after")));

    // A link to a good key is not followed, and not replaced either.
    QTemporaryDir linked;
    ASSERT_TRUE(linked.isValid());
    // The link points at the working key, so only the refusal of links can explain the failure.
    ASSERT_TRUE(QFile::link(keyPath(), linked.path() + "/key"));
    const CredentialStore throughLink = storeIn(linked.path());
    EXPECT_FALSE(throughLink.saveRefreshToken(QStringLiteral("via link")));
    // A real token is stored with the good key, so an empty load through the link shows the link
    // was not read.
    ASSERT_TRUE(store.saveRefreshToken(QStringLiteral("mine")));
    EXPECT_TRUE(throughLink.loadRefreshToken().isEmpty());
    EXPECT_TRUE(QFileInfo(linked.path() + "/key").isSymLink());

    // A key of the wrong size.
    QTemporaryDir shortKey;
    ASSERT_TRUE(shortKey.isValid());
    QFile key(shortKey.path() + "/key");
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write(QByteArray(16, 'k'));
    key.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    key.close();
    EXPECT_FALSE(storeIn(shortKey.path()).saveRefreshToken(QStringLiteral("short")));
}

// Runs only as real root, with the fake set up by beRootFor(65534, 65534). The created folder and
// the key must belong to uid 65534, and the key to gid 65534 with mode 0600. After the key is
// handed to root, load returns empty and deletes the stored value.
TEST_F(TokenStore, AsRootTheKeyBelongsToTheUserWhoAsked)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing files over needs root";
    testsupport::FakePrivilegeSystem fake;
    fake.beRootFor(65534, 65534);
    testsupport::ScopedPrivilegeSystem installed(fake);
    const QString folder = m_home.path() + "/share/OrlenvueClient";
    const CredentialStore store = storeIn(folder);
    ASSERT_TRUE(store.saveRefreshToken(QStringLiteral("theirs")));
    struct stat info {};
    ASSERT_EQ(::lstat((folder + "/key").toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::lstat(folder.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(store.loadRefreshToken(), QStringLiteral("theirs"));

    // A key root owns is not the user's.
    ASSERT_EQ(::chown((folder + "/key").toLocal8Bit().constData(), 0, 0), 0);
    EXPECT_TRUE(store.loadRefreshToken().isEmpty());
    EXPECT_FALSE(QSettings().contains(CredentialStore::settingsKey()));
}

} // namespace
