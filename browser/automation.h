// Automation: the browser layer's entry point. It launches a persistent
// context on a profile folder or attaches to a running browser over the Chrome
// DevTools Protocol, and owns what it started: stop() (or the destructor)
// closes every browser it launched and every connection it opened.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "browser/types.h"

namespace kestrovan::browser {

class Automation {
public:
    Automation() = default;
    ~Automation();
    Automation(const Automation&) = delete;
    Automation& operator=(const Automation&) = delete;

    // Starts a browser on `options.user_data_dir` and returns its default context.
    BrowserContext launch_persistent_context(const LaunchOptions& options);
    // Attaches to "http://host:port" (asks /json/version) or a "ws://" address.
    Browser connect_over_cdp(const std::string& endpoint, const ConnectOptions& options = {});
    // Runs the events queued for the caller's thread, of every browser.
    void pump_events();
    void stop();

private:
    std::vector<std::weak_ptr<detail::BrowserCore>> cores_;
};

}  // namespace kestrovan::browser
