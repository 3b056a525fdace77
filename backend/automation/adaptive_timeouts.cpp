/*
 * Scales per-operation timeouts by a measured connection speed. The constructor reads the four
 * base timeouts from configuration, detect_connection_speed times one navigation and stores a
 * speed class, and get combines the stored class with a base. Call detect_connection_speed before
 * get for scaled values; until then the class stays "normal".
 */
#include "backend/automation/adaptive_timeouts.h"

#include <exception>

#include <spdlog/spdlog.h>

#include "backend/automation/config_manager.h"

namespace kestrovan {

std::string classify_connection_speed(double seconds) {
    // Boundaries go to the slower class: exactly 3.0 s is "normal" and exactly 8.0 s is "slow".
    if (seconds < 3.0) return "fast";
    if (seconds < 8.0) return "normal";
    return "slow";
}

AdaptiveTimeouts::AdaptiveTimeouts(const ConfigManager& config) {
    static const std::pair<const char*, long long> defaults[] = {
        {"page_load", 30000}, {"element_wait", 15000}, {"button_enable", 20000}, {"download_execute", 1800000}};
    for (const auto& [name, fallback] : defaults) base_timeouts[name] = config.get_int("Timeouts", name, fallback);
}

std::string AdaptiveTimeouts::detect_connection_speed(NavigationTimer& page, const std::string& portal_url) {
    std::optional<double> seconds;
    try {
        // Both standard and non-standard exceptions are caught, so a throwing timer also ends up
        // as "slow".
        seconds = page.navigate_timed(portal_url, MEASURE_TIMEOUT_MS);
    } catch (const std::exception& e) {
        spdlog::debug("Medicao de velocidade falhou: {}", e.what());
        seconds.reset();
    } catch (...) {
        seconds.reset();
    }
    if (!seconds) {
        spdlog::warn("Falha ao medir velocidade de conexao, usando fallback 'slow'");
        connection_speed = "slow";
    } else {
        connection_speed = classify_connection_speed(*seconds);
    }
    return connection_speed;
}

long long AdaptiveTimeouts::get(const std::string& operation) const {
    const auto base_it = base_timeouts.find(operation);
    const long long base = base_it == base_timeouts.end() ? UNKNOWN_OPERATION_BASE_MS : base_it->second;
    const auto factor_it = speed_multipliers.find(connection_speed);
    const double factor = factor_it == speed_multipliers.end() ? 1.0 : factor_it->second;
    // For example, element_wait on "slow" gives 15000 × 2.0 = 30000, and page_load on "fast" gives
    // 30000 × 0.8 = 24000.
    return static_cast<long long>(static_cast<double>(base) * factor);
}

}  // namespace kestrovan
