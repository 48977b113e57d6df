#pragma once

// Appending to a small log file that must never be followed through a link or
// written into anything but a regular file: the application may run as root
// while the log lives in a folder its user controls.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Appends `line` to the regular file at `path`, creating it (mode 0644) when
// missing. A file larger than `truncateAbove` bytes is emptied first. A link at
// `path`, a node that is not a regular file, or any failure to open writes
// nothing and returns false; true once the file was opened. As root the file
// is handed over to the invoking user.
bool AppendToLog(const std::string& path, std::string_view line, uint64_t truncateAbove);

// Size in bytes of the regular file at `path`; 0 when there is none (a link
// counts as none: it is never the log).
uint64_t LogSize(const std::string& path);

// Removes the log at `path`. Nothing there is success; a link or any other
// node that is not a regular file is left alone and reported as failure, as
// is a failed removal.
bool RemoveLog(const std::string& path);

} // namespace platform
