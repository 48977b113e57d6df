/*
 * Runs each fuzz target's seed corpus through the same one-input entry point the fuzzer uses, so
 * ordinary test runs also cover the seeds. Each test pins the number of files, so a seed missing
 * from its corpus directory is caught.
 */
#include "tests/fuzz/CarvingHarness.h"
#include "tests/fuzz/CarvingWalksHarness.h"
#include "tests/fuzz/FeatureTableHarness.h"

#include "tests/support/DeepTables.h"
#include "tests/support/Fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;

namespace {

// The fuzzers' seeds, replayed in every test run (and so under the sanitizers).
int Replay(const char* corpus, void (*oneInput)(const uint8_t*, size_t))
{
    int files = 0;
    // The directory iterator gives no set order, so each input must be handled on its own.
    for (const auto& entry : std::filesystem::directory_iterator(sourcePath(std::string("tests/fuzz/corpus/") + corpus))) {
        const std::vector<uint8_t> bytes = readFileBytes(entry.path().string());
        EXPECT_FALSE(bytes.empty()) << entry.path();
        oneInput(bytes.data(), bytes.size());
        ++files;
    }
    return files;
}

TEST(CarvingFuzzSeeds, TableSeedsAreHandled)
{
    EXPECT_EQ(Replay("feature-table", fuzz::FeatureTableOneInput), 5);
}

TEST(CarvingFuzzSeeds, CarvingSeedsAreHandled)
{
    // The DeepTables object stays alive until the test ends, covering every carving input in the
    // replay.
    DeepTables tables("carving-seeds");
    EXPECT_EQ(Replay("carving", fuzz::CarvingOneInput), 31);
}

TEST(CarvingFuzzSeeds, WalkSeedsAreHandled)
{
    EXPECT_EQ(Replay("carving-walks", fuzz::CarvingWalksOneInput), 33);
}

} // namespace
