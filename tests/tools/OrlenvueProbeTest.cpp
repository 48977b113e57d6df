// The probe as reviewers run it: its listing is the engine's, line for line,
// its extraction gives the deleted files back byte for byte, and its exit
// status says what went wrong.

#include "tests/engine/scanners/FixtureScan.h"
#include "tests/support/DeepTables.h"
#include "tests/support/ImageScan.h"
#include "tests/support/Sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <sys/wait.h>

using namespace testsupport;

namespace {

struct ProbeRun {
    int status = -1;
    std::vector<std::string> lines;
};

// Runs the probe with `arguments` (already quoted); standard error is dropped.
ProbeRun Probe(const std::string& arguments)
{
    ProbeRun run;
    // The probe's path is wrapped in single quotes so the shell keeps it as one word even with
    // spaces. Standard error goes to /dev/null, so only standard output reaches `lines`.
    // `arguments` is pasted in unchanged, which is why callers quote each path with Quoted.
    FILE* pipe = popen((std::string("'") + ORLENVUE_PROBE + "' " + arguments + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return run;
    std::string output;
    char buffer[4096];
    size_t n;
    // Reads in 4096-byte chunks until fread returns 0, which happens at end of output or on a read
    // error. The whole output is gathered before it is split into lines.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int raw = pclose(pipe);
    // pclose returns a wait status, not an exit code. A probe killed by a signal is recorded as
    // -1, so it can never match any of the expected statuses 0 to 3.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // getline drops each newline and still keeps a last line that has no newline. Empty output
    // leaves `lines` empty.
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        run.lines.push_back(line);
    return run;
}

// Single quotes stop the shell from splitting or expanding the path. This assumes the path holds
// no single quote of its own.
std::string Quoted(const std::string& path)
{
    return "'" + path + "'";
}

std::string FixtureImage(const std::string& name)
{
    return unpackedFixture(kFixtureDir + name + ".img.gz");
}

TEST(OrlenvueProbe, ListsWhatTheScanFound)
{
    for (const char* name : {"ntfs-512", "ntfs-4k"}) {
        SCOPED_TRACE(name);
        // The probe must print exactly one line per entry of the engine's own deleted-file scan,
        // in the same order. Each line is expected to equal listingLine of that entry.
        const ProbeRun run = Probe("list " + Quoted(FixtureImage(name)) + " --mode 1");
        EXPECT_EQ(run.status, 0);
        ImageScan scan;
        ASSERT_TRUE(scan.Open(FixtureImage(name)));
        ASSERT_TRUE(scan.Scan(BST_Deleted));
        std::vector<std::string> expected;
        for (const FoundEntry& e : scan.Listing())
            expected.push_back(listingLine(e));
        EXPECT_EQ(run.lines, expected);
        // The listing must come out in plain string order, so a path sorts before any path nested
        // under it.
        EXPECT_TRUE(std::is_sorted(run.lines.begin(), run.lines.end()));
        // Spot checks that hold even if both sides drift together. They cover a non-ASCII folder
        // name, zero-sized folder lines ending in d, and a sparse file of 1572864 bytes (1.5 MiB).
        for (const char* line : {"Deleted Folder\t0\tdx", "Deleted Folder/子文件夹/NOTE.TXT\t240\tx", "notes.txt\t450\tx",
                                 "DCIM/100PHOTO\t0\td", "sparse/deleted-sparse.bin\t1572864\tx"})
            EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), line), run.lines.end()) << line;
    }
}

TEST(OrlenvueProbe, ExtractsTheDeletedFilesByteExact)
{
    const std::string out = scratchDirectory("probe_extract");
    ASSERT_EQ(Probe("extract " + Quoted(FixtureImage("ntfs-512")) + " --mode 1 --out " + Quoted(out)).status, 0);
    int checked = 0;
    // Only rows marked deleted are checked. storedPath maps the manifest path to the name the
    // probe writes, and both the size and the SHA-256 must match.
    for (const ManifestRow& row : manifest("ntfs-512")) {
        if (row.state != "deleted")
            continue;
        SCOPED_TRACE(row.path);
        const std::vector<uint8_t> bytes = readFileBytes(out + "/" + storedPath(row.path));
        EXPECT_EQ(bytes.size(), row.size);
        EXPECT_EQ(sha256Hex(bytes.data(), bytes.size()), row.sha256);
        ++checked;
    }
    // Requiring more than 20 checked files stops the test from passing when the filter matches
    // almost nothing.
    EXPECT_GT(checked, 20);
}

