/*
 * Turns selector text into engine steps, formats locator descriptions and error messages, and
 * supplies the pause tables that retry_until uses between tries. The throw helpers build the
 * strict-mode and timeout texts from an engine answer or from the last retry reason.
 */
#include "browser/detail/locator_support.h"

#include "browser/errors.h"

namespace kestrovan::browser::detail {

namespace {
// Strips only spaces, tabs and newlines from both ends; carriage returns and other whitespace
// stay.
std::string_view _trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}
}  // namespace

Json selector_step(std::string_view selector) {
    const auto s = _trim(selector);
    // An explicit "xpath=" or "css=" prefix wins and is cut off; rfind(..., 0) is a starts-with
    // test. Example: "css=div.a" gives engine css with body "div.a".
    if (s.rfind("xpath=", 0) == 0) return {{"engine", "xpath"}, {"body", std::string(s.substr(6))}};
    if (s.rfind("css=", 0) == 0) return {{"engine", "css"}, {"body", std::string(s.substr(4))}};
    // Without a prefix, trimmed text starting with "//", ".." or "(" is taken as XPath, e.g.
    // "//button". Anything else, including an empty selector, is CSS.
    if (s.rfind("//", 0) == 0 || s.rfind("..", 0) == 0 || s.rfind("(", 0) == 0) {
        return {{"engine", "xpath"}, {"body", std::string(s)}};
    }
    return {{"engine", "css"}, {"body", std::string(s)}};
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Only quotes and backslashes get a backslash in front; every other character is copied as
        // is.
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::chrono::milliseconds action_retry_wait(int attempt) {
    static constexpr int WAITS[] = {0, 20, 100, 100, 500};
    // Attempts 0 and 1 both map to index 0, and attempts past 5 stay at 500 ms. Example: attempt 3
    // gives index 2, so 100 ms; the first pause retry_until asks for (attempt 1) is therefore 0
    // ms.
    const int i = attempt <= 1 ? 0 : (attempt - 1 > 4 ? 4 : attempt - 1);
    return std::chrono::milliseconds(WAITS[i]);
}

std::chrono::milliseconds poll_wait(int attempt) {
    static constexpr int WAITS[] = {0, 10, 20, 50, 100};
    // Clamps the attempt into 0..4: attempt 2 gives 20 ms, attempt 7 gives 100 ms and a negative
    // attempt gives 0 ms.
    return std::chrono::milliseconds(WAITS[attempt > 4 ? 4 : (attempt < 0 ? 0 : attempt)]);
}

void throw_strict(const std::string& desc, const Json& answer) {
    // The count comes from the answer's "strict" field, 0 when missing. Items are numbered from 1;
    // strings are shown as is and other JSON is dumped.
    std::string text = "strict mode violation: " + desc + " resolved to " +
                       std::to_string(answer.value("strict", 0)) + " elements:";
    int i = 1;
    if (answer.contains("items")) {
        for (const auto& item : answer["items"]) {
            text += "\n    " + std::to_string(i++) + ") " + (item.is_string() ? item.get<std::string>() : item.dump());
        }
    }
    throw BrowserError(text);
}

void throw_action_timeout(const Deadline& deadline, std::string_view action, const std::string& desc,
                          const std::string& last_reason, int attempts) {
    std::string text = deadline.timeout_text() + "\nCall log:\n  - " + std::string(action) + " " + desc;
    // The reason line and the retry count are added only when they say something, so a single try
    // adds no "retried" line.
    if (!last_reason.empty()) text += "\n  - " + last_reason;
    if (attempts > 1) text += "\n  - retried " + std::to_string(attempts) + " times";
    throw TimeoutError(text);
}

}  // namespace kestrovan::browser::detail
