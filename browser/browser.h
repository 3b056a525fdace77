// Browser and BrowserContext: a browser the layer launched (over the debugging
// pipe; closing it ends the browser) or attached to (over a WebSocket; closing
// only disconnects), and its contexts with their pages, new pages, cookies and
// close events. Events (page closed, context closed, new page, dialog) run on
// the caller's thread while it is inside a layer call or calls pump_events().
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/page.h"
#include "browser/types.h"

namespace kestrovan::browser {

class BrowserContext;

class Browser {
public:
    Browser() = default;
    explicit operator bool() const { return core_ != nullptr; }

    // The default context first, then contexts created over the protocol.
    std::vector<BrowserContext> contexts() const;
    BrowserContext new_context();
    std::string version() const;
    bool is_connected() const;
    // Launched: ends the browser. Attached: disconnects and leaves it running.
    void close();
    // Runs the events queued for the caller's thread.
    void pump_events();
    // Sizes of the layer's tables for this browser (see TableSizes).
    TableSizes table_sizes() const;
    SubscriptionId on_disconnected(std::function<void()> handler);
    void unsubscribe(SubscriptionId id);

private:
    friend class BrowserContext;
    friend class Automation;
    explicit Browser(std::shared_ptr<detail::BrowserCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::BrowserCore> core_;
};

class BrowserContext {
public:
    BrowserContext() = default;
    explicit operator bool() const { return state_ != nullptr; }
    bool operator==(const BrowserContext& other) const { return state_ == other.state_; }

    // Open pages (tabs) of the context, in the order they appeared.
    std::vector<Page> pages() const;
    Page new_page();
    Browser browser() const;
    bool is_closed() const;
    // The default context of a launched browser ends the browser; of an attached
    // browser, disconnects. A created context is disposed with its pages.
    void close();
    // Runs `action` and returns the next page that opens in this context.
    Page wait_for_page(const std::function<void()>& action, std::optional<Milliseconds> timeout = std::nullopt);

    // Every cookie of the context, HttpOnly ones included.
    std::vector<Cookie> cookies() const;
    // Records with name and value, plus url or domain (and path), and optionally
    // expires, httpOnly, secure, sameSite.
    void add_cookies(const nlohmann::json& records);
    void add_cookies(const std::vector<Cookie>& cookies);

    void set_default_timeout(Milliseconds timeout);
    void pump_events();
    SubscriptionId on_close(std::function<void(BrowserContext)> handler);
    SubscriptionId on_page(std::function<void(Page)> handler);
    void unsubscribe(SubscriptionId id);

private:
    friend class Browser;
    friend class Page;
    friend class Automation;
    BrowserContext(std::shared_ptr<detail::BrowserCore> core, std::shared_ptr<detail::ContextState> state)
        : core_(std::move(core)), state_(std::move(state)) {}
    std::shared_ptr<detail::BrowserCore> core_;
    std::shared_ptr<detail::ContextState> state_;
};

}  // namespace kestrovan::browser
