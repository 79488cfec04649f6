#include "base/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamberlyn {

namespace {

Error system_error_here() { return make_error(system_error_text(errno)); }

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The rename is only durable once the folder's own entry list has reached the disk.
void sync_folder(const std::filesystem::path& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

}

Status write_file_atomically(const std::filesystem::path& requested, std::string_view bytes)
{
    auto path = requested;
    std::error_code ec;
    if (std::filesystem::is_symlink(requested, ec)) {
        auto target = std::filesystem::weakly_canonical(requested, ec);
        if (!ec)
            path = target;
    }
    auto folder = path.parent_path();
    if (folder.empty())
        folder = ".";

    std::string temp_name = (folder / (path.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
    if (fd < 0)
        return system_error_here();

    // Keep the permissions of the file being replaced; a new file stays private to the user.
    struct stat old_stat {};
    if (::stat(path.c_str(), &old_stat) == 0 && S_ISREG(old_stat.st_mode))
        (void)::fchmod(fd, old_stat.st_mode & 07777);

    if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
        auto failure = system_error_here();
        ::close(fd);
        ::unlink(temp_name.c_str());
        return failure;
    }
    if (::close(fd) != 0) {
        auto failure = system_error_here();
        ::unlink(temp_name.c_str());
        return failure;
    }
    if (::rename(temp_name.c_str(), path.c_str()) != 0) {
        auto failure = system_error_here();
        ::unlink(temp_name.c_str());
        return failure;
    }
    sync_folder(folder);
    return Status::success();
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string bytes;
    char buffer[16384];
    for (;;) {
        auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

}
