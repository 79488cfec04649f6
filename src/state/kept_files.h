#pragma once

#include "base/result.h"

#include <filesystem>
#include <string_view>

namespace tamberlyn {

// The files the program keeps in its configuration folder. Any of them may be a link to a file
// kept elsewhere, but no two may be one file: a write of one would destroy the other.
enum class KeptFile { Settings, History, AppLog, PerfLog };

// The file's name in the configuration folder ("settings.json").
std::string_view kept_file_name(KeptFile file);

// <config_dir>/<name>; creates the configuration folder when it is missing.
std::filesystem::path kept_file_path(KeptFile file);

// Fails with "<name> is the same file as <other name>" when the file named `name` in the
// configuration folder and another kept file are one file: a link from one to the other, a hard
// link, or two links that lead to one place. Any thread may call.
Status check_apart_from_other_kept_files(std::string_view name);

}
