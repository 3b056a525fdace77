/*
 * Gives each fuzz target a scratch file path in the system temporary folder, one per process and
 * name.
 */
#include <filesystem>
#include <string>

#include <unistd.h>

#include "tests/fuzz/fuzz_check.h"

namespace kestrovan::fuzz {

std::string scratch_path(std::string_view name) {
    // The process id keeps parallel fuzzing processes apart, while the same name always gives the
    // same path.
    return (std::filesystem::temp_directory_path() /
            ("kv-fuzz-" + std::to_string(::getpid()) + "-" + std::string(name)))
        .string();
}

}  // namespace kestrovan::fuzz
