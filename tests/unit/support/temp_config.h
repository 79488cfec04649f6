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
void write_file(const std::filesystem::path& path, std::string_view bytes);

}
