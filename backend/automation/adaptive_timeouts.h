// AdaptiveTimeouts: the per-worker timeouts (milliseconds) that scale with the
// measured connection speed (fast 0.8, normal 1.0, slow 2.0), and the small
// navigation interface the speed measurement drives (the browser layer adapts
// a page to it).
#pragma once

#include <map>
#include <optional>
#include <string>

namespace kestrovan {

class ConfigManager;

// Something that can load an address and report how long it took. The browser
// session adapts a page: navigate to `url` waiting until the document's content
// is loaded, with `timeout_ms` as limit. Gives the wall-clock seconds the
// navigation took, or absent when it failed (time limit included). May throw;
// a throw counts as a failure.
class NavigationTimer {
public:
    virtual ~NavigationTimer() = default;
    virtual std::optional<double> navigate_timed(const std::string& url, int timeout_ms) = 0;
};

// Speed class of a navigation that took `seconds`: under 3 "fast", under 8
// "normal", otherwise "slow".
std::string classify_connection_speed(double seconds);

class AdaptiveTimeouts {
public:
    // Navigation limit of the speed measurement.
    static constexpr int MEASURE_TIMEOUT_MS = 20000;
    // Base of an operation name that has none.
    static constexpr long long UNKNOWN_OPERATION_BASE_MS = 15000;

    // Base timeouts from the Timeouts section (get_int with the defaults
    // page_load 30000, element_wait 15000, button_enable 20000,
    // download_execute 1800000).
    explicit AdaptiveTimeouts(const ConfigManager& config);

    // Navigates to `portal_url`, classifies the time and stores the class;
    // any failure gives "slow" with a warning in the process log.
    std::string detect_connection_speed(NavigationTimer& page, const std::string& portal_url);

    // base (15000 for unknown names) x multiplier of the current class (1.0 if
    // unknown), truncated to whole milliseconds.
    long long get(const std::string& operation) const;

    // "fast", "normal" or "slow"; "normal" at construction.
    std::string connection_speed = "normal";
    std::map<std::string, long long> base_timeouts;
    std::map<std::string, double> speed_multipliers = {{"fast", 0.8}, {"normal", 1.0}, {"slow", 2.0}};
};

}  // namespace kestrovan