// Mode 3 files what it finds into a child volume mirroring the NTFS image:
// every file the image holds, live or deleted, comes back under its name.
TEST(OrlenvueProbe, ExtractsTheVolumesFilesInModeThree)
{
    const std::string out = scratchDirectory("probe_structures");
    ASSERT_EQ(Probe("extract " + Quoted(FixtureImage("ntfs-512")) + " --mode 3 --out " + Quoted(out)).status, 0);
    // Mode 3 puts the volume's files under a child folder named PartitionImg(NTFS) inside the
    // output folder.
    const std::string volume = out + "/PartitionImg(NTFS)/";
    int checked = 0;
    for (const ManifestRow& row : manifest("ntfs-512")) {
        // Live and deleted rows both count here, and only the content hash is compared.
        if (row.state != "deleted" && row.state != "live")
            continue;
        SCOPED_TRACE(row.path);
        const std::vector<uint8_t> bytes = readFileBytes(volume + storedPath(row.path));
        EXPECT_EQ(sha256Hex(bytes.data(), bytes.size()), row.sha256);
        ++checked;
    }
    EXPECT_GT(checked, 150);
}

TEST(OrlenvueProbe, CarvesAndExtractsInModeFour)
{
    // The tables in Data/ of the working directory, which the probe inherits.
    DeepTables tables("probe_carving");
    // This image comes from the scanners' fixture folder rather than kFixtureDir.
    const std::string image = Quoted(unpackedFixture("tests/engine/scanners/fixtures/carving.img.gz"));
    const ProbeRun list = Probe("list " + image + " --mode 4");
    EXPECT_EQ(list.status, 0);
    // The mode 4 listing must contain the zero-sized folder line Deep/COMMON.
    EXPECT_NE(std::find(list.lines.begin(), list.lines.end(), "Deep/COMMON\t0\td"), list.lines.end());
    const std::string out = scratchDirectory("probe_carving_out");
    ASSERT_EQ(Probe("extract " + image + " --mode 4 --out " + Quoted(out)).status, 0);
    std::set<std::string> extracted;
    // Files are collected by content hash into a set, so a carved file counts whatever name it was
    // given.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out + "/Deep")) {
        if (!entry.is_regular_file())
            continue;
        const std::vector<uint8_t> bytes = readFileBytes(entry.path().string());
        extracted.insert(sha256Hex(bytes.data(), bytes.size()));
    }
    // Every placed JPEG, PNG, BMP and WAV comes back whole.
    int checked = 0;
    for (const std::string& line : readLines("tests/engine/scanners/fixtures/reference/carving.placed.tsv")) {
        std::istringstream row(line);
        std::string offset, size, sha, kind;
        // Fields are separated by whitespace. A short or blank line leaves `kind` empty and is
        // skipped by the test below.
        row >> offset >> size >> sha >> kind;
        if (kind == "jfif" || kind == "progressive" || kind == "exifle" || kind == "exifbe" || kind == "png" ||
            kind == "bmp" || kind == "wav" || kind == "noisewav") {
            EXPECT_TRUE(extracted.count(sha)) << line;
            ++checked;
        }
    }
    // Exactly 12 rows of these kinds are expected. Adding or removing such a row in
    // carving.placed.tsv changes this count.
    EXPECT_EQ(checked, 12);
}

// A structures-only scan of a re-formatted FAT32 volume: the old files come
// out of the volume of the old geometry, under the child's name.
TEST(OrlenvueProbe, ExtractsTheOldFilesOfAReformattedVolumeInModeThree)
{
    const std::string image = Quoted(FixtureImage("fat32-reformat"));
    const std::string out = scratchDirectory("probe_reformat_out");
    ASSERT_EQ(Probe("extract " + image + " --mode 3 --out " + Quoted(out)).status, 0);
    std::set<std::string> extracted;
    // The whole output folder is walked, because the child volume's folder name is not fixed here.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
        if (!entry.is_regular_file())
            continue;
        const std::vector<uint8_t> bytes = readFileBytes(entry.path().string());
        extracted.insert(sha256Hex(bytes.data(), bytes.size()));
    }
    int checked = 0;
    for (const std::string& line : readLines("tests/engine/scanners/fixtures/reference/fat32-reformat.intact.tsv")) {
        // The fields used are f[0] (path), f[2] (hash) and f[4] (intact flag, which must be
        // "yes"). Blank lines and lines starting with # are skipped.
        const auto f = splitTabs(line);
        // Files of the old root directory went with it.
        if (line.empty() || line[0] == '#' || f.size() < 5 || f[4] != "yes" || f[0].find('/') == std::string::npos)
            continue;
        EXPECT_TRUE(extracted.count(f[2])) << f[0];
        ++checked;
    }
    // More than 40 files must be checked, so an empty or mostly filtered reference file cannot
    // pass.
    EXPECT_GT(checked, 40);
}

