#include "CarvingHarness.h"

#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

// The carvers open their tables as the application lays them out: Data/ of
// the working directory. Each input runs in a folder of the harness's own
// with copies of the shipped tables, and the working directory is given back
// after it (libFuzzer writes to the paths it was given).
std::filesystem::path g_Tables;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    namespace fs = std::filesystem;
    g_Tables = fs::temp_directory_path() / ("orlenvue-carving-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(g_Tables / "Data");
    for (const char* table : {"Feature.txt", "DeepConfig.txt"})
        fs::copy_file(fs::path(ORLENVUE_SOURCE_DIR) / "resources/config" / table, g_Tables / "Data" / table,
                      fs::copy_options::overwrite_existing);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(g_Tables);
    fuzz::CarvingOneInput(data, size);
    std::filesystem::current_path(previous);
    return 0;
}
