// The Windows registry; on other systems every call answers "unsupported"
// (false or absent) without failing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrovan::platform {

enum class RegistryHive { CURRENT_USER, LOCAL_MACHINE };

// True where the registry exists (Windows).
bool registry_available();
bool registry_key_exists(RegistryHive hive, std::string_view key);
// A string value (REG_SZ or REG_EXPAND_SZ, unexpanded); an empty name reads
// the key's default value.
std::optional<std::string> registry_read_string(RegistryHive hive, std::string_view key, std::string_view value_name);
// Creates `key` when missing and sets its default value.
bool registry_write_default_string(RegistryHive hive, std::string_view key, std::string_view value,
                                   std::string* error = nullptr);
// Removes `key` and everything under it; true also when it did not exist.
bool registry_delete_key(RegistryHive hive, std::string_view key, std::string* error = nullptr);

}  // namespace kestrovan::platform
