#include "base/atomic_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamberlyn {

namespace {

// A temporary is named "<name>.tmp-<its inode number in hex>-<six random letters or digits>".
// The inode number in the name is what marks it as ours: a file of the user's that merely looks
// like one (history.json.tmp-backup, or a copy of one of ours, which has an inode of its own)
// never carries its own inode number, so the clean-up can tell the two apart.
constexpr std::string_view TEMPORARY_INFIX = ".tmp-";
constexpr std::size_t RANDOM_LETTERS = 6;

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

std::string random_letters()
{
    static constexpr std::string_view ALPHABET = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[RANDOM_LETTERS] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Without the kernel's randomness the name need only differ from its neighbours.
        auto seed = static_cast<std::uint64_t>(::getpid()) ^ static_cast<std::uint64_t>(::time(nullptr));
        for (auto& byte : bytes)
            byte = static_cast<unsigned char>(seed >>= 5);
    }
    std::string letters;
    for (auto byte : bytes)
        letters += ALPHABET[byte % ALPHABET.size()];
    return letters;
}

std::filesystem::path temporary_name(const std::filesystem::path& path, ino_t inode)
{
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(inode));
    return folder_of(path) / (path.filename().string() + std::string(TEMPORARY_INFIX) + hex + "-" + random_letters());
}

