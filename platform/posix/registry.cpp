#include "platform/registry.h"

namespace kestrovan::platform {

// There is no registry here: native messaging hosts are found through
// manifest files in the browsers' folders instead.
bool registry_available() { return false; }

bool registry_key_exists(RegistryHive, std::string_view) { return false; }

std::optional<std::string> registry_read_string(RegistryHive, std::string_view, std::string_view) {
    return std::nullopt;
}

bool registry_write_default_string(RegistryHive, std::string_view, std::string_view, std::string* error) {
    if (error) *error = "registro do Windows indisponível neste sistema";
    return false;
}

bool registry_delete_key(RegistryHive, std::string_view, std::string* error) {
    if (error) *error = "registro do Windows indisponível neste sistema";
    return false;
}

}  // namespace kestrovan::platform
