// Value types shared by the public classes of the browser layer: options of
// launches, navigations and actions, text matchers for locators, load and
// element states, dialog policies, cookies and the optional logger callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrovan::browser {

using Milliseconds = std::chrono::milliseconds;

// Time limit of actions and navigations given no limit of their own.
inline constexpr Milliseconds DEFAULT_TIMEOUT{30000};

// Process-log callback: a level ("DEBUG", "INFO", "WARNING", "ERROR") and a
// message. Always called on the thread that is inside a layer call or pumps
// events, never on the layer's reader thread.
using Logger = std::function<void(std::string_view level, std::string_view message)>;

// Subscription handle returned by the on_... operations; pass it to unsubscribe.
using SubscriptionId = std::uint64_t;

enum class LoadState { commit, domcontentloaded, load, networkidle };
enum class ElementState { visible, hidden, attached, detached };

// "commit", "domcontentloaded", "load", "networkidle"; throws BrowserError otherwise.
LoadState parse_load_state(std::string_view name);
std::string_view to_string(LoadState state);
// "visible", "hidden", "attached", "detached"; throws BrowserError otherwise.
ElementState parse_element_state(std::string_view name);
std::string_view to_string(ElementState state);

// How a locator compares a text (label, placeholder, visible text, alt text,
// accessible name): by default a case-insensitive substring of the
// whitespace-normalised text; `exact` asks for case-sensitive equality; a
// pattern is a JavaScript regular expression searched anywhere in the text.
struct TextMatch {
    std::string text;
    bool exact = false;
    bool is_regex = false;
    std::string flags;

    TextMatch() = default;
    TextMatch(std::string value, bool exact_match = false)  // NOLINT: implicit on purpose
        : text(std::move(value)), exact(exact_match) {}
    TextMatch(const char* value) : text(value) {}  // NOLINT: implicit on purpose
    static TextMatch pattern(std::string source, std::string regex_flags = "i") {
        TextMatch m;
        m.text = std::move(source);
        m.is_regex = true;
        m.flags = std::move(regex_flags);
        return m;
    }
    nlohmann::json to_json() const;
    std::string describe() const;
};

struct LaunchOptions {
    // Browser executable; when empty the channel decides.
    std::filesystem::path executable_path;
    // "chrome", "msedge" or empty (the layer's own Chromium build).
    std::string channel;
    // Profile folder of the persistent context; empty means a temporary folder
    // removed when the context closes.
    std::filesystem::path user_data_dir;
    // Extra switches, appended after the defaults in this order, repeats kept.
    std::vector<std::string> args;
    // Default switches to leave out, compared by exact text.
    std::vector<std::string> ignore_default_args;
    bool headless = true;
    bool accept_downloads = true;
    // Pause after every action and navigation (the program's slow-motion delay).
    Milliseconds slow_mo{0};
    // Time limit of the launch itself.
    Milliseconds timeout{DEFAULT_TIMEOUT};
    Logger logger;
    // A download that receives no bytes for this long fails (and is cancelled).
    Milliseconds download_stall_timeout{60000};
    // A write to the debugging pipe that the browser does not take within this
    // time ends the connection (a stopped or hung browser never blocks us).
    Milliseconds write_timeout{10000};
    // Remove `user_data_dir` when the browser closes (a throw-away profile the
    // caller made itself). An empty `user_data_dir` is always removed.
    bool remove_user_data_dir = false;
    // Wait this long for the browser to end after Browser.close (cookies and
    // profile written) before killing it.
    Milliseconds close_timeout{10000};
};

struct ConnectOptions {
    Milliseconds timeout{DEFAULT_TIMEOUT};
    // Route downloads through the layer (a temporary folder of our own). The
    // browser's own download setting is restored when we disconnect.
    bool accept_downloads = true;
    Milliseconds slow_mo{0};
    Logger logger;
    // A download that receives no bytes for this long fails (and is cancelled).
    Milliseconds download_stall_timeout{60000};
};

// Sizes of the layer's tables for one browser, for checks that a long run
// leaves nothing behind: pages and sessions known, downloads tracked, waits
// registered, calls awaiting an answer and events not yet dispatched.
struct TableSizes {
    std::size_t pages = 0;
    std::size_t sessions = 0;
    std::size_t downloads = 0;
    std::size_t waits = 0;
    std::size_t pending_calls = 0;
    std::size_t queued_events = 0;
    bool operator==(const TableSizes&) const = default;
};

struct GotoOptions {
    std::optional<Milliseconds> timeout;
    LoadState wait_until = LoadState::load;
};

struct ClickOptions {
    std::optional<Milliseconds> timeout;
    // Skip the actionability checks (visible, enabled, stable, receives the hit).
    bool force = false;
};

struct FillOptions {
    std::optional<Milliseconds> timeout;
    // Skip the visible/enabled/editable checks.
    bool force = false;
};

// What the layer answers to a JavaScript dialog (alert, confirm, prompt,
// beforeunload) of a page. Applied at once by the layer itself, so a dialog never
// blocks the page.
struct DialogPolicy {
    bool accept = true;
    std::string prompt_text;
};

struct DialogInfo {
    std::string type;  // "alert", "confirm", "prompt", "beforeunload"
    std::string message;
    std::string default_prompt;
    bool accepted = true;
};

struct Cookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path = "/";
    double expires = -1;  // seconds since the epoch; -1 for a session cookie
    bool http_only = false;
    bool secure = false;
    std::string same_site;  // "Strict", "Lax", "None" or empty

    // Record with the keys name, value, domain, path, expires, httpOnly, secure, sameSite.
    nlohmann::json to_json() const;
};

struct Response {
    int status = 0;
    std::string url;
};

}  // namespace kestrovan::browser
