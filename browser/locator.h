// Locator: a way to find elements in a frame (CSS, XPath, role, label,
// placeholder, text, alt text, chained and narrowed with first/nth/last), and the
// reads and actions on what it finds. Nothing is looked up until an operation
// runs; every operation looks the elements up again. Single-element operations
// fail with "strict mode violation" when several elements match. Actions wait
// (up to their time limit) for the element to be there and actionable.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/types.h"

namespace kestrovan::browser {

namespace detail {
class BrowserCore;
struct PageState;
struct ContextState;
}  // namespace detail

class Frame;

class Locator {
public:
    Locator() = default;

    // A selector inside every element this locator matches: CSS (the engine's
    // dialect with :has-text(), :text(), :text-matches()), or XPath when it starts
    // with "xpath=", "//", ".." or "(". A "css=" prefix forces CSS.
    Locator locator(std::string_view selector) const;
    Locator get_by_role(std::string_view role, std::optional<TextMatch> name = std::nullopt,
                        bool include_hidden = false) const;
    Locator get_by_label(const TextMatch& text) const;
    Locator get_by_placeholder(const TextMatch& text) const;
    Locator get_by_text(const TextMatch& text) const;
    Locator get_by_alt_text(const TextMatch& text) const;
    Locator first() const { return nth(0); }
    Locator last() const { return nth(-1); }
    Locator nth(int index) const;

    // Number of matching elements now (never waits for elements, never strict).
    int count() const;
    // One locator per element matching now (nth(0) ... nth(count-1)).
    std::vector<Locator> all() const;

    // Visible now; false when nothing matches. Answers at once, never waits.
    bool is_visible() const;
    bool is_hidden() const { return !is_visible(); }
    // Enabled (waits for the element to exist).
    bool is_enabled(std::optional<Milliseconds> timeout = std::nullopt) const;
    // Checked state of a checkbox or radio button (waits for the element).
    bool is_checked(std::optional<Milliseconds> timeout = std::nullopt) const;
    // Waits until the element is in `state`.
    void wait_for(ElementState state = ElementState::visible, std::optional<Milliseconds> timeout = std::nullopt) const;
    // Waits until the element exists and is enabled.
    void wait_for_enabled(std::optional<Milliseconds> timeout = std::nullopt) const;

    std::string text_content(std::optional<Milliseconds> timeout = std::nullopt) const;
    std::string inner_text(std::optional<Milliseconds> timeout = std::nullopt) const;
    std::optional<std::string> get_attribute(std::string_view name,
                                             std::optional<Milliseconds> timeout = std::nullopt) const;
    // Runs `function` (JavaScript function text) in the page's main world with the
    // element as first argument and `arg` (JSON) as second; returns its JSON value.
    nlohmann::json evaluate(std::string_view function, const nlohmann::json& arg = nullptr,
                            std::optional<Milliseconds> timeout = std::nullopt) const;

    void click(const ClickOptions& options = {}) const;
    void dblclick(const ClickOptions& options = {}) const;
    // Replaces the element's value (input, textarea, contenteditable).
    void fill(std::string_view value, const FillOptions& options = {}) const;
    // Checks a checkbox or radio button (clicks only when unchecked).
    void check(std::optional<Milliseconds> timeout = std::nullopt) const;
    void scroll_into_view(std::optional<Milliseconds> timeout = std::nullopt) const;
    // Focuses the element and presses a key (see Page::press).
    void press(std::string_view key, std::optional<Milliseconds> timeout = std::nullopt) const;

    Frame frame() const;
    // Text naming this locator in error messages, e.g. locator("#a").first().
    const std::string& description() const { return desc_; }

private:
    friend class Frame;
    friend struct LocatorAccess;
    Locator(std::shared_ptr<detail::BrowserCore> core, std::shared_ptr<detail::PageState> page, std::string frame_id,
            nlohmann::json steps, std::string desc);
    Locator _with(nlohmann::json step, std::string desc_suffix) const;

    std::shared_ptr<detail::BrowserCore> core_;
    std::shared_ptr<detail::PageState> page_;
    std::string frame_id_;  // empty: the page's main frame
    nlohmann::json steps_ = nlohmann::json::array();
    std::string desc_;
};

}  // namespace kestrovan::browser
