// Naming the calling thread as debuggers and process monitors show it.
#pragma once

#include <string>

namespace kestrovan::platform {

void name_this_thread(const std::string& name);

}  // namespace kestrovan::platform
