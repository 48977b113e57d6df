// A disk whose partition table is gone: an NTFS, a FAT32 and an exFAT volume
// (the committed fixtures) behind an MBR that is then zeroed. A structures-only
// deep scan finds the three volumes where the table had them and the files
// fls listed on each.

#include "FixtureScan.h"

#include "engine/BCDevice.h"
#include "tests/support/ImageScan.h"
#include "tests/support/Sha256.h"
#include "tests/support/VolumeBuilders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace testsupport;

namespace {

struct Partition {
    std::string fixture;
    uint8_t type;
    uint64_t start = 0;  // sectors
    uint64_t length = 0;
    BFileSystemType fileSystem;
    bool namesAsListed;
    // Files of fls's list that the analyser may miss, per hundred. The raw
    // FAT and exFAT analysers decode directory entries sector by sector and
    // lose a few whose entry sets or long names straddle directory clusters,
    // and the fixtures' fragmented file, whose chain no raw sector holds.
    size_t missesPerHundred;
};

// The standard output of a command line; empty when it fails.
std::string OutputOf(const std::string& commandLine)
{
    std::string text;
    if (FILE* out = ::popen(commandLine.c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, out)) > 0)
            text.append(chunk, n);
        if (::pclose(out) != 0)
            text.clear();
    }
    return text;
}

// Start and length (sectors) of every partition mmls lists, in table order.
std::vector<std::pair<uint64_t, uint64_t>> MmlsPartitions(const std::string& text)
{
    std::vector<std::pair<uint64_t, uint64_t>> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string index, slot;
        uint64_t start, end, length;
        // Table entries have a slot "000:000"; metadata and free space do not.
        if (fields >> index >> slot >> start >> end >> length && slot.find(':') != std::string::npos &&
            slot.find('-') == std::string::npos)
            out.emplace_back(start, length);
    }
    return out;
}

// What fls -r listed on the intact volume that a scan of its structures can
// show: no volume label, no file-system metadata ($-names, named streams),
// nothing of TSK's own orphan folder.
std::vector<FlsEntry> FlsFiles(const std::string& fixture)
{
    std::vector<FlsEntry> out;
    for (const std::string& line : readLines(kFixtureDir + "reference/" + fixture + ".fls.txt")) {
        const auto fields = splitTabs(line);
        if (fields.size() != 2 || fields[1].find("(Volume Label Entry)") != std::string::npos ||
            fields[1].rfind("$", 0) == 0 || fields[1].find(':') != std::string::npos)
            continue;
        out.push_back({line[0] == 'd', fields[1]});
    }
    return out;
}

