/*
 * Locator is an immutable chain of JSON steps in one frame. Each factory copies the steps, appends
 * one step and extends the description, so building a locator runs nothing in the page. Queries
 * send the whole steps array to an engine script in the locator's frame. count and is_visible ask
 * once; the element reads and waits poll through retry_until until their deadline. In each reply,
 * "strict" raises a strict mode error and "none" means poll again. evaluate finds the element,
 * then resolves it again in the page's main world before calling the function.
 */
#include "browser/locator.h"

#include "browser/detail/frame_ops.h"
#include "browser/detail/locator_support.h"
#include "browser/detail/scripts.h"
#include "browser/errors.h"
#include "browser/frame.h"

namespace kestrovan::browser {

using detail::Json;

namespace {

// Builds the readable form used in errors, adding the name and include_hidden only when given.
std::string _role_desc(std::string_view role, const std::optional<TextMatch>& name, bool include_hidden) {
    std::string d = "get_by_role(" + detail::quoted(role);
    if (name) d += ", name=" + name->describe();
    if (include_hidden) d += ", include_hidden=true";
    return d + ")";
}

}  // namespace

Locator::Locator(std::shared_ptr<detail::BrowserCore> core, std::shared_ptr<detail::PageState> page,
                 std::string frame_id, nlohmann::json steps, std::string desc)
    : core_(std::move(core)),
      page_(std::move(page)),
      frame_id_(std::move(frame_id)),
      steps_(std::move(steps)),
      desc_(std::move(desc)) {}

// The steps are copied so the receiver is left unchanged. Descriptions are joined with ".", except
// when the current one is empty.
Locator Locator::_with(nlohmann::json step, std::string desc_suffix) const {
    auto steps = steps_;
    steps.push_back(std::move(step));
    return Locator(core_, page_, frame_id_, std::move(steps), desc_.empty() ? desc_suffix : desc_ + "." + desc_suffix);
}

Locator Locator::locator(std::string_view selector) const {
    return _with(detail::selector_step(selector), "locator(" + detail::quoted(selector) + ")");
}

Locator Locator::get_by_role(std::string_view role, std::optional<TextMatch> name, bool include_hidden) const {
    // An absent name is sent as JSON null.
    Json step = {{"engine", "role"},
                 {"body", std::string(role)},
                 {"name", name ? name->to_json() : Json()},
                 {"include_hidden", include_hidden}};
    return _with(std::move(step), _role_desc(role, name, include_hidden));
}

Locator Locator::get_by_label(const TextMatch& text) const {
    return _with({{"engine", "label"}, {"matcher", text.to_json()}}, "get_by_label(" + text.describe() + ")");
}

Locator Locator::get_by_placeholder(const TextMatch& text) const {
    return _with({{"engine", "placeholder"}, {"matcher", text.to_json()}},
                 "get_by_placeholder(" + text.describe() + ")");
}

Locator Locator::get_by_text(const TextMatch& text) const {
    return _with({{"engine", "text"}, {"matcher", text.to_json()}}, "get_by_text(" + text.describe() + ")");
}

Locator Locator::get_by_alt_text(const TextMatch& text) const {
    return _with({{"engine", "alt"}, {"matcher", text.to_json()}}, "get_by_alt_text(" + text.describe() + ")");
}

Locator Locator::nth(int index) const {
    // 0 is described as first() and -1 as last(); the step is {"nth": index} in every case.
    std::string d = index == 0 ? "first()" : index == -1 ? "last()" : "nth(" + std::to_string(index) + ")";
    return _with({{"nth", index}}, std::move(d));
}

Frame Locator::frame() const { return Frame(core_, page_, frame_id_); }

int Locator::count() const {
    // One call with the default deadline and no retry.
    const auto dl = core_->deadline(std::nullopt);
    const auto v = detail::call_engine({core_, page_, frame_id_}, detail::scripts::COUNT, Json::array({steps_}), dl);
    // A non-number reply counts as 0.
    return v.is_number() ? v.get<int>() : 0;
}

std::vector<Locator> Locator::all() const {
    std::vector<Locator> out;
    // The count is taken once, and each entry is nth(i), so it finds its element again when used:
    // if elements change afterwards, the entries shift or match nothing.
    const int n = count();
    for (int i = 0; i < n; ++i) out.push_back(nth(i));
    return out;
}

bool Locator::is_visible() const {
    const auto dl = core_->deadline(std::nullopt);
    const auto r = detail::call_engine({core_, page_, frame_id_}, detail::scripts::READ,
                                       Json::array({steps_, "visible", nullptr}), dl);
    if (r.contains("strict")) detail::throw_strict(desc_, r);
    return r.value("value", false);
}

namespace {

// Reads one element, waiting (polling) until it exists.
Json _read(const detail::FrameRef& fr, const Json& steps, const std::string& desc, std::string_view mode,
           const Json& extra, const detail::Deadline& dl, std::string_view action) {
    // The callback returns nothing to poll again and a value to finish.
    return detail::retry_until(
        *fr.core, dl, detail::RetrySchedule::poll, action, desc, "waiting for the element to appear",
        [&](int, std::string&) -> std::optional<Json> {
            const Json r = detail::call_engine(fr, detail::scripts::READ, Json::array({steps, mode, extra}), dl);
            if (r.contains("strict")) detail::throw_strict(desc, r);
            // No match means polling goes on; a match without a value gives JSON null.
            if (r.contains("none")) return std::nullopt;
            return r.contains("value") ? r["value"] : Json();
        });
}

}  // namespace

bool Locator::is_enabled(std::optional<Milliseconds> timeout) const {
    const auto v = _read({core_, page_, frame_id_}, steps_, desc_, "enabled", nullptr, core_->deadline(timeout),
                         "checking enabled state of");
    // A non-boolean value reads as not enabled.
    return v.is_boolean() && v.get<bool>();
}

bool Locator::is_checked(std::optional<Milliseconds> timeout) const {
    const auto v = _read({core_, page_, frame_id_}, steps_, desc_, "checked", nullptr, core_->deadline(timeout),
                         "checking checked state of");
    // A non-boolean throws at once rather than polling.
    if (!v.is_boolean()) throw BrowserError(desc_ + ": not a checkbox or radio button");
    return v.get<bool>();
}

std::string Locator::text_content(std::optional<Milliseconds> timeout) const {
    const auto v = _read({core_, page_, frame_id_}, steps_, desc_, "text", nullptr, core_->deadline(timeout),
                         "reading text of");
    return v.is_string() ? v.get<std::string>() : std::string();
}

std::string Locator::inner_text(std::optional<Milliseconds> timeout) const {
    const auto v = _read({core_, page_, frame_id_}, steps_, desc_, "innerText", nullptr, core_->deadline(timeout),
                         "reading inner text of");
    return v.is_string() ? v.get<std::string>() : std::string();
}

std::optional<std::string> Locator::get_attribute(std::string_view name, std::optional<Milliseconds> timeout) const {
    const auto v = _read({core_, page_, frame_id_}, steps_, desc_, "attribute", std::string(name),
                         core_->deadline(timeout), "reading attribute of");
    // A missing attribute comes back as a non-string and gives no result.
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

void Locator::wait_for(ElementState state, std::optional<Milliseconds> timeout) const {
    const auto dl = core_->deadline(timeout);
    const detail::FrameRef fr{core_, page_, frame_id_};
    detail::retry_until(
        *core_, dl, detail::RetrySchedule::poll, "waiting for", desc_ + " to be " + std::string(to_string(state)), "",
        [&](int, std::string& last) -> std::optional<bool> {
            const Json r = detail::call_engine(fr, detail::scripts::READ, Json::array({steps_, "state", nullptr}), dl);
            if (r.contains("strict")) detail::throw_strict(desc_, r);
            const auto& v = detail::field(r, "value");
            // Missing fields count as false, so a reply without a value satisfies hidden and
            // detached.
            const bool attached = v.value("attached", false);
            const bool visible = v.value("visible", false);
            bool done = false;
            switch (state) {
                case ElementState::visible: done = visible; break;
                case ElementState::hidden: done = !visible; break;
                case ElementState::attached: done = attached; break;
                case ElementState::detached: done = !attached; break;
            }
            if (done) return true;
            // Records the state seen on this attempt in `last`.
            last = attached ? (visible ? "element is visible" : "element is not visible") : "no element matches";
            return std::nullopt;
        });
}

void Locator::wait_for_enabled(std::optional<Milliseconds> timeout) const {
    const auto dl = core_->deadline(timeout);
    const detail::FrameRef fr{core_, page_, frame_id_};
    detail::retry_until(*core_, dl, detail::RetrySchedule::poll, "waiting for", desc_ + " to be enabled",
                        "element is not enabled", [&](int, std::string&) -> std::optional<bool> {
                            const Json r = detail::call_engine(fr, detail::scripts::READ,
                                                               Json::array({steps_, "enabled", nullptr}), dl);
                            if (r.contains("strict")) detail::throw_strict(desc_, r);
                            // A missing value is taken as not enabled and polled again.
                            if (r.value("value", false)) return true;
                            return std::nullopt;
                        });
}

nlohmann::json Locator::evaluate(std::string_view function, const nlohmann::json& arg,
                                 std::optional<Milliseconds> timeout) const {
    const auto dl = core_->deadline(timeout);
    const detail::FrameRef fr{core_, page_, frame_id_};
    auto& conn = core_->conn();
    return detail::retry_until(
        *core_, dl, detail::RetrySchedule::poll, "evaluating on", desc_, "waiting for the element to appear",
        [&](int, std::string&) -> std::optional<Json> {
        auto remote = detail::call_engine_remote(fr, detail::scripts::RESOLVE, Json::array({steps_}), dl);
        const auto& obj = remote.object;
        // RESOLVE answers with a number when no single element matches: 0 polls again, and any
        // other count raises a strict mode error listing the matches.
        if (obj.value("type", std::string()) == "number") {
            const int n = obj.value("value", 0);
            if (n == 0) return std::nullopt;
            const auto items =
                detail::call_engine(fr, detail::scripts::DESCRIBE_ALL, Json::array({steps_}), dl);
            detail::throw_strict(desc_, Json{{"strict", n}, {"items", items}});
        }
        const auto element = obj.value("objectId", std::string());
        // The element is found in the layer's isolated world; the function runs in
        // the page's own world, where the page's globals are.
        const auto node = conn.call(remote.session, "DOM.describeNode", {{"objectId", element}}, dl);
        // The isolated-world object is released once its backend node id is known, since only that
        // id is used from here on.
        detail::release_object(fr, remote.session, element);
        int main_ctx = 0;
        {
            auto lk = conn.lock();
            // Waits under the lock until the frame has a main-world context, the page closes, the
            // frame goes away or the deadline comes.
            conn.wait_locked(
                lk,
                [&] {
                    auto* f = page_->frame(frame_id_);
                    main_ctx = f ? f->main_ctx : 0;
                    return page_->closed || !f || main_ctx != 0;
                },
                dl.at);
        }
        // With no main-world context there is nothing to resolve into, so the whole lookup is
        // retried.
        if (main_ctx == 0) return std::nullopt;
        Json resolved;
        try {
            resolved = conn.call(remote.session, "DOM.resolveNode",
                                 {{"backendNodeId", node["node"].value("backendNodeId", 0)},
                                  {"executionContextId", main_ctx}},
                                 dl);
        } catch (const TimeoutError&) {
            // A timeout is rethrown so it isn't turned into another poll.
            throw;
        } catch (const BrowserError& e) {
            // A lost context or a node that has gone away means the page changed between the
            // steps, so the element is looked up again.
            if (detail::is_context_lost(e.what()) ||
                std::string_view(e.what()).find("No node with given id") != std::string_view::npos) {
                return std::nullopt;
            }
            throw;
        }
        const auto main_obj = resolved["object"].value("objectId", std::string());
        // The function gets the element as `this` and first argument and `arg` as the second. Its
        // result is returned by value, with promises awaited.
        auto reply = conn.call(remote.session, "Runtime.callFunctionOn",
                               {{"functionDeclaration", function},
                                {"objectId", main_obj},
                                {"arguments", Json::array({Json{{"objectId", main_obj}}, Json{{"value", arg}}})},
                                {"returnByValue", true},
                                {"awaitPromise", true},
                                {"userGesture", true}},
                               dl);
        detail::release_object(fr, remote.session, main_obj);
        // An exception thrown by the function ends the wait with a BrowserError; it is not
        // retried.
        if (reply.contains("exceptionDetails")) {
            throw BrowserError(detail::exception_text(reply["exceptionDetails"]));
        }
        const auto& result = reply["result"];
        // A result without a value, such as undefined, gives JSON null.
        auto v = result.find("value");
        return v == result.end() ? Json() : *v;
        });
}

}  // namespace kestrovan::browser
