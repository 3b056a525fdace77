/*
 * Starts a headless Chromium whose debugging protocol runs over a pair of pipes, and exchanges
 * NUL-terminated JSON messages with it. The constructor spawns the browser and a reader thread.
 * call sends a command with a fresh id, then blocks on a condition variable until the reader files
 * the answer under that id in answers_ or the pipe closes. The reader also records uncaught script
 * errors and accepts dialogs on its own. The page helpers are built from call using the session id
 * that attach returns; the destructor closes the browser, reaps it and joins the reader.
 */
#include "tests/portal_sim/chromium_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

// Passed to posix_spawn so the browser inherits this process's environment.
extern char** environ;

namespace kestrovan::portal_sim::test {

namespace {

constexpr const char* CHROMIUM = "/usr/bin/chromium";

}  // namespace

// Only checks that the fixed path is executable; tests can use this to skip when no browser is
// installed.
bool ChromiumPipe::available() { return ::access(CHROMIUM, X_OK) == 0; }

ChromiumPipe::ChromiumPipe(const std::filesystem::path& profile_dir) {
    int to[2];
    int from[2];
    // Both pipes are close-on-exec, so only the two descriptors duplicated below reach the
    // browser. dup2 leaves the new descriptors without that flag.
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // --remote-debugging-pipe reads commands from descriptor 3 and writes replies to 4, so the
    // child's read end goes to 3 and its write end to 4.
    posix_spawn_file_actions_adddup2(&actions, to[0], 3);
    posix_spawn_file_actions_adddup2(&actions, from[1], 4);
    // The browser's own stdout and stderr go to /dev/null, so its logging cannot mix with the test
    // output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string profile = "--user-data-dir=" + profile_dir.string();
    std::vector<std::string> args = {CHROMIUM,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-popup-blocking",
                                     "--window-size=1280,900",
                                     profile,
                                     "--remote-debugging-pipe",
                                     "about:blank"};
    std::vector<char*> argv;
    // These pointers point into the strings in args, so args must stay alive until posix_spawn has
    // returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, CHROMIUM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to[0]);
    ::close(from[1]);
    to_browser_ = to[1];
    from_browser_ = from[0];
    // On failure the constructor throws before the reader thread exists, so only the two parent
    // ends need closing.
    if (rc != 0) {
        ::close(to_browser_);
        ::close(from_browser_);
        throw std::runtime_error("cannot start chromium");
    }
    // The reader must run before the first call, because call waits for answers that only the
    // reader stores.
    reader_thread_ = std::thread([this] { reader(); });
    // Serves as a startup handshake with a longer 30 second limit, since the first answer only
    // comes once the browser is up.
    call("Browser.getVersion", {}, "", 30s);
    call("Target.setDiscoverTargets", {{"discover", true}});
}

std::string ChromiumPipe::new_context(const std::filesystem::path& download_dir) {
    // Each context has its own cookies. Its id is then used to direct that context's downloads
    // into download_dir, with download events turned on.
    const std::string context = call("Target.createBrowserContext")["browserContextId"];
    call("Browser.setDownloadBehavior", {{"behavior", "allow"},
                                         {"downloadPath", download_dir.string()},
                                         {"browserContextId", context},
                                         {"eventsEnabled", true}});
    return context;
}

void ChromiumPipe::close_context(const std::string& context) {
    call("Target.disposeBrowserContext", {{"browserContextId", context}});
}

// Asks the browser to close, then polls up to 50 times at 100 ms (about 5 seconds) for it to exit
// before killing it.
ChromiumPipe::~ChromiumPipe() {
    try {
        // The 5 second limit keeps a browser that no longer answers from stalling teardown.
        call("Browser.close", {}, "", 5s);
    } catch (const std::exception&) {
        // The browser may be gone already; it is killed below if not.
    }
    ::close(to_browser_);
    int status = 0;
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    // A pid still above zero means the polling never reaped the child, so it is killed and waited
    // for.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    // The reader ends on end of file once the browser is gone. Its descriptor is closed only after
    // the join, because the thread reads from it until then.
    if (reader_thread_.joinable()) reader_thread_.join();
    ::close(from_browser_);
}

void ChromiumPipe::send(const nlohmann::json& message) {
    // The pipe protocol separates messages with a NUL byte, so one is appended after each JSON
    // text.
    const std::string text = message.dump() + '\0';
    // send is used both by callers of call and by the reader thread when it answers dialogs. This
    // lock keeps two messages from interleaving on the pipe.
    std::lock_guard lock(write_mutex_);
    std::size_t done = 0;
    // write may take only part of the text, so the loop continues from `done`. It retries on EINTR
    // and throws on any other error or a zero write.
    while (done < text.size()) {
        const ssize_t n = ::write(to_browser_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("write to chromium failed");
        done += static_cast<std::size_t>(n);
    }
}

void ChromiumPipe::reader() {
    std::string buffer;
    char chunk[65536];
    while (true) {
        const ssize_t n = ::read(from_browser_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Reads arrive in arbitrary pieces, so bytes collect in buffer. Each complete
        // NUL-terminated message is cut off the front, and any partial tail waits for the next
        // read.
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = buffer.find('\0')) != std::string::npos) {
            // Parsing with exceptions off yields a discarded value for invalid text; such a
            // message is dropped instead of ending the thread.
            nlohmann::json msg = nlohmann::json::parse(buffer.substr(0, end), nullptr, false);
            buffer.erase(0, end + 1);
            if (msg.is_discarded()) continue;
            // A message with an integer id answers a command. It is filed under that id, and every
            // waiter wakes to check whether the answer is its own.
            if (msg.contains("id") && msg["id"].is_number_integer()) {
                const long id = msg["id"].get<long>();
                std::lock_guard lock(mutex_);
                answers_[id] = std::move(msg);
                cv_.notify_all();
                continue;
            }
            // Anything with neither an id nor a method is recorded as a protocol error.
            if (!msg.contains("method")) {
                std::lock_guard lock(mutex_);
                errors_.push_back("protocol: " + msg.dump());
                continue;
            }
            const std::string method = msg.value("method", "");
            if (method == "Runtime.exceptionThrown") {
                const auto& d = msg["params"]["exceptionDetails"];
                std::string text = d.value("text", "");
                // The error text combines the short message with the exception's description, when
                // one is present.
                if (d.contains("exception")) text += " " + d["exception"].value("description", "");
                std::lock_guard lock(mutex_);
                errors_.push_back(text);
            } else if (method == "Page.javascriptDialogOpening") {
                {
                    std::lock_guard lock(mutex_);
                    dialogs_.push_back(msg["params"].value("message", ""));
                }
                // Accept at once; the page waits for the answer.
                nlohmann::json accept = {{"id", 900000000 + static_cast<long>(dialogs_.size())},
                                         {"method", "Page.handleJavaScriptDialog"},
                                         {"params", {{"accept", true}}},
                                         {"sessionId", msg.value("sessionId", "")}};
                try {
                    send(accept);
                } catch (const std::exception&) {
                }
            }
        }
    }
    // Runs on end of file or a read error. closed_ lets every pending call stop waiting and throw,
    // instead of waiting out its timeout.
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
}

nlohmann::json ChromiumPipe::call(const std::string& method, const nlohmann::json& params, const std::string& session,
                                  std::chrono::milliseconds timeout) {
    // The id is taken under the lock because the constructor, the tests and the destructor may all
    // call from different threads.
    long id;
    {
        std::lock_guard lock(mutex_);
        id = next_id_++;
    }
    nlohmann::json msg = {{"id", id}, {"method", method}, {"params", params}};
    if (!session.empty()) msg["sessionId"] = session;
    send(msg);
    std::unique_lock lock(mutex_);
    // The call throws both on timeout and when the pipe closed without this id's answer.
    if (!cv_.wait_for(lock, timeout, [&] { return answers_.count(id) != 0 || closed_; }) || answers_.count(id) == 0) {
        throw std::runtime_error("no answer to " + method);
    }
    // The answer is moved out and erased, so answers_ holds only answers that nobody has collected
    // yet.
    nlohmann::json answer = std::move(answers_[id]);
    answers_.erase(id);
    if (answer.contains("error")) throw std::runtime_error(method + ": " + answer["error"].dump());
    // Commands with no result yield an empty object rather than null.
    return answer.value("result", nlohmann::json::object());
}

std::string ChromiumPipe::attach(const std::string& target_id) {
    // flatten gives a session id that later messages carry in their sessionId field, all on the
    // same pipe.
    const auto r = call("Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}});
    const std::string session = r["sessionId"];
    // Page.enable turns on dialog events, and Runtime.enable turns on the exceptionThrown events
    // the reader records.
    call("Page.enable", {}, session);
    call("Runtime.enable", {}, session);
    return session;
}

std::string ChromiumPipe::open(const std::string& context, const std::string& url) {
    // The tab starts on about:blank so navigate can mark a first document and then wait for the
    // real page to replace it.
    const auto r = call("Target.createTarget", {{"url", "about:blank"}, {"browserContextId", context}});
    const std::string target = r["targetId"];
    {
        std::lock_guard lock(mutex_);
        // Tabs opened here are marked as followed, so follow_new_tab never returns them.
        followed_targets_.insert(target);
    }
    const std::string session = attach(target);
    navigate(session, url);
    return session;
}

void ChromiumPipe::mark_document(const std::string& session) {
    try {
        // The property exists only in the current document, so any later document starts without
        // it.
        eval(session, "window.__documentoAnterior = true");
    } catch (const std::exception&) {
        // No document yet.
    }
}

bool ChromiumPipe::wait_new_document(const std::string& session, std::chrono::milliseconds timeout) {
    // Both conditions are needed: the marker shows a new document has replaced the old one, and
    // readyState shows that it has finished loading.
    return wait_until(session, "!window.__documentoAnterior && document.readyState === 'complete'", timeout);
}

void ChromiumPipe::navigate(const std::string& session, const std::string& url) {
    mark_document(session);
    call("Page.navigate", {{"url", url}}, session);
    if (!wait_new_document(session)) throw std::runtime_error("page did not load: " + url);
}

std::string ChromiumPipe::follow_new_tab(const std::string& context, const std::string& part,
                                        std::chrono::milliseconds timeout) {
    // Polls the target list every 100 ms until the deadline. Each pass takes the first page of
    // this context that is not followed yet and whose URL contains part.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        const auto targets = call("Target.getTargets")["targetInfos"];
        for (const auto& t : targets) {
            if (t.value("type", "") != "page" || t.value("browserContextId", "") != context) continue;
            const std::string id = t["targetId"];
            const std::string url = t.value("url", "");
            bool seen;
            {
                std::lock_guard lock(mutex_);
                seen = followed_targets_.count(id) != 0;
            }
            if (seen || url.find(part) == std::string::npos) continue;
            {
                std::lock_guard lock(mutex_);
                // The tab is marked before attaching, so a later search cannot return the same
                // tab.
                followed_targets_.insert(id);
            }
            const std::string session = attach(id);
            // The wait's result is ignored, so a tab still loading after the default 20 seconds is
            // returned as it is.
            wait_until(session, "document.readyState === 'complete'");
            return session;
        }
        std::this_thread::sleep_for(100ms);
    }
    throw std::runtime_error("no new tab with " + part);
}

nlohmann::json ChromiumPipe::eval(const std::string& session, const std::string& expression) {
    // userGesture lets the script do things pages allow only after a user action. awaitPromise
    // waits for a promise's value, and returnByValue returns the value as JSON.
    const auto r = call("Runtime.evaluate",
                        {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true},
                         {"userGesture", true}},
                        session);
    if (r.contains("exceptionDetails")) {
        throw std::runtime_error("script failed: " + r["exceptionDetails"].dump());
    }
    // Results with no JSON value, such as undefined, come back as null.
    return r["result"].value("value", nlohmann::json());
}

