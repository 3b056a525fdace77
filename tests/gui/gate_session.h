// A browser session for driving a real worker from the window without a
// browser: LOGIN answers BROWSER_STARTED and a logged-in LOGIN_STATUS, and
// each module's work waits at a gate the test opens, so the test can pause,
// resume and stop while a task is under way.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "backend/automation/events.h"
#include "backend/automation/portal_session.h"

namespace kestrovan::test {

struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int passes = 0;    // module works let through while the gate stays shut
    int waiting = 0;   // module works now held at the gate
    int entered = 0;   // module works that reached the gate
    // A browser that does not start: LOGIN reports no session and no BROWSER_STARTED.
    std::atomic<bool> login_fails{false};
    // A browser layer that cannot start: the worker thread ends at once.
    std::atomic<bool> layer_fails{false};

    void set_open(bool value) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = value;
        }
        changed.notify_all();
    }
    // Lets the next `count` module works through, one each, the gate staying shut.
    void let_through(int count) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            passes += count;
        }
        changed.notify_all();
    }
    int entered_count() {
        std::lock_guard<std::mutex> lock(mutex);
        return entered;
    }
    int waiting_count() {
        std::lock_guard<std::mutex> lock(mutex);
        return waiting;
    }
    // Holds the caller until the gate opens (at most 20 s, so a broken test ends).
    void pass() {
        std::unique_lock<std::mutex> lock(mutex);
        ++entered;
        ++waiting;
        changed.wait_for(lock, std::chrono::seconds(20), [this] { return open || passes > 0; });
        if (!open && passes > 0) --passes;
        --waiting;
    }
};

class GateSession final : public PortalSession {
public:
    explicit GateSession(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}

    std::string start_layer() override {
        if (gate_->layer_fails.load()) throw PortalError("Executable doesn't exist at /nenhum/chrome");
        return "sessao de teste";
    }
    void _handle_login(const LoginRequest&) override {
        if (gate_->login_fails.load()) {
            host_->log("ERROR", "Falha crítica ao iniciar o Navegador: Executable doesn't exist");
            host_->emit(event::LOGIN_STATUS, false);
            return;
        }
        host_->emit(event::BROWSER_STARTED, nullptr);
        host_->emit(event::LOGIN_STATUS, true);
    }
    void _handle_check_login() override { host_->emit(event::LOGIN_STATUS, true); }
    void _handle_set_cookies(const nlohmann::ordered_json&) override {}
    bool is_ready() override { return true; }
    bool _check_login_status() override { return true; }
    bool _execute_download_autos(const ModuleWork&) override {
        gate_->pass();
        return true;
    }
    bool _execute_download_media(const ModuleWork&) override {
        gate_->pass();
        return true;
    }
    void _sanitize_browser_tabs() override {}
    void save_debug_screenshot(const std::string&, const std::string&) override {}
    void close_context() override {}
    void stop_layer() override {}
    void close_http_session() override {}

private:
    std::shared_ptr<Gate> gate_;
};

}  // namespace kestrovan::test