// Drops a UTF-8 sequence that the end of `text` cuts short; true when there was one.
bool CutInsideCharacter(std::string& text)
{
    size_t lead = text.size();
    while (lead > 0 && (uint8_t(text[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead == 0)
        return false;
    const uint8_t c = uint8_t(text[lead - 1]);
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (text.size() - (lead - 1) >= length)
        return false;
    text.resize(lead - 1);
    return true;
}

} // namespace

TEST(LostPartitions, StructureScanFindsTheVolumesAndTheirFilesAfterTheTableIsWiped)
{
    std::vector<Partition> partitions = {
        {"ntfs-512", 0x07, 0, 0, BFS_NTFS, true, 0},
        {"fat32", 0x0C, 0, 0, BFS_FAT32, false, 5},
        {"exfat", 0x07, 0, 0, BFS_ExFAT, true, 8},
    };
    // Each volume 1 MiB apart, the first at 1 MiB.
    Bytes disk(1 << 20, 0);
    for (Partition& p : partitions) {
        const Bytes volume = fixtureBytes(p.fixture);
        ASSERT_FALSE(volume.empty()) << p.fixture;
        p.start = disk.size() / 512;
        p.length = volume.size() / 512;
        disk.insert(disk.end(), volume.begin(), volume.end());
        disk.resize(disk.size() + (1 << 20), 0);
    }
    // The MBR: four 16-byte entries from byte 446, then 55 AA.
    for (size_t i = 0; i < partitions.size(); ++i) {
        const size_t at = 446 + 16 * i;
        disk[at + 4] = partitions[i].type;
        putLE32(disk, at + 8, uint32_t(partitions[i].start));
        putLE32(disk, at + 12, uint32_t(partitions[i].length));
    }
    disk[510] = 0x55;
    disk[511] = 0xAA;
    const std::string image = scratchDirectory("lost_partitions") + "/disk.img";
    {
        std::ofstream out(image, std::ios::binary);
        out.write(reinterpret_cast<const char*>(disk.data()), std::streamsize(disk.size()));
    }

    // Where the table says the volumes are, as mmls reads it when it is there.
    std::vector<std::pair<uint64_t, uint64_t>> expected;
    for (const Partition& p : partitions)
        expected.emplace_back(p.start, p.length);
    if (const std::string mmls = findTool("mmls"); !mmls.empty()) {
        EXPECT_EQ(MmlsPartitions(OutputOf("'" + mmls + "' '" + image + "'")), expected);
    }

    // The table wiped.
    std::fill(disk.begin(), disk.begin() + 512, 0);
    {
        std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
        out.write(reinterpret_cast<const char*>(disk.data()), 512);
    }

    ImageScan scan;
    ASSERT_TRUE(scan.Open(image));
    ASSERT_EQ(scan.Device()->GetFileSystemType(), BFS_Unknown);
    EXPECT_TRUE(scan.Scan(BST_DeepStructure));
    std::map<uint64_t, BCDevice*> children;
    for (IBDevice* child = scan.Device()->GetChild(); child; child = child->GetBrother()) {
        BVolumeBrief brief;
        static_cast<BCDevice*>(child)->GetVolumeBrief(brief);
        EXPECT_FALSE(children.count(brief.base)) << "two volumes at " << brief.base;
        children[brief.base] = static_cast<BCDevice*>(child);
    }
    EXPECT_EQ(children.size(), partitions.size());
    const std::vector<FoundEntry> listing = scan.Listing();
    for (const Partition& p : partitions) {
        SCOPED_TRACE(p.fixture);
        auto it = children.find(p.start * 512);
        ASSERT_NE(it, children.end());
        BVolumeBrief brief;
        it->second->GetVolumeBrief(brief);
        EXPECT_EQ(brief.limit, (p.start + p.length) * 512);
        EXPECT_EQ(brief.fileSystem, p.fileSystem);

        const std::string prefix = utf8(it->second->GetShowName()) + "/";
        std::vector<std::string> found;
        std::set<std::string> contents;
        for (const FoundEntry& e : listing) {
            if (e.path.rfind(prefix, 0) != 0)
                continue;
            found.push_back(e.path.substr(prefix.size()));
            if (!e.directory) {
                BFileManager& manager = *e.record->owner;
                const std::vector<uint8_t> bytes = readWhole(manager, e.record, manager.GetDevice()->GetClusterSize());
                if (bytes.size() == e.size)
                    contents.insert(sha256Hex(bytes.data(), bytes.size()));
            }
        }
        const std::vector<FlsEntry> listed = FlsFiles(p.fixture);
        // Every file fls listed whose content the volume still holds is
        // there, byte for byte.
        std::vector<std::string> missing;
        for (const ManifestRow& row : manifest(p.fixture)) {
            const bool kept = row.state == "live" || row.state == "deleted";
            const bool inFls = std::any_of(listed.begin(), listed.end(),
                                           [&](const FlsEntry& f) { return samePath(f.path, row.tskPath); });
            if (kept && inFls && !contents.count(row.sha256))
                missing.push_back("content of " + row.path);
        }
        // Names and folders as fls showed them (FAT32's raw entries may
        // carry their short names instead).
        for (const FlsEntry& f : listed) {
            if (!p.namesAsListed)
                break;
            // fls cuts very long names, at times inside a character.
            std::string path = f.path;
            const bool cut = CutInsideCharacter(path);
            const bool seen = std::any_of(found.begin(), found.end(), [&](const std::string& at) {
                return samePath(path, at) || (cut && at.rfind(path, 0) == 0);
            });
            if (!seen)
                missing.push_back("name " + path);
        }
        std::string list;
        for (const std::string& m : missing)
            list += "\n  " + m;
        EXPECT_LE(missing.size(), listed.size() * p.missesPerHundred / 100) << "missed:" << list;
    }
}
