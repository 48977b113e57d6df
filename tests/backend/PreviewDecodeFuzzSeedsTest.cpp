/*
 * Reads every file in the preview-decode corpus directory and feeds its bytes to the harness's
 * one-input entry point. Nothing about the result is checked, so only a crash, a failed read or an
 * empty corpus fails the test.
 */
#include "tests/fuzz/PreviewDecodeHarness.h"
#include "tests/support/Fixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

// The fuzz harness over its committed seeds, in every test run.
TEST(PreviewDecodeFuzzSeeds, EverySeedDecodes)
{
    const QDir corpus(QString::fromStdString(testsupport::sourcePath("tests/fuzz/corpus/preview-decode")));
    const QStringList seeds = corpus.entryList(QDir::Files);
    ASSERT_FALSE(seeds.isEmpty());
    for (const QString& name : seeds) {
        QFile file(corpus.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray seed = file.readAll();
        fuzz::PreviewDecodeOneInput(reinterpret_cast<const uint8_t*>(seed.constData()), size_t(seed.size()));
    }
}
