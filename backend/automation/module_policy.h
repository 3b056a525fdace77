// The module plan of each court system (ModuleExecutionPolicy), the module
// keys and labels of a case, and the system profiles the worker switches
// between: label, the four portal addresses from the configuration, policy.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovan {

class ConfigManager;

inline constexpr std::string_view MODULE_AUTOS_2G = "autos_2g";
inline constexpr std::string_view MODULE_AUTOS_1G = "autos_1g";
inline constexpr std::string_view MODULE_MIDIAS = "midias";

// "Autos 2º Grau", "Autos 1º Grau", "Mídias 1º Grau"; the key itself for others.
std::string module_label(std::string_view module_key);

struct ModuleExecutionPolicy {
    std::vector<std::string> order;  // module keys, in running order
    int retries = 1;                 // attempts beyond the first
    int timeout_seconds = 1800;      // logical limit of one attempt (warning only)
    bool allow_fallback = true;      // shown in the plan's log line only

    // retries + 1, at least 1.
    int attempt_limit() const { return retries + 1 < 1 ? 1 : retries + 1; }
};

// esaj: autos_2g -> autos_1g -> midias; eproc: autos_1g -> midias; both 1 retry,
// 1800 s, fallback on.
const std::map<std::string, ModuleExecutionPolicy, std::less<>>& DEFAULT_MODULE_POLICIES();

// The policy of a system key; the esaj policy for an unknown key.
const ModuleExecutionPolicy& policy_for(std::string_view system_key);

// Address keys of a system.
inline constexpr std::string_view URL_PORTAL = "PORTAL";
inline constexpr std::string_view URL_LOGIN = "LOGIN";
inline constexpr std::string_view URL_CPOPG = "CPOPG";
inline constexpr std::string_view URL_CPOSG = "CPOSG";

struct SystemProfile {
    std::string key;    // "esaj" or "eproc"
    std::string label;  // "e-SAJ" or "e-proc"
    std::map<std::string, std::string, std::less<>> urls;  // PORTAL, LOGIN, CPOPG, CPOSG
    ModuleExecutionPolicy policy;

    // The address of a key ("" when unknown).
    std::string url(std::string_view address_key) const;
};

// The two profiles, addresses read from the sections URLs (esaj) and
// URLs_EPROC (eproc), keys portal, login, cpopg, cposg.
std::map<std::string, SystemProfile, std::less<>> _build_system_profiles(const ConfigManager& config);

}  // namespace kestrovan
