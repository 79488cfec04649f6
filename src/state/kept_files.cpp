/*
 * Names the four kept files and refuses a name whose file in the configuration folder is also one
 * of the other kept files, as lands_on_same_file finds.
 */
#include "state/kept_files.h"

#include "base/atomic_file.h"
#include "base/config_dir.h"

#include <array>
#include <string>

namespace tamberlyn {

namespace {

constexpr std::array ALL_KEPT_FILES{KeptFile::Settings, KeptFile::History, KeptFile::AppLog, KeptFile::PerfLog};

}

std::string_view kept_file_name(KeptFile file)
{
    switch (file) {
    case KeptFile::Settings: return "settings.json";
    case KeptFile::History: return "history.json";
    case KeptFile::AppLog: return "app.log";
    case KeptFile::PerfLog: return "perf.log";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

std::filesystem::path kept_file_path(KeptFile file) { return config_dir() / kept_file_name(file); }

Status check_apart_from_other_kept_files(std::string_view name)
{
    const auto folder = config_dir();
    const auto path = folder / name;
    for (KeptFile other : ALL_KEPT_FILES) {
        // The name itself is skipped, so a file is never reported as the same as itself; the first
        // match ends the check.
        if (kept_file_name(other) != name && lands_on_same_file(path, folder / kept_file_name(other)))
            return make_error(std::string(name) + " is the same file as " + std::string(kept_file_name(other)));
    }
    return Status::success();
}

}
