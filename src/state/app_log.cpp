#include "state/app_log.h"

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/config_dir.h"
#include "state/kept_files.h"

#include <chrono>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace tamberlyn {

void append_log(std::string_view category, std::string_view message)
{
    const std::string name = std::string(category) + ".log";
    // A log linked to settings.json or history.json would grow lines into them.
    if (!check_apart_from_other_kept_files(name))
        return;
    auto path = config_dir() / name;
    // O_APPEND makes each line land whole at the end even when threads or processes race. Only a
    // regular file is written: a named pipe in the log's place would hold the caller.
    auto opened = open_regular_file(path, O_WRONLY | O_APPEND | O_CREAT);
    if (!opened)
        return;
    const int fd = opened.value();
    std::string line = "[" + std::to_string(unix_whole_seconds_now()) + "] ";
    line += message;
    line += '\n';
    [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}
