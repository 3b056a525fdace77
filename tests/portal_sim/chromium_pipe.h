// Drives a headless Chromium over --remote-debugging-pipe for the portal's
// browser tests: open pages, run scripts as a user gesture, type text, wait
// for conditions, follow new tabs, accept dialogs, collect script errors and
// let downloads land in a folder. A minimal test driver, not the program's
// browser layer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>

namespace kestrovan::portal_sim::test {

using namespace std::chrono_literals;

class ChromiumPipe {
public:
    explicit ChromiumPipe(const std::filesystem::path& profile_dir);
    ~ChromiumPipe();
    ChromiumPipe(const ChromiumPipe&) = delete;
    ChromiumPipe& operator=(const ChromiumPipe&) = delete;

    static bool available();

    // Sends a command; throws std::runtime_error on an error answer or timeout.
    nlohmann::json call(const std::string& method, const nlohmann::json& params = nlohmann::json::object(),
                        const std::string& session = "", std::chrono::milliseconds timeout = 20s);

    // A fresh browser context (own cookies) whose downloads land in `download_dir`.
    std::string new_context(const std::filesystem::path& download_dir);
    void close_context(const std::string& context);
    // A new tab of `context` on `url`; returns its session id.
    std::string open(const std::string& context, const std::string& url);
    void navigate(const std::string& session, const std::string& url);
    // Marks the tab's current document; wait_new_document then waits until a
    // different document (after a click, a form submission) has loaded.
    void mark_document(const std::string& session);
    bool wait_new_document(const std::string& session, std::chrono::milliseconds timeout = 20s);
    // The first tab of `context` (not yet followed) whose address contains `part`.
    std::string follow_new_tab(const std::string& context, const std::string& part,
                               std::chrono::milliseconds timeout = 20s);

    // Evaluates `expression` as a user gesture and returns its value.
    nlohmann::json eval(const std::string& session, const std::string& expression);
    // Polls `expression` until it is true; false when `timeout` passes.
    bool wait_until(const std::string& session, const std::string& expression,
                    std::chrono::milliseconds timeout = 20s);
    // Focuses `selector` and types `text` as keyboard input would.
    void type(const std::string& session, const std::string& selector, const std::string& text);
    void press_escape(const std::string& session);
    // Mouse click (or double click) at a point of the viewport.
    void mouse_click(const std::string& session, double x, double y, int clicks = 1);
    // PNG bytes of the tab.
    std::string screenshot(const std::string& session);

    // Uncaught script errors reported so far, of every tab.
    std::vector<std::string> script_errors();
    // Dialog messages accepted so far.
    std::vector<std::string> dialogs();

private:
    void reader();
    void send(const nlohmann::json& message);
    std::string attach(const std::string& target_id);

    pid_t pid_ = -1;
    int to_browser_ = -1;
    int from_browser_ = -1;
    std::thread reader_thread_;
    std::mutex write_mutex_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<long, nlohmann::json> answers_;
    std::vector<std::string> errors_;
    std::vector<std::string> dialogs_;
    std::set<std::string> followed_targets_;
    long next_id_ = 1;
    bool closed_ = false;
};

// Base64 text to bytes.
std::string base64_decode(const std::string& text);

}  // namespace kestrovan::portal_sim::test
