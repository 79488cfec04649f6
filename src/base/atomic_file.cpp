#include "base/atomic_file.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamberlyn {

namespace {

// mkostemp replaces these six characters with letters and digits.
constexpr std::string_view TEMPORARY_INFIX = ".tmp-";
constexpr std::string_view TEMPORARY_RANDOM = "XXXXXX";

Error system_error_here() { return make_error(system_error_text(errno)); }

// The reader's refusal, shared by the writers so that a user meets one wording.
Error not_a_regular_file() { return make_error("Not a regular file"); }

// A write that follows a link may only write over a regular file or create a missing one.
// Anything else would be replaced by a regular file: a named pipe or a socket someone listens
// on, a device (as root, a link to /dev/null took the system's /dev/null away), a folder. Reading
// refuses the same entries, and a link that loops is an error rather than a file to replace.
Status check_replaceable_target(const std::filesystem::path& requested)
{
    struct stat target { };
    if (::stat(requested.c_str(), &target) == 0)
        return S_ISREG(target.st_mode) ? Status::success() : Status(not_a_regular_file());
    return errno == ENOENT ? Status::success() : Status(system_error_here());
}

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

std::filesystem::path folder_of(const std::filesystem::path& path)
{
    auto folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// The file a write of `requested` replaces: links are followed one at a time, so that a link to
// a file not there yet leads to where the file will be made rather than being replaced itself.
std::filesystem::path write_target(const std::filesystem::path& requested)
{
    auto path = requested;
    std::error_code ec;
    // The system's own limit on links in a row; a longer chain is refused before this is used.
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(path, ec); ++hops) {
        auto next = std::filesystem::read_symlink(path, ec);
        if (ec)
            break;
        path = next.is_absolute() ? next : folder_of(path) / next;
    }
    return path;
}

bool is_temporary_of(std::string_view candidate, std::string_view name)
{
    if (candidate.size() != name.size() + TEMPORARY_INFIX.size() + TEMPORARY_RANDOM.size()
        || !candidate.starts_with(name) || candidate.substr(name.size(), TEMPORARY_INFIX.size()) != TEMPORARY_INFIX)
        return false;
    for (char c : candidate.substr(name.size() + TEMPORARY_INFIX.size())) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// A writer holds a lock on its temporary file from creation until the rename (see
// create_locked_temporary), and the system drops the lock when the writer's process dies. A
// temporary whose lock can be taken therefore belongs to no write in progress.
void remove_if_abandoned(const std::filesystem::path& candidate)
{
    int fd = ::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A leftover that its owner cannot read (its mode was copied from an unreadable file)
        // cannot be locked either; no writer in progress holds one like that open without a lock.
        if (errno == EACCES)
            (void)::unlink(candidate.c_str());
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        (void)::unlink(candidate.c_str());
    ::close(fd);
}

// Creates the temporary file beside `path` and locks it. Another process's clean-up may take
// the file for a leftover between its creation and the lock; it is then gone from the folder
// and a new one is made.
int create_locked_temporary(const std::filesystem::path& path, std::string& temp_name)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        temp_name = (folder_of(path)
                     / (path.filename().string() + std::string(TEMPORARY_INFIX) + std::string(TEMPORARY_RANDOM)))
                        .string();
        int fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        int locked;
        do
            locked = ::flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        // A file system without locks leaves the temporary unguarded, as before locks were used;
        // the clean-up cannot lock it either and so never removes it.
        struct stat created { };
        if (locked != 0 || (::fstat(fd, &created) == 0 && created.st_nlink > 0))
            return fd;
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

// The temporaries of exactly `path`, a link or not.
void remove_leftover_temporaries_of(const std::filesystem::path& path)
{
    auto name = path.filename().string();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder_of(path), ec), end; !ec && it != end; it.increment(ec)) {
        if (is_temporary_of(it->path().filename().string(), name)
            && it->symlink_status(ec).type() == std::filesystem::file_type::regular)
            remove_if_abandoned(it->path());
    }
}

}

void sync_folder(const std::filesystem::path& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

void remove_leftover_temporaries(const std::filesystem::path& requested)
{
    remove_leftover_temporaries_of(write_target(requested));
}

Status write_file_atomically(const std::filesystem::path& requested, std::string_view bytes, AtLink at_link)
{
    if (at_link == AtLink::replace_target) {
        if (Status replaceable = check_replaceable_target(requested); !replaceable)
            return replaceable;
    }
    const auto path = at_link == AtLink::replace_target ? write_target(requested) : requested;
    remove_leftover_temporaries_of(path);

    std::string temp_name;
    int fd = create_locked_temporary(path, temp_name);
    if (fd < 0)
        return system_error_here();

    // Keep the permissions of the file being replaced, but never lock its owner out: a file the
    // owner cannot read would lose the saved contents at the next start. A new file stays
    // private to the user.
    struct stat old_stat { };
    int found = at_link == AtLink::replace_target ? ::stat(path.c_str(), &old_stat) : ::lstat(path.c_str(), &old_stat);
    if (found == 0 && S_ISREG(old_stat.st_mode))
        (void)::fchmod(fd, (old_stat.st_mode & 07777) | S_IRUSR | S_IWUSR);

    if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
        auto failure = system_error_here();
        ::unlink(temp_name.c_str());
        ::close(fd);
        return failure;
    }
    // The lock is held across the rename so that no clean-up takes the file meanwhile. A write
    // error can no longer surface at the close: the flush above has already reported it.
    if (::rename(temp_name.c_str(), path.c_str()) != 0) {
        auto failure = system_error_here();
        ::unlink(temp_name.c_str());
        ::close(fd);
        return failure;
    }
    ::close(fd);
    // The rename is only durable once the folder's own entry list has reached the disk.
    sync_folder(folder_of(path));
    return Status::success();
}

Result<int> open_regular_file(const std::filesystem::path& path, int flags, unsigned mode)
{
    const Error not_regular = not_a_regular_file();
    // Without O_NONBLOCK, opening a named pipe waits for a peer that may never come; with it, a
    // writer finds no reader (ENXIO) instead. A regular file ignores the flag.
    int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0)
        return errno == ENXIO ? not_regular : system_error_here();
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return not_regular;
    }
    return fd;
}

Result<int> create_file_afresh(const std::filesystem::path& path, int flags, unsigned mode)
{
    struct stat entry { };
    if (::lstat(path.c_str(), &entry) == 0) {
        // A pipe, a socket or a device is no leftover of ours; a folder makes unlink fail.
        if (!S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode) && !S_ISDIR(entry.st_mode))
            return not_a_regular_file();
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return system_error_here();
    } else if (errno != ENOENT) {
        return system_error_here();
    }
    // O_EXCL refuses whatever appeared since, a link included, even one that leads nowhere.
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0)
        return system_error_here();
    return fd;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path)
{
    // A device may never end and a folder cannot be read.
    auto opened = open_regular_file(path, O_RDONLY);
    if (!opened)
        return std::nullopt;
    const int fd = opened.value();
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