bool ChromiumPipe::wait_until(const std::string& session, const std::string& expression,
                              std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        try {
            // Wrapping the expression in !!( ) forces a boolean, so only a true result ends the
            // wait.
            const auto v = eval(session, "!!(" + expression + ")");
            if (v.is_boolean() && v.get<bool>()) return true;
        } catch (const std::exception&) {
            // The page may be between documents; try again.
        }
        // The deadline is checked after each attempt, so the expression is evaluated at least once
        // even with a zero timeout.
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(100ms);
    }
}

void ChromiumPipe::type(const std::string& session, const std::string& selector, const std::string& text) {
    // The selector is quoted by dumping it as a JSON string, which is also a valid script literal.
    // select() lets the inserted text replace any existing value.
    eval(session, "(() => { const el = document.querySelector(" + nlohmann::json(selector).dump() +
                      "); el.focus(); el.select && el.select(); return true; })()");
    // insertText types into the focused element as keyboard input would, without separate key
    // events.
    call("Input.insertText", {{"text", text}}, session);
}

void ChromiumPipe::press_escape(const std::string& session) {
    for (const char* kind : {"keyDown", "keyUp"}) {
        // 27 is the key code for Escape.
        call("Input.dispatchKeyEvent",
             {{"type", kind}, {"key", "Escape"}, {"code", "Escape"}, {"windowsVirtualKeyCode", 27}}, session);
    }
}

