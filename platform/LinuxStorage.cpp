/*
 * Builds the Linux disk and volume lists from sysfs, the mount table and the device folder, whose
 * roots come in through the constructor. Disks are the /sys/block entries of known families,
 * numbered by family rank and then by natural name order. Volumes are the block-backed mounts that
 * receive a letter; each is resolved to its sysfs node to find its /dev path, the disk extents
 * beneath it and the partition it is. Every listing rereads the files, so the answers follow the
 * system as it changes. CrossCheck compares a table read from a disk with the kernel's partitions
 * of the same numbers.
 */
#include "LinuxStorage.h"

#include "DebugOutput.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <system_error>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

// sysfs gives partition starts and sizes in 512-byte units, whatever the
// disk's sector size.
constexpr uint64_t kSysfsSector = 512;

// Reads only the first line and drops trailing blanks and the newline. A missing or unreadable
// file gives an empty string, which callers take as absent.
std::string ReadAttribute(const fs::path& path)
{
    std::ifstream in(path);
    std::string value;
    std::getline(in, value);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
        value.pop_back();
    return value;
}

// Anything but plain digits gives 0. The 19-digit cap keeps the value below the uint64_t maximum
// of 18446744073709551615, so std::stoull cannot throw.
uint64_t ReadNumber(const fs::path& path)
{
    const std::string text = ReadAttribute(path);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19)
        return 0;
    return std::stoull(text);
}

// The error_code overload makes a failing check answer false instead of throwing.
bool Exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

// Names are sorted so that listings are stable. A missing or unreadable folder ends the walk and
// returns what was read, possibly nothing.
std::vector<std::string> Children(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Natural order inside a family: digit runs compare as numbers, letter runs by
// length first, so that sdb < sdaa and loop2 < loop10.
bool NaturalLess(const std::string& a, const std::string& b)
{
    // Walks both names run by run: a digit run sorts before a letter run, runs of unequal length
    // sort by length, and equal lengths sort by characters. Traced: loop2 and loop10 share 'loop',
    // then '2' (1 char) beats '10' (2 chars); sdb against sdaa is the single run 'sdb' (3) against
    // 'sdaa' (4).
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = std::isdigit(static_cast<unsigned char>(a[i]));
        const bool digitB = std::isdigit(static_cast<unsigned char>(b[j]));
        size_t endA = i, endB = j;
        while (endA < a.size() && bool(std::isdigit(static_cast<unsigned char>(a[endA]))) == digitA)
            ++endA;
        while (endB < b.size() && bool(std::isdigit(static_cast<unsigned char>(b[endB]))) == digitB)
            ++endB;
        std::string runA = a.substr(i, endA - i), runB = b.substr(j, endB - j);
        if (digitA && digitB) {
            // Strips leading zeros but keeps at least one digit, so '007' becomes '7' and '000'
            // becomes '0'.
            runA.erase(0, std::min(runA.find_first_not_of('0'), runA.size() - 1));
            runB.erase(0, std::min(runB.find_first_not_of('0'), runB.size() - 1));
        }
        if (digitA != digitB)
            return digitA;
        if (runA.size() != runB.size())
            return runA.size() < runB.size();
        if (runA != runB)
            return runA < runB;
        i = endA;
        j = endB;
    }
    // All runs so far are equal, so the name with fewer characters left sorts first; sda sorts
    // before sda1.
    return a.size() - i < b.size() - j;
}

