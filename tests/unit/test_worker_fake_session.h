// A scripted browser session for driving AutomationWorker through its seam
// without a browser: readiness, session state and each module attempt's
// result are set by the test; every call is recorded. A shared script lets the
// test change and read it while the worker thread runs.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/automation/events.h"
#include "backend/automation/portal_session.h"

namespace kestrovan::test {

struct SessionScript {
    std::mutex mutex;
    bool ready = true;
    bool logged_in = true;
    // Results of successive attempts per module key; an empty list means success.
    std::map<std::string, std::deque<bool>> results;
    // Runs inside each module attempt (on the worker thread) before its result.
    std::function<void(const ModuleWork&)> on_module;
    // Makes start_layer() fail (a browser layer that cannot start).
    bool start_throws = false;
    // Makes LOGIN fail with an exception before anything is sent.
    bool login_throws = false;
    // Runs at the end of each LOGIN (on the worker thread).
    std::function<void()> after_login;
    // Thrown from the session check when set.
    std::optional<std::string> check_throws_layer_error;
    // Simulated clock read by the worker to time attempts (seconds).
    double clock = 1000.0;

    // What happened.
    std::vector<ModuleWork> works;
    std::vector<LoginRequest> logins;
    int tab_tidies = 0;
    int context_closes = 0;
    int layer_stops = 0;

    std::vector<std::string> module_keys() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> keys;
        for (const auto& w : works) keys.push_back(w.module_key);
        return keys;
    }
    template <typename Fn>
    auto with(Fn&& fn) {
        std::lock_guard<std::mutex> lock(mutex);
        return fn(*this);
    }
};

class ScriptedSession final : public PortalSession {
public:
    explicit ScriptedSession(std::shared_ptr<SessionScript> script) : script_(std::move(script)) {}

    std::string start_layer() override {
        std::lock_guard<std::mutex> lock(script_->mutex);
        if (script_->start_throws) throw PortalError("Executable doesn't exist at /nenhum/chrome");
        return "sessão roteirizada de teste";
    }

    void _handle_login(const LoginRequest& request) override {
        bool logged;
        {
            std::lock_guard<std::mutex> lock(script_->mutex);
            script_->logins.push_back(request);
            logged = script_->logged_in;
            if (script_->login_throws) throw PortalError("Browser closed before the first page");
        }
        host_->emit(event::BROWSER_STARTED, nullptr);
        host_->emit(event::LOGIN_STATUS, logged);
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(script_->mutex);
            hook = script_->after_login;
        }
        if (hook) hook();
    }
    void _handle_check_login() override { host_->emit(event::LOGIN_STATUS, _check_login_status()); }
    void _handle_set_cookies(const nlohmann::ordered_json&) override { host_->emit(event::LOGIN_STATUS, false); }

    bool is_ready() override {
        std::lock_guard<std::mutex> lock(script_->mutex);
        return script_->ready;
    }
    bool _check_login_status() override {
        std::lock_guard<std::mutex> lock(script_->mutex);
        if (script_->check_throws_layer_error) throw PortalError(*script_->check_throws_layer_error);
        return script_->logged_in;
    }

    bool _execute_download_autos(const ModuleWork& work) override { return _attempt(work); }
    bool _execute_download_media(const ModuleWork& work) override { return _attempt(work); }

    void _sanitize_browser_tabs() override {
        std::lock_guard<std::mutex> lock(script_->mutex);
        ++script_->tab_tidies;
    }
    void save_debug_screenshot(const std::string&, const std::string&) override {}
    void close_context() override {
        std::lock_guard<std::mutex> lock(script_->mutex);
        ++script_->context_closes;
    }
    void stop_layer() override {
        std::lock_guard<std::mutex> lock(script_->mutex);
        ++script_->layer_stops;
    }
    void close_http_session() override {}

private:
    bool _attempt(const ModuleWork& work) {
        std::function<void(const ModuleWork&)> hook;
        {
            std::lock_guard<std::mutex> lock(script_->mutex);
            script_->works.push_back(work);
            hook = script_->on_module;
        }
        if (hook) hook(work);
        std::lock_guard<std::mutex> lock(script_->mutex);
        auto& queue = script_->results[work.module_key];
        if (queue.empty()) return true;
        const bool result = queue.front();
        queue.pop_front();
        return result;
    }

    std::shared_ptr<SessionScript> script_;
};

}  // namespace kestrovan::test
