// The Locator's actions: click, double-click, fill, check, scroll and key press,
// each retrying until the element is actionable or the time limit runs out.
#include "browser/detail/frame_ops.h"
#include "browser/detail/input.h"
#include "browser/detail/locator_support.h"
#include "browser/detail/scripts.h"
#include "browser/errors.h"
#include "browser/locator.h"

namespace kestrovan::browser {

using detail::Json;

namespace {

// Only the session id is read under the lock. Mouse and key input always go to the page's main
// session, even for elements inside child frames, which is why click points may need a frame
// offset added.
std::string _main_session(const detail::FrameRef& fr) {
    auto lk = fr.core->conn().lock();
    return fr.page->session_id;
}

// Runs `script` until it answers {value} (returned) or the deadline passes;
// {retry: why} tries again after the action schedule, {strict} and {fail} throw.
Json _until_ready(const detail::FrameRef& fr, const char* script, const Json& args_after_steps, const Json& steps,
                  const std::string& desc, std::string_view action, const detail::Deadline& dl) {
    // Each attempt rebuilds the arguments as [steps, ...args_after_steps], so every engine script
    // gets the locator steps first. Returning nullopt asks retry_until for another attempt after
    // the action schedule's pause, with the latest reason kept in `last`.
    return detail::retry_until(
        *fr.core, dl, detail::RetrySchedule::action, action, desc, "",
        [&](int, std::string& last) -> std::optional<Json> {
            Json args = Json::array({steps});
            for (const auto& a : args_after_steps) args.push_back(a);
            const Json r = detail::call_engine(fr, script, args, dl);
            if (r.contains("strict")) detail::throw_strict(desc, r);
            if (r.contains("fail")) throw BrowserError(desc + ": " + detail::text_field(r, "fail"));
            if (r.contains("retry")) {
                last = detail::text_field(r, "retry");
                return std::nullopt;
            }
            // An answer without a "value" key is handed back whole.
            return r.contains("value") ? r["value"] : r;
        });
}

void _click(const detail::FrameRef& fr, const Json& steps, const std::string& desc, const ClickOptions& options,
            int clicks, const detail::Deadline& dl) {
    // Any count other than 2 is described as clicking in messages, but `clicks` itself still goes
    // to mouse_click unchanged.
    const char* action = clicks == 2 ? "double-clicking" : "clicking";
    detail::retry_until(
        *fr.core, dl, detail::RetrySchedule::action, action, desc, "",
        [&](int attempt, std::string& last) -> std::optional<bool> {
            const Json r =
                detail::call_engine(fr, detail::scripts::CLICK_POINT, Json::array({steps, options.force, attempt}), dl);
            if (r.contains("strict")) detail::throw_strict(desc, r);
            if (r.contains("fail")) throw BrowserError(desc + ": " + detail::text_field(r, "fail"));
            if (r.contains("retry")) {
                last = detail::text_field(r, "retry");
                return std::nullopt;
            }
            double x = r.value("x", 0.0);
            double y = r.value("y", 0.0);
            const bool oopif = r.value("oopif", false);
            // With "oopif" set, the frame's offset is added so the point suits the main session's
            // mouse. Unless forced, a hit check is armed before the click and read after it.
            if (oopif) {
                const auto [ox, oy] = detail::oopif_offset(fr, dl);
                x += ox;
                y += oy;
                if (!options.force) detail::call_engine(fr, detail::scripts::ARM_HIT_CHECK, Json::array({steps}), dl);
            }
            detail::mouse_click(*fr.core, _main_session(fr), x, y, clicks, dl);
            if (oopif && !options.force) {
                // A navigation started by the click answers with a fresh document: reached.
                const auto reached = detail::call_engine(fr, detail::scripts::READ_HIT_CHECK, Json::array(), dl);
                // Only an explicit false counts as a miss. It becomes a retry, so the next attempt
                // looks the element up and computes its point again.
                if (reached.is_boolean() && !reached.get<bool>()) {
                    last = "the click did not reach the element inside its frame";
                    return std::nullopt;
                }
            }
            return true;
        });
}

}  // namespace

void Locator::click(const ClickOptions& options) const {
    // A throw from _click skips the pause, so the pause only follows a click that went through.
    _click({core_, page_, frame_id_}, steps_, desc_, options, 1, core_->deadline(options.timeout));
    core_->pause_after_action();
}

void Locator::dblclick(const ClickOptions& options) const {
    _click({core_, page_, frame_id_}, steps_, desc_, options, 2, core_->deadline(options.timeout));
    core_->pause_after_action();
}

void Locator::fill(std::string_view value, const FillOptions& options) const {
    const auto dl = core_->deadline(options.timeout);
    const detail::FrameRef fr{core_, page_, frame_id_};
    const auto r = _until_ready(fr, detail::scripts::FILL, Json::array({std::string(value), options.force}), steps_,
                                desc_, "filling", dl);
    const auto answer = r.is_string() ? r.get<std::string>() : std::string();
    // substr(7) drops the six characters of "Error:" plus the space after them, so "Error: x" is
    // reported as "desc: x".
    if (answer.rfind("Error:", 0) == 0) throw BrowserError(desc_ + ": " + answer.substr(7));
    // The engine leaves this part to real input. An empty value is cleared by sending Delete, and
    // any other value is inserted as text through the main session.
    if (answer == "needsinput") {
        if (value.empty()) {
            detail::press_key(*core_, _main_session(fr), "Delete", dl);
        } else {
            detail::insert_text(*core_, _main_session(fr), value, dl);
        }
    } else if (answer != "done") {
        throw BrowserError(desc_ + ": unexpected answer of the selector engine: " + r.dump());
    }
    core_->pause_after_action();
}

void Locator::check(std::optional<Milliseconds> timeout) const {
    const auto dl = core_->deadline(timeout);
    // The time left is never below 1 ms, so the second is_checked still gets a valid timeout once
    // the click has used up the deadline.
    auto left = [&] {
        const auto ms = std::chrono::duration_cast<Milliseconds>(dl.at - detail::Clock::now());
        return ms.count() > 0 ? ms : Milliseconds(1);
    };
    // An already checked element returns at once, with no click and no pause.
    if (is_checked(left())) return;
    // The click shares the same deadline as both state reads.
    _click({core_, page_, frame_id_}, steps_, desc_, ClickOptions{}, 1, dl);
    if (!is_checked(left())) throw BrowserError(desc_ + ": clicking the checkbox did not change its state");
    core_->pause_after_action();
}

void Locator::scroll_into_view(std::optional<Milliseconds> timeout) const {
    const auto dl = core_->deadline(timeout);
    // Unlike the other actions, scrolling ends without pause_after_action.
    _until_ready({core_, page_, frame_id_}, detail::scripts::SCROLL, Json::array(), steps_, desc_,
                 "scrolling into view", dl);
}

void Locator::press(std::string_view key, std::optional<Milliseconds> timeout) const {
    const auto dl = core_->deadline(timeout);
    const detail::FrameRef fr{core_, page_, frame_id_};
    // Focusing must succeed first, because the key is then sent to the page as a whole and lands
    // on whatever has focus.
    _until_ready(fr, detail::scripts::FOCUS, Json::array(), steps_, desc_, "focusing", dl);
    detail::press_key(*core_, _main_session(fr), key, dl);
    core_->pause_after_action();
}

}  // namespace kestrovan::browser
