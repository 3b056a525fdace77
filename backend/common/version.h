// The program's version: shown by --version, in the window's title and
// dialogs, and carried by the installation package (the build reads it from
// this line).
#pragma once

#include <string_view>

namespace kestrovan {

inline constexpr std::string_view PROGRAM_VERSION = "2.1.0";

}  // namespace kestrovan
