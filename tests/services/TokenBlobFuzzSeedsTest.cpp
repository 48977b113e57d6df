// The token-blob harness over its committed seeds, and the seeds that
// another AES-GCM implementation made open to their tokens here.

#include "tests/fuzz/TokenBlobHarness.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// A missing or unreadable seed yields an empty array, which the second test catches as a missing
// file.
QByteArray seed(const QString& name)
{
    QFile file(QStringLiteral(ORLENVUE_SOURCE_DIR "/tests/fuzz/corpus/token-blob/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(TokenBlobFuzzSeeds, EverySeedKeepsTheHarnessPromises)
{
    const QDir corpus(QStringLiteral(ORLENVUE_SOURCE_DIR "/tests/fuzz/corpus/token-blob"));
    const QStringList names = corpus.entryList(QDir::Files);
    // At least five files keeps a misplaced or empty corpus from passing with no inputs.
    ASSERT_GE(names.size(), 5);
    for (const QString& name : names) {
        const QByteArray data = seed(name);
        // The harness checks its own promises on each input; this loop only feeds every committed
        // file to it.
        fuzz::TokenBlobOneInput(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
    }
}

TEST(TokenBlobFuzzSeeds, BlobsMadeElsewhereOpenAndDamagedOnesDoNot)
{
    const struct {
        const char* name;
        bool opens;
        std::string token;
    } cases[] = {
        {"ascii", true, "refresh-token-0123456789"},
        {"non-ascii", true, "rt-令牌-ß"},
        {"empty-token", true, ""},
        {"long", true, std::string(2048, 'x')},
        {"flipped", false, {}},
        {"version-2", false, {}},
        {"truncated", false, {}},
        {"other-aad", false, {}},
    };
    for (const auto& c : cases) {
        const QByteArray data = seed(QString::fromLatin1(c.name));
        ASSERT_FALSE(data.isEmpty()) << c.name;
        std::string plain;
        // plain must stay empty when a blob does not open, so only the opens column tells the
        // empty-token seed apart from damaged ones.
        EXPECT_EQ(fuzz::TokenBlobProtector().Unprotect(data.toStdString(), plain), c.opens) << c.name;
        EXPECT_EQ(plain, c.token) << c.name;
    }
}

} // namespace
