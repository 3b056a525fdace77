/*
 * Shared state of the simulated site, behind two mutexes. mutex_ guards the case book and the stop
 * flag, whose condition variable lets handler pauses end early on stop. expiry_mutex_ guards the
 * session-expiry countdown. cases() returns a shared_ptr copy, so a request keeps its book even if
 * set_cases replaces it meanwhile.
 */
#include "portal_sim/site.h"

#include <chrono>
#include <stdexcept>

#include "portal_sim/embedded_files.h"
#include "portal_sim/template_engine.h"

namespace kestrovan::portal_sim {

std::shared_ptr<const CaseBook> Site::cases() const {
    std::lock_guard lock(mutex_);
    return book_;
}

void Site::set_cases(std::shared_ptr<const CaseBook> book) {
    std::lock_guard lock(mutex_);
    book_ = std::move(book);
}

bool Site::pause(int ms) {
    if (ms <= 0) return true;
    std::unique_lock lock(mutex_);
    // wait_for with a predicate returns the predicate's value, so this is true after a full wait
    // and false once a stop has begun.
    return !stop_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void Site::begin_stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_cv_.notify_all();
}

void Site::reset_stop() {
    std::lock_guard lock(mutex_);
    stopping_ = false;
}

// expiry_left_ of -1 means no countdown. The first counted request naming a case with
// session_expires_after_requests N ≥ 0 arms it. With N = 2, the arming request and the next one
// pass, and the third finds 0, clears the sessions once and expires. With N = 0, the arming
// request itself expires. After that, every call returns true until lift_session_expiry.
bool Site::session_expired_at_request(const Case* named) {
    std::lock_guard lock(expiry_mutex_);
    if (expired_) return true;
    if (expiry_left_ < 0 && named != nullptr && named->scenario.session_expires_after_requests >= 0) {
        expiry_left_ = named->scenario.session_expires_after_requests;
    }
    if (expiry_left_ < 0) return false;
    if (expiry_left_ == 0) {
        expired_ = true;
        expiry_left_ = -1;
        sessions.clear();
        return true;
    }
    --expiry_left_;
    return false;
}

void Site::lift_session_expiry() {
    std::lock_guard lock(expiry_mutex_);
    expired_ = false;
    expiry_left_ = -1;
}

std::string Site::render(const std::string& name, const nlohmann::json& context) const {
    const auto text = embedded_file(name);
    if (!text) throw std::runtime_error("page template not found: " + name);
    // Both the main template and its partials come from the embedded files; only a missing main
    // template throws here.
    return render_template(*text, context, [](std::string_view partial) { return embedded_file(partial); }, name);
}

}  // namespace kestrovan::portal_sim