void ChromiumPipe::mouse_click(const std::string& session, double x, double y, int clicks) {
    // For a double click (clicks 2), the press and release pair is sent with clickCount 1 and then
    // 2, the sequence a real double click produces.
    for (int c = 1; c <= clicks; ++c) {
        for (const char* kind : {"mousePressed", "mouseReleased"}) {
            call("Input.dispatchMouseEvent",
                 {{"type", kind}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", c}}, session);
        }
    }
}

std::string ChromiumPipe::screenshot(const std::string& session) {
    const auto r = call("Page.captureScreenshot", {{"format", "png"}}, session);
    // The protocol returns the PNG bytes as base64 text.
    return base64_decode(r["data"]);
}

std::vector<std::string> ChromiumPipe::script_errors() {
    // Both getters return copies taken under the lock, since the reader thread keeps appending.
    std::lock_guard lock(mutex_);
    return errors_;
}

std::vector<std::string> ChromiumPipe::dialogs() {
    std::lock_guard lock(mutex_);
    return dialogs_;
}

std::string base64_decode(const std::string& text) {
    static const std::string ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    // bits counts the bits held beyond one output byte. Starting at -8, four characters move it to
    // -2, 4, 2 and 0, emitting one byte at each of the last three, so every four characters yield
    // three bytes.
    int bits = -8;
    for (char c : text) {
        const std::size_t pos = ALPHABET.find(c);
        // Padding '=' and any whitespace are not in the alphabet, so they are skipped.
        if (pos == std::string::npos) continue;
        value = (value << 6) + static_cast<unsigned>(pos);
        bits += 6;
        if (bits >= 0) {
            out += static_cast<char>((value >> bits) & 0xFF);
            bits -= 8;
        }
    }
    return out;
}

}  // namespace kestrovan::portal_sim::test
