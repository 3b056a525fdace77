// Entry functions of the fuzz targets. Each takes one input of arbitrary bytes
// and aborts (through the sanitizers, an uncaught exception or a failed check)
// when the code under test misbehaves on it. They are built twice: with clang
// and libFuzzer by scripts/fuzz (fuzz_main.cpp makes one executable per
// target), and with the normal compiler into test_fuzz_replay, which feeds them
// the seed corpora and every input a fuzzer once crashed on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrovan::fuzz {

using Entry = int (*)(const std::uint8_t* data, std::size_t size);

int config_ini(const std::uint8_t* data, std::size_t size);
int history_file(const std::uint8_t* data, std::size_t size);
int case_list(const std::uint8_t* data, std::size_t size);
int set_cookies(const std::uint8_t* data, std::size_t size);
int browser_messages(const std::uint8_t* data, std::size_t size);
int text_cleaning(const std::uint8_t* data, std::size_t size);
int pdf_open(const std::uint8_t* data, std::size_t size);

struct Target {
    std::string_view name;  // folder name under corpus/ and regressions/
    Entry entry;
};

inline constexpr Target TARGETS[] = {
    {"config_ini", config_ini},         {"history_file", history_file}, {"case_list", case_list},
    {"set_cookies", set_cookies},       {"browser_messages", browser_messages},
    {"text_cleaning", text_cleaning},   {"pdf_open", pdf_open},
};

}  // namespace kestrovan::fuzz
