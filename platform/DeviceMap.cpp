/*
 * Holds disks and lettered volumes, added by hand or parsed from a description string, and turns
 * them into the records BlockStorage answers from. Disks are kept by number and volumes by letter.
 * Each list is sorted and holds no duplicates, so adding the same number or letter again replaces
 * the entry. Volume records are built on each call from the disk they name, and that disk need not
 * be added before the volume.
 */
#include "DeviceMap.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

namespace platform {

namespace {

// Splits off the next ':'-separated field; the last one keeps the rest.
std::string_view NextField(std::string_view& rest)
{
    // With no colon the whole rest is the field and rest becomes empty, so a field that is missing
    // reads as empty and then fails ParseNumber.
    const size_t colon = rest.find(':');
    std::string_view field = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    return field;
}

template <typename T> bool ParseNumber(std::string_view text, T& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts no '+', no blanks and no trailing text, so '12x' and ' 12' fail; an empty
    // field fails too.
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::string Canonical(const std::string& folder)
{
    std::error_code error;
    // weakly_canonical lets the folder not exist yet; on error the folder is kept as written.
    std::string path = std::filesystem::weakly_canonical(folder, error).string();
    return error ? folder : path;
}

} // namespace

void DeviceMap::AddDisk(int number, const std::string& image, uint64_t offset, uint64_t length, uint32_t sectorSize,
                        DriveKind kind)
{
    DiskRecord disk;
    disk.info.number = number;
    disk.info.device = image;
    disk.info.kind = kind;
    disk.window = DeviceWindow{image, offset, length, sectorSize};
    // Any disk with this number is removed before the new one is added, and the list is then
    // sorted, so a lookup by number sees one entry, in order.
    m_disks.erase(std::remove_if(m_disks.begin(), m_disks.end(),
                                 [number](const DiskRecord& d) { return d.info.number == number; }),
                  m_disks.end());
    m_disks.push_back(disk);
    std::sort(m_disks.begin(), m_disks.end(),
              [](const DiskRecord& a, const DiskRecord& b) { return a.info.number < b.info.number; });
}

void DeviceMap::AddVolume(char16_t letter, int disk, uint64_t offset, uint64_t length, const std::string& mountFolder)
{
    // Letters are stored upper-case, so 'd' and 'D' name the same volume.
    if (letter >= u'a' && letter <= u'z')
        letter = char16_t(letter - u'a' + u'A');
    m_volumes.erase(
        std::remove_if(m_volumes.begin(), m_volumes.end(), [letter](const Volume& v) { return v.letter == letter; }),
        m_volumes.end());
    m_volumes.push_back(Volume{letter, disk, offset, length, mountFolder});
    std::sort(m_volumes.begin(), m_volumes.end(), [](const Volume& a, const Volume& b) { return a.letter < b.letter; });
}

std::shared_ptr<DeviceMap> DeviceMap::Parse(std::string_view description, std::string& error)
{
    auto map = std::make_shared<DeviceMap>();
    size_t start = 0;
    // The <= lets the last entry be read when it has no trailing separator; start then passes the
    // end and the loop stops. An empty description yields an empty map.
    while (start <= description.size()) {
        size_t end = description.find_first_of(";\n", start);
        if (end == std::string_view::npos)
            end = description.size();
        std::string_view rest = description.substr(start, end - start);
        start = end + 1;
        // Blank entries are skipped, including the one after a final ';'. Leading blanks are
        // dropped, and so is a trailing '\r' from CRLF lines.
        const size_t first = rest.find_first_not_of(" \t\r");
        if (first == std::string_view::npos)
            continue;
        rest.remove_prefix(first);
        if (rest.back() == '\r')
            rest.remove_suffix(1);
        // Copied before the fields are consumed, so the error message can quote the whole entry.
        const std::string entry(rest);
        const std::string_view kind = NextField(rest);
        if (kind == "disk") {
            int number = -1;
            uint64_t offset = 0, length = 0;
            if (ParseNumber(NextField(rest), number) && number >= 0 && ParseNumber(NextField(rest), offset) &&
                ParseNumber(NextField(rest), length) && !rest.empty()) {
                map->AddDisk(number, std::string(rest), offset, length);
                continue;
            }
        } else if (kind == "volume") {
            const std::string_view letter = NextField(rest);
            int disk = -1;
            uint64_t offset = 0, length = 0;
            const bool letterOk = letter.size() == 1 &&
                                  ((letter[0] >= 'A' && letter[0] <= 'Z') || (letter[0] >= 'a' && letter[0] <= 'z'));
            if (letterOk && ParseNumber(NextField(rest), disk) && ParseNumber(NextField(rest), offset) &&
                ParseNumber(NextField(rest), length) && length > 0) {
                map->AddVolume(char16_t(letter[0]), disk, offset, length, std::string(rest));
                continue;
            }
        }
        // The first bad entry stops parsing, and the entries read before it are discarded with the
        // map.
        error = "cannot read the entry \"" + entry + "\"";
        return nullptr;
    }
    return map;
}

std::vector<DiskRecord> DeviceMap::DiskRecords()
{
    return m_disks;
}

std::vector<VolumeRecord> DeviceMap::VolumeRecords()
{
    std::vector<VolumeRecord> volumes;
    for (const Volume& entry : m_volumes) {
        auto disk = std::find_if(m_disks.begin(), m_disks.end(),
                                 [&](const DiskRecord& d) { return d.info.number == entry.disk; });
        // Volumes on disks that are not mapped are left out, and so are volumes that start at or
        // past their disk's end.
        if (disk == m_disks.end())
            continue;
        const uint64_t diskLength = disk->window.length;
        if (diskLength != 0 && entry.offset >= diskLength)
            continue;
        VolumeRecord volume;
        volume.info.letter = entry.letter;
        volume.info.mountPoint = entry.folder.empty() ? std::string() : Canonical(entry.folder);
        volume.info.device = disk->info.device;
        // Only C: is the system volume.
        volume.info.systemVolume = entry.letter == u'C';
        volume.info.kind = disk->info.kind;
        volume.window = disk->window;
        // Offsets add up: a disk at 1048576 in its image with a volume at 2097152 reads the volume
        // from 3145728 of the image.
        volume.window.offset += entry.offset;
        // Clipped to the disk: a volume at 8 MiB of length 4 MiB on a 10 MiB disk gets 2 MiB. A
        // disk of length 0 runs to the end of its image, so nothing is clipped. The extent below
        // keeps the length as given.
        volume.window.length = diskLength != 0 ? std::min(entry.length, diskLength - entry.offset) : entry.length;
        volume.extents.push_back(DiskExtent{entry.disk, entry.offset, entry.length});
        volumes.push_back(volume);
    }
    return volumes;
}

bool DeviceMap::FindVolumeOfPath(const std::string& canonicalPath, char16_t& letter, std::string& mountPoint)
{
    bool found = false;
    // The records are rebuilt here, so their mount folders are canonical like the path. The
    // longest matching folder wins; among folders of equal length the first in letter order stays.
    for (const VolumeRecord& volume : VolumeRecords()) {
        const std::string& folder = volume.info.mountPoint;
        if (IsWithinFolder(canonicalPath, folder) && (!found || folder.size() > mountPoint.size())) {
            letter = volume.info.letter;
            mountPoint = folder;
            found = true;
        }
    }
    return found;
}

} // namespace platform
