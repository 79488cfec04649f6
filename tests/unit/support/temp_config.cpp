/*
 * Gives each test its own configuration folder and small file helpers. TempConfigDir points
 * TAMBERLYN_CONFIG_DIR at a fresh mkdtemp folder for its lifetime, then restores the old value and
 * removes the folder. leftover_of_a_killed_save builds the temporary file an interrupted save
 * leaves behind.
 */
#include "support/temp_config.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tamberlyn::testing {

TempConfigDir::TempConfigDir()
{
    // Remembers whether the variable was set at all, so the destructor can unset it rather than
    // set it to empty.
    if (const char* old = std::getenv("TAMBERLYN_CONFIG_DIR")) {
        m_had_old = true;
        m_old = old;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "tamberlyn-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the new folder's path.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
    ::setenv("TAMBERLYN_CONFIG_DIR", m_path.c_str(), 1);
}

TempConfigDir::~TempConfigDir()
{
    if (m_had_old)
        ::setenv("TAMBERLYN_CONFIG_DIR", m_old.c_str(), 1);
    else
        ::unsetenv("TAMBERLYN_CONFIG_DIR");
    // Errors are ignored, so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // A file that cannot be opened yields an empty string, not an error.
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path leftover_of_a_killed_save(const std::filesystem::path& file, std::string_view bytes)
{
    const auto making = file.parent_path() / ".making-a-leftover";
    write_file(making, bytes);
    // The inode is read after the file is written, and a rename within the folder keeps that
    // inode, so the name carries the leftover's own inode number.
    struct stat made { };
    if (::stat(making.c_str(), &made) != 0)
        throw std::runtime_error("stat failed");
    std::ostringstream name;
    name << file.filename().string() << ".tmp-" << std::hex << made.st_ino << "-Kil1ed";
    const auto leftover = file.parent_path() / name.str();
    std::filesystem::rename(making, leftover);
    return leftover;
}

}
