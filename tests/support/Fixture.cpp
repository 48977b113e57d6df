#include "Fixture.h"

#include <zlib.h>

#include <filesystem>
#include <fstream>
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

std::vector<std::string> readLines(const std::string& relative)
{
    std::vector<std::string> lines;
    std::ifstream in(sourcePath(relative));
    std::string line;
    while (std::getline(in, line)) {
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
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    return dir.string();
}

} // namespace testsupport