TEST(OrlenvueProbe, FindsTheShippedTablesFromAnyFolder)
{
    const std::string image = Quoted(unpackedFixture("tests/engine/scanners/fixtures/carving.img.gz"));
    std::vector<std::string> shipped;
    {
        // Scoped so that this DeepTables object is gone before the second one is made.
        DeepTables tables("probe_tables_here");
        const ProbeRun run = Probe("list " + image + " --mode 4");
        ASSERT_EQ(run.status, 0);
        shipped = run.lines;
    }
    // A working folder without Data/Feature.txt: the build's own tables.
    DeepTables none("probe_tables_elsewhere", false);
    const ProbeRun run = Probe("list " + image + " --mode 4");
    EXPECT_EQ(run.status, 0);
    // The listing must be the same with and without local tables. Requiring more than 30 lines
    // ensures both runs actually found something.
    EXPECT_EQ(run.lines, shipped);
    EXPECT_GT(run.lines.size(), 30u);
}

TEST(OrlenvueProbe, ExitStatusSaysWhatWentWrong)
{
    const std::string image = Quoted(FixtureImage("ntfs-4k"));
    // Every usage error below exits with 1. That covers no arguments, a missing or non-numeric or
    // unknown mode, --out given to list, extract without --out, an unknown command, and a missing
    // image file.
    EXPECT_EQ(Probe("").status, 1);
    EXPECT_EQ(Probe("list " + image).status, 1) << "no mode";
    EXPECT_EQ(Probe("list " + image + " --mode one").status, 1);
    EXPECT_EQ(Probe("list " + image + " --mode 1 --out /tmp").status, 1) << "list writes nothing";
    EXPECT_EQ(Probe("extract " + image + " --mode 1").status, 1) << "no folder to extract into";
    EXPECT_EQ(Probe("show " + image + " --mode 1").status, 1);
    EXPECT_EQ(Probe("list " + image + " --mode 9").status, 1) << "no such scan";
    EXPECT_EQ(Probe("list " + Quoted(scratchDirectory("probe_missing") + "/none.img") + " --mode 1").status, 1);

    // A volume cut short in its MFT: listed, but reported incomplete.
    Bytes cut = fixtureBytes("ntfs-512");
    // Cut to 5128 sectors, which is 2625536 bytes.
    cut.resize(5128 * 512);
    const std::string path = scratchDirectory("probe_cut") + "/cut.img";
    // The temporary ofstream is closed at the end of this statement, so the file is complete
    // before the probe reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(cut.data()), std::streamsize(cut.size()));
    const ProbeRun run = Probe("list " + Quoted(path) + " --mode 1");
    // Status 2 means the scan was incomplete. More than 100 lines must still be printed.
    EXPECT_EQ(run.status, 2);
    EXPECT_GT(run.lines.size(), 100u);
}

#ifdef ORLENVUE_PROBE_RECOVER
TEST(OrlenvueProbe, RecoversThroughTheScanBackend)
{
    const std::string out = scratchDirectory("probe_recover");
    const ProbeRun run = Probe("recover " + Quoted(FixtureImage("exfat")) + " --mode 1 --out " + Quoted(out));
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 2u);
    // The job folder, then the counts.
    EXPECT_EQ(run.lines[0].rfind(out + "/Tarkel Orlenvue ", 0), 0u) << run.lines[0];
    std::set<std::string> originals;
    // Hashes of every manifest row, whatever its state. A recovered file only has to match one of
    // them by content.
    for (const ManifestRow& row : manifest("exfat"))
        originals.insert(row.sha256);
    int recovered = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(run.lines[0])) {
        if (!entry.is_regular_file())
            continue;
        const std::vector<uint8_t> bytes = readFileBytes(entry.path().string());
        EXPECT_TRUE(originals.count(sha256Hex(bytes.data(), bytes.size()))) << entry.path();
        ++recovered;
    }
    EXPECT_GT(recovered, 10);
    // The expected second line is, for example, "recovered 12 failed 0 bytes 34567". The byte
    // count is copied from the line's own last word, so only the two counts are checked.
    EXPECT_EQ(run.lines[1], "recovered " + std::to_string(recovered) + " failed 0 bytes " +
                                run.lines[1].substr(run.lines[1].rfind(' ') + 1));
    // A destination that is no folder: every file fails, nothing is made.
    EXPECT_EQ(Probe("recover " + Quoted(FixtureImage("exfat")) + " --mode 1 --out " + Quoted(out + "/none")).status, 3);
    // The destination must not be created when recovery fails.
    EXPECT_FALSE(std::filesystem::exists(out + "/none"));
}
#endif

} // namespace
