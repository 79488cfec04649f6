#pragma once

#include <filesystem>

namespace tamberlyn::testing {

// A fresh configuration folder for one test: sets TAMBERLYN_CONFIG_DIR to a new empty folder
// and restores the old environment and removes the folder when it goes out of scope.
class TempConfigDir {
public:
    TempConfigDir();
    ~TempConfigDir();
    TempConfigDir(const TempConfigDir&) = delete;
    TempConfigDir& operator=(const TempConfigDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    bool m_had_old = false;
    std::string m_old;
};

std::string read_file(const std::filesystem::path& path);
// Leaves beside `file` what a save of it killed between naming its temporary and renaming it
// leaves: a file holding `bytes` under "<name>.tmp-<its inode number in hex>-<six letters>".
// Returns its path.
std::filesystem::path leftover_of_a_killed_save(const std::filesystem::path& file, std::string_view bytes);
void write_file(const std::filesystem::path& path, std::string_view bytes);

}
