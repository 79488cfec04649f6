#pragma once

// The program's version, set once by project() in the top-level CMakeLists.txt.
namespace tamberlyn {

inline constexpr const char* APP_VERSION = TAMBERLYN_VERSION;
inline constexpr int APP_VERSION_MAJOR = TAMBERLYN_VERSION_MAJOR;
inline constexpr int APP_VERSION_MINOR = TAMBERLYN_VERSION_MINOR;
inline constexpr int APP_VERSION_PATCH = TAMBERLYN_VERSION_PATCH;

}
