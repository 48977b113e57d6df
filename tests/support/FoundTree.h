#pragma once

// What a scan left in a file manager, as the probe prints it and the tests
// compare it: one entry per found file or folder with its path from the
// device root, and the copying of a found file's data through the engine's
// own reading.

#include "engine/BCFileManager.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct FoundEntry {
    // '/'-separated from the device root (the root itself is not listed).
    // Each name is one element: '/', '\' and control characters in a name are
    // written as %XX, and the names "." and ".." as %2E and %2E%2E.
    std::string path;
    uint64_t size = 0;
    bool directory = false;
    bool deleted = false;
    BFileInfor* record = nullptr;

    // "d" for a folder, "x" for deleted, "-" for neither.
    std::string Flags() const;
};

// Every record under the manager's root, sorted by path (then by record id).
std::vector<FoundEntry> listFound(BFileManager& manager);

// The probe's line: path, size and flags, tab-separated.
std::string listingLine(const FoundEntry& entry);

// The path a listed path is written to under a folder: an element longer
// than a Linux name may be (255 bytes) is cut at a character boundary and
// ends with '~', a hash of the whole element and its extension.
std::string storedPath(const std::string& path);

// Writes the file's data (its size, read through ReadFile in cluster-aligned
// chunks) to `target`, creating the folders on the way. False, with `error`
// set, when the data cannot be read or written; a partial file is removed.
bool extractFound(BFileManager& manager, const FoundEntry& entry, const std::string& target, std::string& error);

} // namespace testsupport
