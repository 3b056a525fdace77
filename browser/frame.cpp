/*
 * Frame is a handle made of the core, the page state and a frame id. Each property read looks the
 * id up in the page's frame table under the connection's lock, and gives an empty, false or absent
 * result once the frame is gone. Content, load waits and evaluation pass a frame reference to the
 * detail helpers, with a deadline from the core's timeout. The locator methods all start from a
 * root locator with no steps and no description.
 */
#include "browser/frame.h"

#include "browser/detail/frame_ops.h"
#include "browser/detail/scripts.h"
#include "browser/errors.h"
#include "browser/page.h"

namespace kestrovan::browser {

using detail::Json;

Frame::Frame(std::shared_ptr<detail::BrowserCore> core, std::shared_ptr<detail::PageState> page, std::string id)
    : core_(std::move(core)), page_(std::move(page)), id_(std::move(id)) {}

std::string Frame::url() const {
    auto lk = core_->conn().lock();
    auto* f = page_->frame(id_);
    // A frame no longer in the page's table reads as an empty string.
    return f ? f->url : std::string();
}

std::string Frame::name() const {
    auto lk = core_->conn().lock();
    auto* f = page_->frame(id_);
    return f ? f->name : std::string();
}

bool Frame::is_detached() const {
    auto lk = core_->conn().lock();
    // A frame counts as detached when its page is closed or its id is no longer in the page's
    // frames.
    return page_->closed || page_->frame(id_) == nullptr;
}

bool Frame::is_main() const {
    // An empty id is answered without the lock, since it means the main frame.
    if (id_.empty()) return true;
    auto lk = core_->conn().lock();
    // Compared against the page's current main frame id, so a frame can stop being main when that
    // id changes.
    return id_ == page_->main_frame_id;
}

Page Frame::page() const { return Page(core_, page_); }

std::optional<Frame> Frame::parent_frame() const {
    auto lk = core_->conn().lock();
    auto* f = page_->frame(id_);
    if (!f || f->parent_id.empty()) return std::nullopt;
    // The parent is built from the stored id without checking that the parent is still present.
    return Frame(core_, page_, f->parent_id);
}

std::vector<Frame> Frame::child_frames() const {
    auto lk = core_->conn().lock();
    std::vector<Frame> out;
    auto* f = page_->frame(id_);
    if (!f) return out;
    // Scans every frame of the page; children come in the map's iteration order.
    for (const auto& [id, child] : page_->frames) {
        // Compares against the record's own id rather than id_, which is empty for the main frame.
        if (child.parent_id == f->id) out.push_back(Frame(core_, page_, id));
    }
    return out;
}

std::string Frame::content(std::optional<Milliseconds> timeout) const {
    const auto v = detail::call_engine({core_, page_, id_}, detail::scripts::CONTENT, Json::array(),
                                       core_->deadline(timeout));
    // A non-string result gives an empty string rather than an error.
    return v.is_string() ? v.get<std::string>() : std::string();
}

void Frame::wait_for_load_state(LoadState state, std::optional<Milliseconds> timeout) const {
    detail::wait_load_state({core_, page_, id_}, state, core_->deadline(timeout));
}

nlohmann::json Frame::evaluate(std::string_view script, const nlohmann::json& arg,
                               std::optional<Milliseconds> timeout) const {
    return detail::evaluate_main_world({core_, page_, id_}, script, arg, core_->deadline(timeout));
}

// Empty steps and description, so the first _with gives a description without a leading dot.
Locator Frame::_root() const { return Locator(core_, page_, id_, Json::array(), std::string()); }

Locator Frame::locator(std::string_view selector) const { return _root().locator(selector); }
Locator Frame::get_by_role(std::string_view role, std::optional<TextMatch> name, bool include_hidden) const {
    return _root().get_by_role(role, std::move(name), include_hidden);
}
Locator Frame::get_by_label(const TextMatch& text) const { return _root().get_by_label(text); }
Locator Frame::get_by_placeholder(const TextMatch& text) const { return _root().get_by_placeholder(text); }
Locator Frame::get_by_text(const TextMatch& text) const { return _root().get_by_text(text); }
Locator Frame::get_by_alt_text(const TextMatch& text) const { return _root().get_by_alt_text(text); }

}  // namespace kestrovan::browser