// The inode number that `candidate`'s name gives, when it names a temporary of `name`.
std::optional<ino_t> temporary_inode(std::string_view candidate, std::string_view name)
{
    if (!candidate.starts_with(name) || !candidate.substr(name.size()).starts_with(TEMPORARY_INFIX))
        return std::nullopt;
    auto rest = candidate.substr(name.size() + TEMPORARY_INFIX.size());
    auto dash = rest.find('-');
    if (dash == std::string_view::npos || rest.size() - dash - 1 != RANDOM_LETTERS
        || !std::all_of(rest.begin() + static_cast<std::ptrdiff_t>(dash) + 1, rest.end(),
                        [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    // Lower-case hex digits only, as temporary_name writes them.
    auto hex = rest.substr(0, dash);
    if (hex.empty() || hex.find_first_not_of("0123456789abcdef") != std::string_view::npos)
        return std::nullopt;
    unsigned long long inode = 0;
    auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), inode, 16);
    if (error != std::errc() || end != hex.data() + hex.size())
        return std::nullopt;
    return static_cast<ino_t>(inode);
}

// A writer holds a lock on its temporary file from creation until the rename (see
// create_temporary), and the system drops the lock when the writer's process dies. A temporary
// whose lock can be taken therefore belongs to no write in progress.
void remove_if_abandoned(const std::filesystem::path& candidate, ino_t inode)
{
    int fd = ::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A leftover that its owner cannot read (its mode was copied from an unreadable file)
        // cannot be locked either; no writer in progress holds one like that open without a lock.
        if (errno == EACCES)
            (void)::unlink(candidate.c_str());
        return;
    }
    // The name may have been given to another file since it was looked at.
    struct stat opened { };
    if (::fstat(fd, &opened) == 0 && opened.st_ino == inode && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        (void)::unlink(candidate.c_str());
    ::close(fd);
}

int lock_exclusively(int fd)
{
    int locked;
    do
        locked = ::flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    return locked;
}

// A temporary being written: its descriptor, locked, and its name, empty while it has none.
struct Temporary {
    int fd = -1;
    std::string name;
};

// Creates the temporary beside `path`, locked. Where the file system can, it is made without a
// name, and gets one only once its contents are on disk (see give_name): a save killed while
// writing then leaves nothing at all behind. Elsewhere it is made under a provisional name and
// renamed to its marked name at once; only a kill between those two steps leaves an empty file
// that the clean-up cannot tell from a user's and so leaves alone. A file system without locks
// leaves the temporary unguarded; the clean-up cannot lock it either and so never removes it.
Result<Temporary> create_temporary(const std::filesystem::path& path)
{
    Temporary temporary;
    temporary.fd = ::open(folder_of(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (temporary.fd >= 0) {
        (void)lock_exclusively(temporary.fd);
        return temporary;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return system_error_here();

    std::string provisional = (folder_of(path) / (path.filename().string() + ".new-XXXXXX")).string();
    temporary.fd = ::mkostemp(provisional.data(), O_CLOEXEC);
    if (temporary.fd < 0)
        return system_error_here();
    (void)lock_exclusively(temporary.fd);
    struct stat created { };
    if (::fstat(temporary.fd, &created) == 0) {
        temporary.name = temporary_name(path, created.st_ino).string();
        if (::rename(provisional.c_str(), temporary.name.c_str()) == 0)
            return temporary;
    }
    auto failure = system_error_here();
    ::unlink(provisional.c_str());
    ::close(temporary.fd);
    return failure;
}

// Gives a temporary made without a name its marked name. Linking through /proc needs no
// privilege; the descriptor form is the fallback where /proc is not mounted.
Status give_name(Temporary& temporary, const std::filesystem::path& path)
{
    if (!temporary.name.empty())
        return Status::success();
    struct stat created { };
    if (::fstat(temporary.fd, &created) != 0)
        return system_error_here();
    auto name = temporary_name(path, created.st_ino).string();
    auto proc_entry = "/proc/self/fd/" + std::to_string(temporary.fd);
    if (::linkat(AT_FDCWD, proc_entry.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0
        && ::linkat(temporary.fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) != 0)
        return system_error_here();
    temporary.name = std::move(name);
    return Status::success();
}

Status discard(Temporary& temporary, Error failure)
{
    if (!temporary.name.empty())
        ::unlink(temporary.name.c_str());
    ::close(temporary.fd);
    return failure;
}

// The temporaries of exactly `path`, a link or not.
void remove_leftover_temporaries_of(const std::filesystem::path& path)
{
    auto name = path.filename().string();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder_of(path), ec), end; !ec && it != end; it.increment(ec)) {
        auto inode = temporary_inode(it->path().filename().string(), name);
        struct stat entry { };
        if (inode && ::lstat(it->path().c_str(), &entry) == 0 && S_ISREG(entry.st_mode) && entry.st_ino == *inode)
            remove_if_abandoned(it->path(), *inode);
    }
}

}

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

bool lands_on_same_file(const std::filesystem::path& first, const std::filesystem::path& second)
{
    struct stat first_info {
    }, second_info{};
    const bool first_there = ::stat(first.c_str(), &first_info) == 0;
    const bool second_there = ::stat(second.c_str(), &second_info) == 0;
    if (first_there || second_there)
        return first_there && second_there && first_info.st_dev == second_info.st_dev
            && first_info.st_ino == second_info.st_ino;
    // Neither is there yet: the two meet where their writes would create them.
    std::error_code ec;
    auto first_place = std::filesystem::weakly_canonical(write_target(first), ec);
    if (ec)
        return false;
    auto second_place = std::filesystem::weakly_canonical(write_target(second), ec);
    return !ec && first_place == second_place;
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

    auto created = create_temporary(path);
    if (!created)
        return make_error(created.error());
    Temporary temporary = std::move(created).value();

    // Keep the permissions of the file being replaced, but never lock its owner out: a file the
    // owner cannot read would lose the saved contents at the next start. A new file stays
    // private to the user.
    struct stat old_stat { };
    int found = at_link == AtLink::replace_target ? ::stat(path.c_str(), &old_stat) : ::lstat(path.c_str(), &old_stat);
    if (found == 0 && S_ISREG(old_stat.st_mode))
        (void)::fchmod(temporary.fd, (old_stat.st_mode & 07777) | S_IRUSR | S_IWUSR);

    if (!write_all(temporary.fd, bytes) || ::fsync(temporary.fd) != 0)
        return discard(temporary, system_error_here());
    if (Status named = give_name(temporary, path); !named)
        return discard(temporary, make_error(named.error()));
    // The lock is held across the rename so that no clean-up takes the file meanwhile. A write
    // error can no longer surface at the close: the flush above has already reported it.
    if (::rename(temporary.name.c_str(), path.c_str()) != 0)
        return discard(temporary, system_error_here());
    ::close(temporary.fd);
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
