/*
 * Replays every seed file of four fuzz corpora through the matching harness entry point. Each
 * harness runs its own checks on one input, so a seed that breaks a reader's promise fails this
 * test like any other.
 */
#include "tests/fuzz/ReaderHarness.h"
#include "tests/support/Fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The preview readers' fuzz seeds (fixtures and hostile containers),
// replayed with the harnesses' checks.
TEST(ReaderFuzzSeeds, KeepTheirPromises)
{
    // Corpus directory names under tests/fuzz/corpus, each with the function that checks one
    // input.
    const std::pair<const char*, void (*)(const uint8_t*, size_t)> corpora[] = {
        {"zip-archive", fuzz::ZipArchiveOneInput},
        {"office-content", fuzz::OfficeContentOneInput},
        {"rtf-text", fuzz::RtfTextOneInput},
        {"text-content", fuzz::TextContentOneInput},
    };
    for (const auto& [corpus, harness] : corpora) {
        int seeds = 0;
        for (const auto& entry :
             std::filesystem::directory_iterator(testsupport::sourcePath(std::string("tests/fuzz/corpus/") + corpus))) {
            const std::vector<uint8_t> bytes = testsupport::readFileBytes(entry.path().string());
            harness(bytes.data(), bytes.size());
            ++seeds;
        }
        // At least eight seeds per corpus, so a corpus directory that has been emptied does not
        // pass unnoticed.
        EXPECT_GE(seeds, 8) << corpus;
    }
}

} // namespace
