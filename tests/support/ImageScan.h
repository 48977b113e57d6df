#pragma once

// An image file opened as a device of type 7, as the scan backend opens one,
// and scanned by the scan object the factory makes for its file system and a
// scan type: what the probe runs, and what the tests compare with the
// references recorded with the fixtures.

#include "FoundTree.h"
#include "RecordingCallback.h"

#include "engine/BCDevice.h"
#include "engine/scanners/bc_beep.h"

#include <string>
#include <vector>

namespace testsupport {

class ImageScan {
public:
    ImageScan() = default;
    ~ImageScan();
    ImageScan(const ImageScan&) = delete;
    ImageScan& operator=(const ImageScan&) = delete;

    // False when the image does not open as a device.
    bool Open(const std::string& path);
    // Makes the scan object of `type` and runs it. False when there is none
    // for the device's file system (Made() tells), or when the scan reports
    // itself incomplete; what it found is listed either way.
    bool Scan(BScanType type);
    bool Made() const { return m_scan != nullptr; }

    BCDevice* Device() { return m_device; }
    BFileManager* Manager() { return m_device ? m_device->GetFileManager() : nullptr; }
    // The scan object, alive until this object ends; null before a scan.
    IBScan* ScanObject() { return m_scan; }
    // Whether the scan had nothing to carve with: its signature tables were missing.
    bool TablesMissing()
    {
        auto* deep = dynamic_cast<BCDeep*>(m_scan);
        return deep && deep->IsTablesMissing();
    }
    // What the scan found: the device's own files, then those of its child
    // devices (the volumes a deep scan rebuilt, the carved files of the
    // "Deep" child), each under a folder named after the child. An entry's
    // record belongs to the file manager its `owner` names.
    std::vector<FoundEntry> Listing();

    RecordingCallback callback;

private:
    BCDevice* m_device = nullptr;
    IBScan* m_scan = nullptr;
};

} // namespace testsupport
