// Errors thrown by the browser-automation layer. The text carries the words the
// callers match on: "Target closed" when the page, context or browser went away,
// "Timeout {ms}ms exceeded" when a time limit ran out, "net::ERR_..." for failed
// navigations and "strict mode violation" for a locator that matched several
// elements where one was required.
#pragma once

#include <stdexcept>
#include <string>

namespace kestrovan::browser {

class BrowserError : public std::runtime_error {
public:
    explicit BrowserError(const std::string& message) : std::runtime_error(message) {}
};

// A time limit ran out; the text begins with "Timeout {ms}ms exceeded".
class TimeoutError : public BrowserError {
public:
    explicit TimeoutError(const std::string& message) : BrowserError(message) {}
};

}  // namespace kestrovan::browser
