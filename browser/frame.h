// Frame: one document of a page (the main frame or an inline frame, including
// out-of-process ones): its address, contents, locators, load states and script
// evaluation in its main world.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/locator.h"
#include "browser/types.h"

namespace kestrovan::browser {

class Page;

class Frame {
public:
    Frame() = default;
    explicit operator bool() const { return page_ != nullptr; }

    std::string url() const;
    std::string name() const;
    bool is_detached() const;
    bool is_main() const;
    Page page() const;
    std::optional<Frame> parent_frame() const;
    std::vector<Frame> child_frames() const;

    // Whole HTML of the document (doctype included).
    std::string content(std::optional<Milliseconds> timeout = std::nullopt) const;
    void wait_for_load_state(LoadState state = LoadState::load,
                             std::optional<Milliseconds> timeout = std::nullopt) const;
    // Runs JavaScript in the frame's main world: an expression, or a function
    // (text starting with "function", "async", "(" or "x =>") called with `arg`.
    nlohmann::json evaluate(std::string_view script, const nlohmann::json& arg = nullptr,
                            std::optional<Milliseconds> timeout = std::nullopt) const;

    Locator locator(std::string_view selector) const;
    Locator get_by_role(std::string_view role, std::optional<TextMatch> name = std::nullopt,
                        bool include_hidden = false) const;
    Locator get_by_label(const TextMatch& text) const;
    Locator get_by_placeholder(const TextMatch& text) const;
    Locator get_by_text(const TextMatch& text) const;
    Locator get_by_alt_text(const TextMatch& text) const;

    bool operator==(const Frame& other) const { return page_ == other.page_ && id_ == other.id_; }

private:
    friend class Page;
    friend class Locator;
    friend struct FrameAccess;
    Frame(std::shared_ptr<detail::BrowserCore> core, std::shared_ptr<detail::PageState> page, std::string id);
    Locator _root() const;

    std::shared_ptr<detail::BrowserCore> core_;
    std::shared_ptr<detail::PageState> page_;
    std::string id_;  // empty: the main frame, whatever its id
};

}  // namespace kestrovan::browser
