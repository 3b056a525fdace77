// Page: one tab of a browser context. Navigation and load states, the page's
// address and HTML, locators on its main frame, script evaluation in its main
// world, keyboard presses, dialogs (answered by a per-page policy), popups and
// downloads started by an action, full-page screenshots, bring-to-front and close.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/download.h"
#include "browser/frame.h"
#include "browser/locator.h"
#include "browser/types.h"

namespace kestrovan::browser {

class BrowserContext;

class Page {
public:
    Page() = default;
    explicit operator bool() const { return state_ != nullptr; }
    bool operator==(const Page& other) const { return state_ == other.state_; }

    std::string url() const;
    bool is_closed() const;
    // Whole HTML of the main document.
    std::string content(std::optional<Milliseconds> timeout = std::nullopt) const;
    std::string title(std::optional<Milliseconds> timeout = std::nullopt) const;

    // Navigates the main frame and waits for `wait_until`. Errors: "net::ERR_..."
    // texts, "Timeout {ms}ms exceeded", "is interrupted by another navigation".
    // Returns the main document's response when there was one (absent for a
    // download, a same-document navigation or about:blank).
    std::optional<Response> goto_url(const std::string& url, const GotoOptions& options = {});
    std::optional<Response> reload(const GotoOptions& options = {});
    void wait_for_load_state(LoadState state = LoadState::load,
                             std::optional<Milliseconds> timeout = std::nullopt) const;
    // Waits `ms`, running queued events meanwhile.
    void wait_for_timeout(Milliseconds ms) const;

    Locator locator(std::string_view selector) const;
    Locator get_by_role(std::string_view role, std::optional<TextMatch> name = std::nullopt,
                        bool include_hidden = false) const;
    Locator get_by_label(const TextMatch& text) const;
    Locator get_by_placeholder(const TextMatch& text) const;
    Locator get_by_text(const TextMatch& text) const;
    Locator get_by_alt_text(const TextMatch& text) const;

    // Runs JavaScript in the main frame's main world (see Frame::evaluate).
    nlohmann::json evaluate(std::string_view script, const nlohmann::json& arg = nullptr,
                            std::optional<Milliseconds> timeout = std::nullopt) const;

    Frame main_frame() const;
    std::vector<Frame> frames() const;
    // The first inline frame of the main document, if any.
    std::optional<Frame> first_child_frame() const;

    // Presses a key on the focused element: a key name ("Escape", "Enter", "Tab",
    // "ArrowDown", "a", ...) optionally with modifiers ("Control+a", "Shift+Tab").
    void press(std::string_view key, std::optional<Milliseconds> timeout = std::nullopt);

    void bring_to_front();
    void close();
    BrowserContext context() const;

    // Runs `action` and returns the page it opened (a tab whose opener is this page).
    Page wait_for_popup(const std::function<void()>& action, std::optional<Milliseconds> timeout = std::nullopt);
    // Runs `action` and returns the download it started from this page (or from a
    // tab it opened). `keep_waiting`, when given, is asked at least every 200 ms
    // while no download has begun (on the caller's thread, without the layer's
    // lock); false ends the wait at once with a BrowserError whose text begins
    // with "Download wait abandoned".
    Download expect_download(const std::function<void()>& action,
                             std::optional<Milliseconds> timeout = std::nullopt,
                             const std::function<bool()>& keep_waiting = {});

    // PNG of the whole scrollable page (or of the viewport) written to `path`.
    void screenshot(const std::filesystem::path& path, bool full_page = true,
                    std::optional<Milliseconds> timeout = std::nullopt);

    // How this page's dialogs are answered (default: accept). Applied by the
    // layer as soon as a dialog opens; on_dialog handlers are told afterwards.
    void set_dialog_policy(const DialogPolicy& policy);
    SubscriptionId on_dialog(std::function<void(const DialogInfo&)> handler);
    SubscriptionId on_close(std::function<void(Page)> handler);
    void unsubscribe(SubscriptionId id);

private:
    friend class BrowserContext;
    friend class Frame;
    friend class Locator;
    friend struct PageAccess;
    Page(std::shared_ptr<detail::BrowserCore> core, std::shared_ptr<detail::PageState> state)
        : core_(std::move(core)), state_(std::move(state)) {}

    std::shared_ptr<detail::BrowserCore> core_;
    std::shared_ptr<detail::PageState> state_;
};

}  // namespace kestrovan::browser
