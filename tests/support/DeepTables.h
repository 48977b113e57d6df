#pragma once

// The deep scan's tables, as the application lays them out: a working
// directory with a "Data" folder holding copies of the shipped Feature.txt and
// DeepConfig.txt (and what a test adds). The engine opens them by relative
// paths, so the scope changes the working directory and restores it after.

#include "engine/BCRecovery.h"
#include "engine/scanners/bc_file_size.h"
#include "tests/support/Fixture.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

class DeepTables {
public:
    // `name` names the scratch folder. The scanned-type list is emptied (every
    // type) and the size table read again from the copies.
    explicit DeepTables(const std::string& name, bool shipped = true)
        : m_previous(std::filesystem::current_path()), m_dir(scratchDirectory(name))
    {
        std::filesystem::create_directories(m_dir + "/Data");
        if (shipped) {
            for (const char* table : {"Feature.txt", "DeepConfig.txt"})
                std::filesystem::copy_file(sourcePath(std::string("resources/config/") + table),
                                           m_dir + "/Data/" + table);
        }
        std::filesystem::current_path(m_dir);
        Refresh();
    }
    ~DeepTables()
    {
        BCRecovery::SetScanFileType(nullptr);
        std::filesystem::current_path(m_previous);
    }
    DeepTables(const DeepTables&) = delete;
    DeepTables& operator=(const DeepTables&) = delete;

    // Writes Data/<table> with `text` (or removes it for an empty text) and
    // reads the size table again.
    void Write(const std::string& table, const std::string& text)
    {
        const std::string path = m_dir + "/Data/" + table;
        if (text.empty())
            std::filesystem::remove(path);
        else
            std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        Refresh();
    }
    const std::string& Dir() const { return m_dir; }

    static void Refresh()
    {
        BCRecovery::SetScanFileType(nullptr);
        CDeepFileSize::Reload();
    }

private:
    std::filesystem::path m_previous;
    std::string m_dir;
};

} // namespace testsupport
