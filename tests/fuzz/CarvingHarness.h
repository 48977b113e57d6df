#pragma once

// One fuzz input for the carvers: the bytes are a device, carved with the
// shipped tables in buffers of 32 sectors, so that head rules, the size rules
// that follow a file's structures (reading on from the device where a buffer
// ends) and the pending heads all meet outside bytes. Every size rule is also
// run on the input as a file of its own. No carved file may reach past the
// device, and nothing may be written to it.

#include "engine/BCFileManager.h"
#include "engine/BCRecovery.h"
#include "engine/scanners/bc_analyze_file.h"
#include "engine/scanners/bc_beep.h"
#include "engine/scanners/bc_file_size.h"
#include "tests/support/MemoryDevice.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fuzz {

inline void CheckCarved(BFileInfor* folder, uint64_t deviceSize)
{
    for (BFileInfor* c = folder->child; c; c = c->brother) {
        if (c->attributes & BFA_Directory) {
            CheckCarved(c, deviceSize);
            continue;
        }
        if (!c->runList || c->runList->StartCluster() * 512 + c->size > deviceSize)
            std::abort();
    }
}

inline void CarvingOneInput(const uint8_t* data, size_t size)
{
    constexpr uint32_t Sectors = 32;
    testsupport::MemoryDevice device(std::vector<uint8_t>(data, data + size), 512);
    device.clusterSize = 512;
    const uint64_t deviceSize = device.GetSize();
    BCCarveSource source(&device, deviceSize);
    for (const char16_t* ext : {u"jpg", u"png", u"gif", u"bmp", u"tif", u"wav", u"avi", u"mp4", u"jpf", u"mp3",
                                u"aac", u"ogg", u"flv", u"wma", u"iff", u"mmf", u"swf", u"wv", u"mpg"}) {
        const uint64_t stated = BCFileSizeRule::StatedSize(BString(ext), source, 0, deviceSize);
        BCFileSizeRule::IsPlausibleHead(BString(ext), source, 0, deviceSize);
        if (stated > deviceSize)
            std::abort();
    }

    BFileManager files(&device);
    BCDeep::ClearFileHeads();
    BCDeep::m_FileIndex = 0;
    auto* parser = new sy_CAnalyzeFile(&device, &files, nullptr);
    BCAnalyzeBuffer buffer(512, Sectors);
    for (uint64_t offset = 0; offset < deviceSize; offset += buffer.GetBufferLen()) {
        std::memset(buffer.GetBuffer(0), 0, buffer.GetBufferLen());
        const uint64_t n = std::min<uint64_t>(buffer.GetBufferLen(), deviceSize - offset);
        std::memcpy(buffer.GetBuffer(0), data + offset, size_t(n));
        buffer.NoteSectorHeads(0, Sectors);
        buffer.ClearState();
        const uint32_t used = uint32_t((n + 511) / 512);
        buffer.SetScanedSecter(used, Sectors - used, true);
        parser->Analyze(offset, &buffer);
    }
    parser->AnalyzeFinish(false);
    parser->Release();
    void* root = nullptr;
    if (files.GetRoot(root) && root)
        CheckCarved(static_cast<BFileInfor*>(root), deviceSize);
    if (device.writeCount)
        std::abort();
}

} // namespace fuzz
