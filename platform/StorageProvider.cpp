/*
 * Parses and builds the Windows-style device names of the storage layer, and holds the
 * process-wide provider behind a mutex. ParseDeviceName recognises the volume, PhysicalDrive and
 * GLOBALROOT partition forms through small case-insensitive ASCII helpers. The three builders
 * produce strings in the forms it accepts. storage() makes the default provider on first use;
 * setStorage swaps it and hands back the previous one, which stays alive for as long as a caller
 * holds it.
 */
#include "StorageProvider.h"

#include "DebugOutput.h"
#include "DeviceMap.h"
#include "LinuxStorage.h"

#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

// Folds ASCII letters only; any other code unit is compared as it is.
char16_t Lower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (Lower(text[i]) != Lower(prefix[i]))
            return false;
    return true;
}

// Reads decimal digits at `pos`; false when there are none or too many for an int.
bool TakeNumber(std::u16string_view text, size_t& pos, int& value)
{
    // The value is kept in 64 bits so the check against 0x7FFFFFFF runs before it can wrap; on
    // that failure pos stays on the digit that overflowed.
    size_t start = pos;
    int64_t n = 0;
    while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
        n = n * 10 + (text[pos] - u'0');
        if (n > 0x7FFFFFFF)
            return false;
        ++pos;
    }
    value = int(n);
    return pos > start;
}

bool IsLetter(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

std::u16string Ascii(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

std::shared_ptr<StorageProvider> MakeDefaultStorage()
{
    const char* map = std::getenv("ORLENVUE_DEVICE_MAP");
    if (!map)
        return std::make_shared<LinuxStorage>();
    std::string error;
    auto provider = DeviceMap::Parse(map, error);
    if (!provider) {
        // A whole-program test that asked for a map never falls through to
        // the real disks.
        debugOutput("ORLENVUE_DEVICE_MAP: " + error + "; no devices\n");
        // A parse failure gives an empty map, not the Linux provider.
        provider = std::make_shared<DeviceMap>();
    }
    return provider;
}

std::mutex providerMutex;
// A function-local static, so it is built on first use; every read and write of it goes through
// providerMutex.
std::shared_ptr<StorageProvider>& installedProvider()
{
    static std::shared_ptr<StorageProvider> provider;
    return provider;
}

} // namespace

bool IsDevicePath(std::u16string_view path)
{
    return path.size() > 3 && path[0] == u'\\' && path[1] == u'\\' && (path[2] == u'.' || path[2] == u'?') &&
           path[3] == u'\\';
}

DeviceName ParseDeviceName(std::u16string_view path)
{
    DeviceName name;
    std::u16string_view rest = path;
    // Only the "\\.\" prefix is stripped here; a path that starts "\\?\" keeps its prefix and can
    // only match the GLOBALROOT form below.
    const bool dotPrefix = rest.substr(0, 4) == u"\\\\.\\";
    if (dotPrefix)
        rest.remove_prefix(4);
    // After the dot prefix only "C:" may follow; without it "C:", "C:\" and "C:/" are accepted, so
    // "\\.\C:\" is not a volume.
    if (rest.size() >= 2 && IsLetter(rest[0]) && rest[1] == u':' &&
        (rest.size() == 2 || (!dotPrefix && rest.size() == 3 && (rest[2] == u'\\' || rest[2] == u'/')))) {
        name.kind = DeviceName::Volume;
        // Clearing bit 0x20 upper-cases an ASCII letter: 'd' (0x64) becomes 'D' (0x44).
        name.letter = char16_t(rest[0] & ~0x20);
        return name;
    }
    size_t pos = 0;
    if (dotPrefix && StartsWithNoCase(rest, u"PhysicalDrive")) {
        // 13 is the length of "PhysicalDrive". The number must end the string, so
        // "\\.\PhysicalDrive2" gives disk 2, while "\\.\PhysicalDrive2x" stays None with disk
        // already set to 2.
        pos = 13;
        if (TakeNumber(rest, pos, name.disk) && pos == rest.size())
            name.kind = DeviceName::Disk;
        return name;
    }
    const std::u16string_view global = u"\\\\?\\GLOBALROOT\\Device\\Harddisk";
    if (!StartsWithNoCase(path, global))
        return name;
    rest = path.substr(global.size());
    pos = 0;
    if (!TakeNumber(rest, pos, name.disk) || !StartsWithNoCase(rest.substr(pos), u"\\Partition"))
        return name;
    // 10 skips "\Partition"; "\\?\GLOBALROOT\Device\Harddisk1\Partition0" gives disk 1, partition
    // 0.
    pos += 10;
    if (TakeNumber(rest, pos, name.partition) && pos == rest.size())
        name.kind = DeviceName::Partition;
    return name;
}

std::u16string DiskDeviceName(int disk)
{
    return u"\\\\.\\PhysicalDrive" + Ascii(std::to_string(disk));
}

std::u16string VolumeDeviceName(char16_t letter)
{
    return std::u16string(u"\\\\.\\") + letter + u':';
}

std::u16string PartitionDeviceName(int disk, int partition)
{
    return u"\\\\?\\GLOBALROOT\\Device\\Harddisk" + Ascii(std::to_string(disk)) + u"\\Partition" +
           Ascii(std::to_string(partition));
}

std::shared_ptr<StorageProvider> storage()
{
    std::lock_guard<std::mutex> lock(providerMutex);
    auto& provider = installedProvider();
    // The default is built under the lock, so concurrent first calls create only one provider.
    if (!provider)
        provider = MakeDefaultStorage();
    return provider;
}

std::shared_ptr<StorageProvider> setStorage(std::shared_ptr<StorageProvider> provider)
{
    std::lock_guard<std::mutex> lock(providerMutex);
    // When provider is null the slot ends up empty, and the next storage() call builds the default
    // again.
    auto previous = std::move(installedProvider());
    installedProvider() = std::move(provider);
    return previous;
}

} // namespace platform
