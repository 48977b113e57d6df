#pragma once

// Bytes written to an image file and opened as an engine device, for the raw
// analysers of the deep scan, which make child devices and so need a real
// one; and a parser fed those bytes buffer by buffer, as the deep scan does.

#include "engine/BCDevice.h"
#include "engine/BCFile.h"
#include "engine/BCFileManager.h"
#include "engine/scanners/bc_analyze_buffer.h"
#include "tests/support/Fixture.h"
#include "tests/support/FoundTree.h"
#include "tests/support/RecordingCallback.h"
#include "tests/support/VolumeBuilders.h"

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

class RawDevice {
public:
    // `type` BDT_VolumeImage opens the bytes as a volume whatever they hold;
    // BDT_ImageFile as a disk unless a volume starts at byte 0.
    RawDevice(const Bytes& bytes, BDeviceType type, const std::string& name)
    {
        const std::string path = scratchDirectory(name) + "/raw.img";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        BFile file(BString(path.c_str()));
        device = BCDevice::GetInstance(type);
        if (!device->Open(&file)) {
            device->Release();
            device = nullptr;
        }
    }
    ~RawDevice()
    {
        if (device)
            device->Release();
    }
    RawDevice(const RawDevice&) = delete;
    RawDevice& operator=(const RawDevice&) = delete;

    // Hands `parser` the device bytes [from, from + sectors x 512) as one
    // buffer; past the device's end the buffer holds zeros.
    void Feed(BCIAnalyze* parser, const Bytes& bytes, uint64_t from, uint32_t sectors)
    {
        BCAnalyzeBuffer buffer(512, sectors);
        std::memset(buffer.GetBuffer(0), 0, buffer.GetBufferLen());
        if (from < bytes.size())
            std::memcpy(buffer.GetBuffer(0), bytes.data() + from,
                        std::min<size_t>(buffer.GetBufferLen(), bytes.size() - from));
        buffer.ClearState();
        parser->Analyze(from, &buffer);
        lastClaims.assign(buffer.GetScanMap(), buffer.GetScanMap() + sectors);
    }

    // The paths of what a child's file manager holds.
    static std::vector<std::string> Paths(IBDevice* child)
    {
        std::vector<std::string> out;
        for (const FoundEntry& e : listFound(*dynamic_cast<BCDevice*>(child)->GetFileManager()))
            out.push_back(e.path);
        return out;
    }

    // The files (not folders) a child's file manager holds.
    static std::vector<FoundEntry> Files(IBDevice* child)
    {
        std::vector<FoundEntry> out;
        for (const FoundEntry& e : listFound(*dynamic_cast<BCDevice*>(child)->GetFileManager()))
            if (!e.directory)
                out.push_back(e);
        return out;
    }

    BCDevice* device = nullptr;
    RecordingCallback callback;
    // The claim bytes of the last buffer fed.
    std::vector<uint8_t> lastClaims;
};

} // namespace testsupport
