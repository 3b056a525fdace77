/*
 * Maps module and system keys to labels, default execution policies and per-system profiles whose
 * portal addresses come from the configuration; unknown keys fall back to the key itself for
 * labels and to the esaj policy for plans.
 */
#include "backend/automation/module_policy.h"

#include "backend/automation/config_manager.h"

namespace kestrovan {

std::string module_label(std::string_view module_key) {
    if (module_key == MODULE_AUTOS_2G) return "Autos 2º Grau";
    if (module_key == MODULE_AUTOS_1G) return "Autos 1º Grau";
    if (module_key == MODULE_MIDIAS) return "Mídias 1º Grau";
    return std::string(module_key);
}

// Built once on the first call and shared by reference afterwards; std::less<> lets string_view
// keys be looked up without building a std::string.
const std::map<std::string, ModuleExecutionPolicy, std::less<>>& DEFAULT_MODULE_POLICIES() {
    static const std::map<std::string, ModuleExecutionPolicy, std::less<>> policies = {
        {"esaj", ModuleExecutionPolicy{{"autos_2g", "autos_1g", "midias"}, 1, 1800, true}},
        {"eproc", ModuleExecutionPolicy{{"autos_1g", "midias"}, 1, 1800, true}},
    };
    return policies;
}

const ModuleExecutionPolicy& policy_for(std::string_view system_key) {
    const auto& policies = DEFAULT_MODULE_POLICIES();
    auto it = policies.find(system_key);
    // The esaj entry is always in the map above, so the fallback iterator can be dereferenced.
    if (it == policies.end()) it = policies.find("esaj");
    return it->second;
}

std::string SystemProfile::url(std::string_view address_key) const {
    auto it = urls.find(address_key);
    return it == urls.end() ? std::string() : it->second;
}

std::map<std::string, SystemProfile, std::less<>> _build_system_profiles(const ConfigManager& config) {
    // Each absent configuration key yields an empty address, so a profile always holds all four
    // keys.
    auto urls_of = [&](const std::string& section) {
        std::map<std::string, std::string, std::less<>> urls;
        urls[std::string(URL_PORTAL)] = config.get(section, "portal", "");
        urls[std::string(URL_LOGIN)] = config.get(section, "login", "");
        urls[std::string(URL_CPOPG)] = config.get(section, "cpopg", "");
        urls[std::string(URL_CPOSG)] = config.get(section, "cposg", "");
        return urls;
    };
    std::map<std::string, SystemProfile, std::less<>> profiles;
    profiles["esaj"] = SystemProfile{"esaj", "e-SAJ", urls_of("URLs"), policy_for("esaj")};
    profiles["eproc"] = SystemProfile{"eproc", "e-proc", urls_of("URLs_EPROC"), policy_for("eproc")};
    return profiles;
}

}  // namespace kestrovan
