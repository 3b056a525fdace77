/*
 * Starts or attaches browsers through BrowserCore and keeps only weak references to them, so the
 * returned Browser and BrowserContext handles are what keep each core alive. pump_events and stop
 * reach only the cores still alive and skip the others.
 */
#include "browser/automation.h"

#include "browser/detail/core.h"
#include "browser/errors.h"

namespace kestrovan::browser {

Automation::~Automation() { stop(); }

BrowserContext Automation::launch_persistent_context(const LaunchOptions& options) {
    auto core = detail::BrowserCore::launch(options);
    cores_.push_back(core);
    // context_locked expects the connection mutex to be held, so the lock is taken before the
    // default context is looked up.
    auto lk = core->conn().lock();
    return BrowserContext(core, core->context_locked(core->default_context_id));
}

Browser Automation::connect_over_cdp(const std::string& endpoint, const ConnectOptions& options) {
    auto core = detail::BrowserCore::connect(endpoint, options);
    cores_.push_back(core);
    return Browser(core);
}

void Automation::pump_events() {
    for (auto& weak : cores_) {
        if (auto core = weak.lock()) core->conn().dispatch_events();
    }
}

void Automation::stop() {
    for (auto& weak : cores_) {
        if (auto core = weak.lock()) core->close();
    }
    cores_.clear();
}

}  // namespace kestrovan::browser
