#pragma once

// An engine snapshot from the input, loaded against a source in memory. The
// header that ties a snapshot to its source (magic, size, sample mask,
// identity) is put in front by the harness, so that the input reaches the
// device tree; the first input byte chooses the current or the first format.
// What loads and saves again must load from that save and save to the same
// bytes once more.

#include "engine/BCDevice.h"
#include "engine/BCScanState.h"
#include "tests/support/MemoryFile.h"
#include "tests/support/MemoryStream.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace fuzz {

struct SnapshotSource {
    BCDevice* device = nullptr;
    std::vector<uint8_t> header;       // "TKLSNAP2", size, mask, identity
    std::vector<uint8_t> legacyHeader; // "TKLSNAP1", size, identity as 8-byte numbers
};

inline const SnapshotSource& SnapshotSourceOnce()
{
    static const SnapshotSource source = [] {
        SnapshotSource s;
        auto bytes = std::make_shared<std::vector<uint8_t>>(64 * 1024);
        for (size_t i = 0; i < bytes->size(); ++i)
            (*bytes)[i] = uint8_t(i * 7 + 1);
        testsupport::MemoryFile file(u"source.img", bytes);
        s.device = BCDevice::GetInstance(BDT_ImageFile);
        if (!s.device->Open(&file))
            std::abort();
        testsupport::MemoryStream stream;
        if (!BCScanState::Save(s.device, &stream))
            std::abort();
        // Magic, then three numbers: size, mask, identity.
        size_t at = 8;
        uint64_t values[3] = {};
        for (uint64_t& v : values)
            for (int shift = 0;; shift += 7) {
                const uint8_t b = stream.bytes[at++];
                v |= uint64_t(b & 0x7F) << shift;
                if (!(b & 0x80))
                    break;
            }
        s.header.assign(stream.bytes.begin(), stream.bytes.begin() + at);
        const char* magic = "TKLSNAP1";
        s.legacyHeader.assign(magic, magic + 8);
        for (uint64_t v : {values[0], values[2]})
            for (int i = 0; i < 8; ++i)
                s.legacyHeader.push_back(uint8_t(v >> (8 * i)));
        return s;
    }();
    return source;
}

inline std::vector<uint8_t> SnapshotSaved(BCDevice* device, bool& ok)
{
    testsupport::MemoryStream stream;
    ok = BCScanState::Save(device, &stream);
    return stream.bytes;
}

inline void SnapshotOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    const SnapshotSource& source = SnapshotSourceOnce();
    testsupport::MemoryStream stream((data[0] & 1) ? source.legacyHeader : source.header);
    stream.bytes.insert(stream.bytes.end(), data + 1, data + size);
    BCDevice* loaded = BCScanState::Load(&stream, source.device);
    if (!loaded)
        return;
    BVolumeBrief root, whole;
    loaded->GetVolumeBrief(root);
    source.device->GetVolumeBrief(whole);
    const bool sameSectors = loaded->GetSectorSize() == source.device->GetSectorSize();
    bool saved = false;
    const std::vector<uint8_t> first = SnapshotSaved(loaded, saved);
    loaded->Release();
    // Names longer than a save writes may load; nothing else stops a save. A
    // first device with a window or sectors of its own describes another
    // source, whose samples differ.
    if (!saved || !sameSectors || root.size != whole.size || root.base != whole.base || root.limit != whole.limit)
        return;
    testsupport::MemoryStream again(first);
    BCDevice* reloaded = BCScanState::Load(&again, source.device);
    if (!reloaded)
        std::abort();
    const std::vector<uint8_t> second = SnapshotSaved(reloaded, saved);
    reloaded->Release();
    if (!saved || second != first)
        std::abort();
}

} // namespace fuzz
