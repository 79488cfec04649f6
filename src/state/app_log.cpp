#include "state/app_log.h"

#include "base/clock.h"
#include "base/config_dir.h"

#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tamberlyn {

void append_log(std::string_view category, std::string_view message)
{
    auto path = config_dir() / (std::string(category) + ".log");
    // O_APPEND makes each line land whole at the end even when threads or processes race.
    // O_NONBLOCK keeps a named pipe in the log's place from holding the caller until a reader
    // comes; only a regular file is written.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return;
    }
    std::string line = "[" + std::to_string(unix_whole_seconds_now()) + "] ";
    line += message;
    line += '\n';
    [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}
