#pragma once

// One fuzz input for the structure walks that size carved media (ISO boxes,
// Matroska elements, transport-stream packets, FLAC frames, RIFF and AIFF
// forms, ID3 tags and MPEG audio frames, Ogg pages, TIFF directories): the
// first byte picks the walk, the rest is the device the file starts on. Each
// walk runs once with the whole device as its limit and once with a limit cut
// short, so that both the device's end and the row's maximum stop it. No
// stated size may pass its limit, and nothing may be written to the device.

#include "engine/scanners/bc_file_size.h"
#include "tests/support/MemoryDevice.h"

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace fuzz {

inline void CarvingWalksOneInput(const uint8_t* data, size_t size)
{
    static const char16_t* const walks[] = {u"mp4",  u"m4v", u"mov",  u"3gp",  u"m4a",  u"heic", u"mkv",
                                            u"webm", u"mts", u"m2ts", u"webp", u"avi",  u"wav",  u"aif",
                                            u"flac", u"ogg", u"opus", u"ogv",  u"mp3",  u"tif",  u"cr2",
                                            u"nef",  u"arw", u"dng",  u"wma",  u"wmv",  u"jpg",  u"ape"};
    if (size < 1)
        return;
    const BString ext(walks[data[0] % std::size(walks)]);
    testsupport::MemoryDevice device(std::vector<uint8_t>(data + 1, data + size), 512);
    const uint64_t deviceSize = device.GetSize();
    BCCarveSource source(&device, deviceSize);
    // A buffer that holds the first part of the device, as in a scan.
    source.SetBuffer(0, data + 1, uint32_t(std::min<size_t>(size - 1, 4096)));
    for (const uint64_t limit : {deviceSize, deviceSize / 2}) {
        BCFileSizeRule::IsPlausibleHead(ext, source, 0, limit);
        if (BCFileSizeRule::StatedSize(ext, source, 0, limit) > limit)
            std::abort();
    }
    if (device.writeCount)
        std::abort();
}

} // namespace fuzz
