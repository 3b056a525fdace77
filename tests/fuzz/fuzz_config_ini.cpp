// The INI reader and writer of config.ini: whatever the file holds, reading
// never fails hard, writing what was read and reading it back gives the same
// configuration, and a ConfigManager loading the file still has every default
// section and key.
#include <fstream>
#include <string>

#include "backend/automation/config_manager.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kestrovan::fuzz {

int config_ini(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    ConfigData first;
    (void)ini::parse(text, "fuzz.ini", first);
    const std::string written = ini::write(first);
    ConfigData second;
    const auto error = ini::parse(written, "written.ini", second);
    check(!error, "the writer's own text does not read back:", error ? *error : "");
    check(ini::write(second) == written, "write(read(write(x))) differs from write(x):", written);

    const std::string path = scratch_path("config.ini");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    ConfigManager config(path);
    for (const auto& [section, entries] : default_config()) {
        for (const auto& entry : entries) {
            check(config.get(section, entry.first).has_value(), "a default key is missing after load:", entry.first);
        }
    }
    (void)config.get_int("Timeouts", "page_load", 30000);
    ConfigData reread;
    const auto reread_error = ini::parse(config.to_ini_text(), "saved.ini", reread);
    check(!reread_error, "a loaded configuration writes a text that does not read back");
    return 0;
}

}  // namespace kestrovan::fuzz