// The family rank of a /sys/block name, or -1 for what is not a disk.
int DiskFamily(const std::string& name, const fs::path& sysBlock)
{
    // The array order is the family rank, so every sd disk is numbered before the vd, nvme,
    // mmcblk, xvd and loop disks. regex_match needs the whole name to match, so partitions such as
    // sda1, nvme0n1p1 or mmcblk0p1 are refused.
    static const std::regex families[] = {
        std::regex("sd[a-z]+"),     std::regex("vd[a-z]+"),  std::regex("nvme[0-9]+n[0-9]+"),
        std::regex("mmcblk[0-9]+"), std::regex("xvd[a-z]+"), std::regex("loop[0-9]+"),
    };
    for (int i = 0; i < int(std::size(families)); ++i) {
        if (!std::regex_match(name, families[i]))
            continue;
        // A loop device without a backing file is an unused slot.
        if (i == 5 && ReadAttribute(sysBlock / name / "loop" / "backing_file").empty())
            return -1;
        return i;
    }
    return -1;
}

void Unescape(std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The kernel writes blanks, tabs, newlines and backslashes as \ooo.
        if (text[i] == '\\' && i + 3 < text.size() &&
            std::all_of(text.begin() + long(i) + 1, text.begin() + long(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            // Three octal digits build one byte: \040 is (0<<6)|(4<<3)|0 = 32, a space.
            out.push_back(char(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    text = out;
}

// A block device as sysfs describes it.
struct BlockNode {
    std::string name;
    fs::path sysPath;
    bool partition = false;
    std::string parent;
    int32_t number = 0;
    uint64_t start = 0; // bytes
    uint64_t size = 0;  // bytes
};

// A folder without a dev attribute is not a block device and is refused. Sizes and starts are
// turned from sysfs units into bytes, so a size of 2048 gives 1048576. Only partitions get a
// parent, a number and a start; the parent is the folder above, since sysfs nests partitions under
// their disk.
bool Describe(const fs::path& sysPath, BlockNode& node)
{
    if (!Exists(sysPath / "dev"))
        return false;
    node = BlockNode();
    node.sysPath = sysPath;
    node.name = sysPath.filename().string();
    node.size = ReadNumber(sysPath / "size") * kSysfsSector;
    if (Exists(sysPath / "partition")) {
        node.partition = true;
        node.parent = sysPath.parent_path().filename().string();
        node.number = int32_t(ReadNumber(sysPath / "partition"));
        node.start = ReadNumber(sysPath / "start") * kSysfsSector;
    }
    return true;
}

// Where a block device lies on the listed disks. Device-mapper and md volumes
// are followed down to what they are built on; each of those is counted
// whole, since the mapping inside them is not known here.
bool Extents(const std::string& sysRoot, const BlockNode& node, const std::map<std::string, int>& disks,
             std::vector<DiskExtent>& extents, int depth)
{
    // A partition counts only when its parent disk is listed, and it yields one extent at its
    // start on that disk.
    if (node.partition) {
        auto it = disks.find(node.parent);
        if (it == disks.end())
            return false;
        extents.push_back(DiskExtent{it->second, node.start, node.size});
        return true;
    }
    // A listed disk mounted whole covers the disk from offset 0.
    if (auto it = disks.find(node.name); it != disks.end()) {
        extents.push_back(DiskExtent{it->second, 0, node.size});
        return true;
    }
    // Otherwise the slaves folder is followed. No slaves, or a chain nested deeper than 8 levels,
    // means the position cannot be told.
    const std::vector<std::string> slaves = Children(node.sysPath / "slaves");
    if (slaves.empty() || depth > 8)
        return false;
    for (const std::string& slave : slaves) {
        std::error_code error;
        // Slave names are resolved through class/block to their real sysfs folder. Any slave that
        // fails makes the whole lookup fail.
        const fs::path path = fs::canonical(fs::path(sysRoot) / "class" / "block" / slave, error);
        BlockNode below;
        if (error || !Describe(path, below) || !Extents(sysRoot, below, disks, extents, depth + 1))
            return false;
    }
    return true;
}

DriveKind KindOfDisk(const fs::path& sysBlock, const std::string& disk)
{
    // Names starting with sr, and device type 5, are taken as optical. Otherwise the removable
    // flag decides, and a missing flag reads as fixed.
    if (disk.rfind("sr", 0) == 0 || ReadAttribute(sysBlock / disk / "device" / "type") == "5")
        return DriveKind::Optical;
    return ReadAttribute(sysBlock / disk / "removable") == "1" ? DriveKind::Removable : DriveKind::Fixed;
}

// Keeps only mounts backed by a block device and gives each its device number. The number is taken
// from the table's major:minor when sysfs knows it, else from the source path when that path is
// absolute and names a block node. Mounts with neither are dropped, so indices into the result
// differ from indices into entries.
std::vector<BlockMount> BlockMounts(const std::vector<MountEntry>& entries, const std::string& sysRoot)
{
    std::vector<BlockMount> mounts;
    for (const MountEntry& entry : entries) {
        BlockMount mount{entry.mountPoint, 0, entry.source};
        const std::string numbers = std::to_string(entry.major) + ":" + std::to_string(entry.minor);
        struct stat st;
        if (entry.major != 0 && Exists(fs::path(sysRoot) / "dev" / "block" / numbers))
            mount.device = uint64_t(makedev(entry.major, entry.minor));
        else if (!entry.source.empty() && entry.source.front() == '/' && ::stat(entry.source.c_str(), &st) == 0 &&
                 S_ISBLK(st.st_mode))
            mount.device = uint64_t(st.st_rdev); // btrfs and friends report an anonymous device number
        else
            continue;
        mounts.push_back(mount);
    }
    return mounts;
}

// A missing mount table reads as empty, which leaves no volumes.
std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// Gives C: to the last mount on '/', then D: to Z: to the other mounts in mount-point string
// order. A device that already has a letter gets no second one, so bind mounts and repeated mounts
// are skipped; mounts past Z get no letter. Example: '/', '/home' and '/boot' on three devices
// give C '/', D '/boot', E '/home'. The pairs hold indices into mounts, with C first.
std::vector<std::pair<char16_t, size_t>> AssignDriveLetters(const std::vector<BlockMount>& mounts)
{
    std::vector<std::pair<char16_t, size_t>> letters;
    std::vector<uint64_t> lettered;
    for (size_t i = mounts.size(); i-- > 0;) {
        if (mounts[i].mountPoint == "/") {
            letters.emplace_back(u'C', i);
            lettered.push_back(mounts[i].device);
            break;
        }
    }
    std::vector<size_t> order(mounts.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // stable_sort keeps table order among equal mount points, so of two mounts on one folder the
    // earlier one in the table is met first.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return mounts[a].mountPoint < mounts[b].mountPoint; });
    char16_t next = u'D';
    for (size_t i : order) {
        if (next > u'Z')
            break;
        if (std::find(lettered.begin(), lettered.end(), mounts[i].device) != lettered.end())
            continue;
        letters.emplace_back(next++, i);
        lettered.push_back(mounts[i].device);
    }
    return letters;
}

// Fields are split on whitespace, which is why the kernel escapes blanks inside paths. The '-'
// separator follows a varying number of optional fields, so the type and the source are taken
// relative to it; at least six fields must come before it and three from it on. Only the mount
// point and the source are unescaped.
std::vector<MountEntry> ParseMountInfo(const std::string& text)
{
    std::vector<MountEntry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> parts;
        for (std::string part; fields >> part;)
            parts.push_back(part);
        // id parent major:minor root mount-point options [optional...] - type source super-options
        auto dash = std::find(parts.begin(), parts.end(), "-");
        if (parts.size() < 5 || dash == parts.end() || dash - parts.begin() < 6 || parts.end() - dash < 3)
            continue;
        MountEntry entry;
        unsigned major = 0, minor = 0;
        char colon = 0;
        std::istringstream numbers(parts[2]);
        // A field such as '8:1' gives major 8 and minor 1; anything else skips the line.
        if (!(numbers >> major >> colon >> minor) || colon != ':')
            continue;
        entry.major = major;
        entry.minor = minor;
        entry.mountPoint = parts[4];
        entry.fileSystem = dash[1];
        entry.source = dash[2];
        Unescape(entry.mountPoint);
        Unescape(entry.source);
        entries.push_back(entry);
    }
    return entries;
}

LinuxStorage::LinuxStorage(std::string sysRoot, std::string mountTable, std::string devRoot)
    : m_sysRoot(std::move(sysRoot)), m_mountTable(std::move(mountTable)), m_devRoot(std::move(devRoot))
{
}

// Numbers are positions in the sorted list, not kernel numbers, so a new disk of an earlier family
// renumbers every later one. The window keeps offset, length and sector size at 0: the whole
// device, with its own sector size.
std::vector<DiskRecord> LinuxStorage::DiskRecords()
{
    const fs::path sysBlock = fs::path(m_sysRoot) / "block";
    std::vector<std::pair<int, std::string>> found;
    for (const std::string& name : Children(sysBlock)) {
        const int family = DiskFamily(name, sysBlock);
        if (family >= 0)
            found.emplace_back(family, name);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : NaturalLess(a.second, b.second);
    });
    std::vector<DiskRecord> disks;
    for (const auto& [family, name] : found) {
        DiskRecord disk;
        disk.info.number = int(disks.size());
        disk.info.device = m_devRoot + "/" + name;
        disk.info.kind = KindOfDisk(sysBlock, name);
        disk.window.path = disk.info.device;
        disk.sysName = name;
        disks.push_back(disk);
    }
    return disks;
}

std::vector<VolumeRecord> LinuxStorage::VolumeRecords()
{
    // The mount table and the disk list are reread on each call. The map keyed by kernel name
    // turns sysfs parent names into disk numbers.
    const std::vector<BlockMount> mounts = BlockMounts(ParseMountInfo(ReadWhole(m_mountTable)), m_sysRoot);
    std::map<std::string, int> disks;
    for (const DiskRecord& disk : DiskRecords())
        disks[disk.sysName] = disk.info.number;
    const fs::path sysBlock = fs::path(m_sysRoot) / "block";

    std::vector<VolumeRecord> volumes;
    for (const auto& [letter, index] : AssignDriveLetters(mounts)) {
        const BlockMount& mount = mounts[index];
        const std::string numbers =
            std::to_string(major(dev_t(mount.device))) + ":" + std::to_string(minor(dev_t(mount.device)));
        std::error_code error;
        // /sys/dev/block/M:m is a link. Resolving it gives the device's own folder, which for a
        // partition lies under its disk, and Describe needs that to find the parent.
        const fs::path sysPath = fs::canonical(fs::path(m_sysRoot) / "dev" / "block" / numbers, error);
        BlockNode node;
        if (error || !Describe(sysPath, node))
            continue;
        VolumeRecord volume;
        volume.info.letter = letter;
        volume.info.mountPoint = mount.mountPoint;
        volume.info.systemVolume = letter == u'C';
        volume.info.kind = KindOfDisk(sysBlock, node.partition ? node.parent : node.name);
        // The node under /dev when it is this device; the mount's source otherwise.
        struct stat st;
        const std::string nodePath = m_devRoot + "/" + node.name;
        // The /dev node is used only when it is a block node whose device number equals the
        // mount's.
        volume.info.device =
            ::stat(nodePath.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && uint64_t(st.st_rdev) == mount.device
                ? nodePath
                : mount.source;
        volume.window.path = volume.info.device;
        // When the walk fails, the extents are cleared so that a partial list is never reported;
        // an empty list means unknown.
        if (Extents(m_sysRoot, node, disks, volume.extents, 0)) {
            std::sort(volume.extents.begin(), volume.extents.end(), [](const DiskExtent& a, const DiskExtent& b) {
                return a.disk != b.disk ? a.disk < b.disk : a.offset < b.offset;
            });
        } else {
            volume.extents.clear();
        }
        // A partition of a listed disk carries its kernel partition number, and a whole listed
        // disk gets 0. Anything else, such as a device-mapper volume, leaves numberKnown false.
        if (node.partition && disks.count(node.parent)) {
            volume.numberKnown = true;
            volume.number = DeviceNumber{7, disks[node.parent], node.number};
        } else if (disks.count(node.name)) {
            volume.numberKnown = true;
            volume.number = DeviceNumber{7, disks[node.name], 0};
        }
        volumes.push_back(volume);
    }
    // Keeps the letter order that BlockStorage expects from VolumeRecords.
    std::sort(volumes.begin(), volumes.end(),
              [](const VolumeRecord& a, const VolumeRecord& b) { return a.info.letter < b.info.letter; });
    return volumes;
}

// Finds the deepest mount that holds the path, then gives it the letter of the lettered mount with
// the same device number. A path under a second mount of a lettered device therefore still gets
// that device's letter, while the folder returned is that of the holding mount. The result is
// false when the holding mount has no block device or its device got no letter.
bool LinuxStorage::FindVolumeOfPath(const std::string& canonicalPath, char16_t& letter, std::string& mountPoint)
{
    const std::vector<MountEntry> entries = ParseMountInfo(ReadWhole(m_mountTable));
    const MountEntry* best = nullptr;
    for (const MountEntry& entry : entries) {
        // Later mounts on the same folder hide earlier ones.
        if (IsWithinFolder(canonicalPath, entry.mountPoint) &&
            (!best || entry.mountPoint.size() >= best->mountPoint.size()))
            best = &entry;
    }
    if (!best)
        return false;
    const std::vector<BlockMount> holder = BlockMounts({*best}, m_sysRoot);
    if (holder.empty())
        return false;
    // Letters are assigned over all the entries, as VolumeRecords assigns them, so the two agree.
    const std::vector<BlockMount> mounts = BlockMounts(entries, m_sysRoot);
    for (const auto& [candidate, index] : AssignDriveLetters(mounts)) {
        if (mounts[index].device == holder.front().device) {
            letter = candidate;
            mountPoint = best->mountPoint;
            return true;
        }
    }
    return false;
}

void LinuxStorage::CrossCheck(const DiskRecord& disk, DriveLayout& layout)
{
    // Disks without a kernel name, such as those of the device map, are not checked.
    if (disk.sysName.empty())
        return;
    const fs::path folder = fs::path(m_sysRoot) / "block" / disk.sysName;
    std::vector<BlockNode> kernel;
    // A disk's partitions are folders inside its sysfs folder. Other children are left out because
    // they have no dev or no partition attribute.
    for (const std::string& child : Children(folder)) {
        BlockNode node;
        if (Describe(folder / child, node) && node.partition)
            kernel.push_back(node);
    }
    for (PartitionEntry& entry : layout.partitions) {
        // The kernel sizes an extended container as its first sectors only.
        if (IsExtendedMbrType(entry.mbrType) && entry.style == PartitionStyle::Mbr)
            continue;
        // Entries are matched by partition number only; a table entry that the kernel lacks is
        // left as it is.
        auto it = std::find_if(kernel.begin(), kernel.end(),
                               [&](const BlockNode& node) { return node.number == int32_t(entry.number); });
        if (it == kernel.end())
            continue;
        // The kernel's node is recorded only when start and length match exactly in bytes and that
        // node exists under the device root.
        if (it->start == entry.offset && it->size == entry.length) {
            if (RawFile::Exists(m_devRoot + "/" + it->name))
                entry.kernelNode = m_devRoot + "/" + it->name;
        } else {
            // The table on the disk is what we scan; the kernel may still
            // hold an older one.
            debugOutput("partition " + std::to_string(entry.number) + " of " + disk.info.device + ": table " +
                        std::to_string(entry.offset) + "+" + std::to_string(entry.length) + ", kernel " +
                        std::to_string(it->start) + "+" + std::to_string(it->size) + "\n");
        }
    }
}

} // namespace platform
