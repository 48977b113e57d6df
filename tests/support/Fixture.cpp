/*
 * Resolves paths in the source and build trees from the ORLENVUE_SOURCE_DIR and
 * ORLENVUE_BINARY_DIR macros and offers small file, text and shell helpers for tests. Committed
 * fixtures are read from the source tree, while unpacked fixtures and scratch folders go under the
 * build tree. Filesystem calls take error codes, so failures show up as empty results and never as
 * exceptions.
 */
#include "Fixture.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

std::string sourcePath(const std::string& relative)
{
    return (fs::path(ORLENVUE_SOURCE_DIR) / relative).string();
}

std::string unpackedFixture(const std::string& relativeGz)
{
    const fs::path archive = sourcePath(relativeGz);
    fs::path target = fs::path(ORLENVUE_BINARY_DIR) / "fixtures" / relativeGz;
    target.replace_extension();  // drop ".gz"
    std::error_code ec;
    // A stat failure sets ec and yields the minimum file time instead of throwing, so a missing
    // archive still lets an existing target be reused.
    if (fs::exists(target, ec) && fs::last_write_time(target, ec) >= fs::last_write_time(archive, ec))
        return target.string();
    fs::create_directories(target.parent_path(), ec);

    gzFile in = gzopen(archive.c_str(), "rb");
    if (!in)
        return {};
    // Unpack beside the target and rename, so that tests running in parallel
    // never see half a file.
    const fs::path partial = target.string() + ".part" + std::to_string(::getpid());
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    std::vector<char> buffer(1 << 20);
    int n;
    // gzread returns 0 at the end and a negative value on error, and either one stops the loop, so
    // only n == 0 counts as a complete unpack.
    while ((n = gzread(in, buffer.data(), unsigned(buffer.size()))) > 0)
        out.write(buffer.data(), n);
    const bool ok = n == 0 && out.good();
    gzclose(in);
    out.close();
    if (!ok) {
        fs::remove(partial, ec);
        return {};
    }
    fs::rename(partial, target, ec);
    return ec ? std::string() : target.string();
}

std::vector<std::string> splitAt(const std::string& text, char separator)
{
    // Starting with one empty piece keeps empty fields: splitAt("a,,b", ',') gives {"a", "", "b"},
    // and "a," gives {"a", ""}.
    std::vector<std::string> pieces(1);
    for (char c : text) {
        if (c == separator)
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    return pieces;
}

std::string testIdentifier(std::string name)
{
    for (char& c : name)
        if (c == '-')
            c = '_';
    return name;
}

std::vector<std::string> readLines(const std::string& relative)
{
    std::vector<std::string> lines;
    std::ifstream in(sourcePath(relative));
    std::string line;
    while (std::getline(in, line)) {
        // Drops the carriage return of CRLF line ends.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string scratchDirectory(const std::string& name)
{
    const fs::path dir = fs::path(ORLENVUE_BINARY_DIR) / "scratch" / name;
    std::error_code ec;
    // Output from an earlier run is removed first, so the folder starts empty.
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    return dir.string();
}

std::string findTool(const std::string& name)
{
    std::string dirs;
    if (const char* path = std::getenv("PATH"))
        dirs = path;
    // The system directories are searched after PATH, so an entry in PATH wins.
    dirs += ":/usr/local/sbin:/usr/sbin:/sbin";
    size_t begin = 0;
    // Using <= lets the last field be handled: when no ':' is left, find gives npos, min clamps
    // end to the size, and begin = size + 1 ends the loop. Empty fields are skipped.
    while (begin <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', begin), dirs.size());
        const std::string dir = dirs.substr(begin, end - begin);
        if (!dir.empty()) {
            const fs::path candidate = fs::path(dir) / name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate.string();
        }
        begin = end + 1;
    }
    return {};
}

bool runQuietly(const std::string& commandLine)
{
    // std::system returns the shell's wait status, which is 0 only when the command exited with 0.
    // The command line goes to the shell as written.
    return std::system((commandLine + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<uint8_t> readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives equal iterators and so an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace testsupport
