#pragma once

// Committed test fixtures: compressed disk images and the reference results
// recorded when they were made.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Absolute path of a file in the source tree, e.g. "tests/engine/scanners/fixtures/ntfs.txt".
std::string sourcePath(const std::string& relative);

// Unpacks a committed ".gz" fixture (path relative to the source tree) into the
// build tree once and returns the path of the unpacked file; later calls reuse
// it while it is newer than the archive. Empty on failure.
std::string unpackedFixture(const std::string& relativeGz);

// The lines of a text file in the source tree, without line ends.
std::vector<std::string> readLines(const std::string& relative);

// The pieces of `text` between the separators (an empty text gives one empty
// piece).
std::vector<std::string> splitAt(const std::string& text, char separator);

// The fields of a reference line, split at every tab.
inline std::vector<std::string> splitTabs(const std::string& line)
{
    return splitAt(line, '\t');
}

// A fixture's name as part of a test's name ("ntfs-4k" -> "ntfs_4k").
std::string testIdentifier(std::string name);

// A fresh, empty directory under the build tree for one test's output.
std::string scratchDirectory(const std::string& name);

// The full path of a command-line tool, looked for in PATH and the system
// directories (/usr/sbin, /sbin); empty when it is not installed.
std::string findTool(const std::string& name);

// Runs a shell command line, its output discarded; true when it exited with 0.
bool runQuietly(const std::string& commandLine);

// The whole content of a file; empty when it cannot be read.
std::vector<uint8_t> readFileBytes(const std::string& path);

} // namespace testsupport
