/*
 * Opens an image file as a device, runs one scan object over it, and lists what the device and its
 * child devices hold. Open must come before Scan, and the destructor deletes the scan object
 * before it releases the device the object was made from.
 */
#include "ImageScan.h"

#include "engine/BCFile.h"
#include "engine/BCRecovery.h"

namespace testsupport {

ImageScan::~ImageScan()
{
    BCRecovery::DeleteScanObject(m_scan);
    if (m_device)
        m_device->Release();
}

bool ImageScan::Open(const std::string& path)
{
    BFile file(BString(path.c_str()));
    m_device = BCDevice::GetInstance(BDT_ImageFile);
    if (m_device && m_device->Open(&file))
        return true;
    if (m_device)
        m_device->Release();
    // A failed open leaves no device, so Scan then returns false and Listing returns nothing.
    m_device = nullptr;
    return false;
}

bool ImageScan::Scan(BScanType type)
{
    // A second Scan replaces the object of the first.
    BCRecovery::DeleteScanObject(m_scan);
    m_scan = m_device ? BCRecovery::CreateScanObject(m_device, &callback, type, BFS_Unknown) : nullptr;
    return m_scan && m_scan->Scan();
}

std::vector<FoundEntry> ImageScan::Listing()
{
    BFileManager* manager = Manager();
    std::vector<FoundEntry> entries = manager ? listFound(*manager) : std::vector<FoundEntry>();
    if (!m_device)
        return entries;
    for (IBDevice* child = m_device->GetChild(); child; child = child->GetBrother()) {
        auto* volume = dynamic_cast<BCDevice*>(child);
        if (!volume || !volume->GetFileManager())
            continue;
        // The child's name as one path element.
        std::string prefix;
        // Slashes become underscores so the name stays one path element: a child shown as "C:/x"
        // lists its files under "C:_x/".
        for (char c : std::string(child->GetShowName().ToStr()))
            prefix += c == '/' || c == '\\' ? '_' : c;
        for (FoundEntry& e : listFound(*volume->GetFileManager())) {
            e.path = prefix + "/" + e.path;
            entries.push_back(e);
        }
    }
    return entries;
}

} // namespace testsupport
