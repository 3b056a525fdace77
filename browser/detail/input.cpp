/*
 * Turns clicks, key presses and typed text into the DevTools protocol's Input calls for one
 * session. Clicks and key presses send all their events before waiting for any reply, so the
 * events reach the browser back to back. If a wait fails, the calls not yet awaited are dropped
 * and the error is rethrown. Key names are looked up in a fixed table or built from a single
 * character, and modifiers are folded into the protocol's bitmask.
 */
#include "browser/detail/input.h"

#include <vector>

#include "browser/errors.h"

namespace kestrovan::browser::detail {

namespace {

// key and code are the DOM values, key_code is the Windows virtual key code, and text is what the
// key types (empty for keys that type nothing).
struct KeyDef {
    std::string_view key;
    std::string_view code;
    int key_code;
    std::string_view text;
};

// Only Enter and Space type text here; modifier keys use their left-hand code.
constexpr KeyDef KEYS[] = {
    {"Escape", "Escape", 27, ""},       {"Enter", "Enter", 13, "\r"},        {"Tab", "Tab", 9, ""},
    {"Backspace", "Backspace", 8, ""},  {"Delete", "Delete", 46, ""},        {"Space", "Space", 32, " "},
    {"ArrowUp", "ArrowUp", 38, ""},     {"ArrowDown", "ArrowDown", 40, ""},  {"ArrowLeft", "ArrowLeft", 37, ""},
    {"ArrowRight", "ArrowRight", 39, ""}, {"Home", "Home", 36, ""},          {"End", "End", 35, ""},
    {"PageUp", "PageUp", 33, ""},       {"PageDown", "PageDown", 34, ""},    {"Insert", "Insert", 45, ""},
    {"F5", "F5", 116, ""},              {"Shift", "ShiftLeft", 16, ""},      {"Control", "ControlLeft", 17, ""},
    {"Alt", "AltLeft", 18, ""},         {"Meta", "MetaLeft", 91, ""},
};

// Returns the bit for the protocol's modifiers field; 0 means "not a modifier", which press_key
// rejects.
int _modifier_bit(std::string_view name) {
    if (name == "Alt") return 1;
    if (name == "Control" || name == "Ctrl") return 2;
    if (name == "Meta" || name == "Command") return 4;
    if (name == "Shift") return 8;
    return 0;
}

// Single characters are built into storage_key and storage_code, and the returned views point into
// them, so both strings must outlive the result. "a" and "A" both get key code 65 and code "KeyA",
// "5" gets "Digit5" and 53, and any other character gets no code and key code 0. A name longer
// than one byte that is not in the table throws, which includes non-ASCII characters.
KeyDef _key(std::string_view name, std::string& storage_key, std::string& storage_code) {
    for (const auto& k : KEYS) {
        if (k.key == name) return k;
    }
    if (name == " ") return {"Space", "Space", 32, " "};
    if (name.size() == 1) {
        const char c = name[0];
        storage_key = std::string(1, c);
        if (c >= 'a' && c <= 'z') {
            storage_code = std::string("Key") + static_cast<char>(c - 'a' + 'A');
            return {storage_key, storage_code, c - 'a' + 'A', storage_key};
        }
        if (c >= 'A' && c <= 'Z') {
            storage_code = std::string("Key") + c;
            return {storage_key, storage_code, c, storage_key};
        }
        if (c >= '0' && c <= '9') {
            storage_code = std::string("Digit") + c;
            return {storage_key, storage_code, c, storage_key};
        }
        return {storage_key, "", 0, storage_key};
    }
    throw BrowserError("Unknown key: \"" + std::string(name) + "\"");
}

}  // namespace

// Sends one move to (x, y), then a press and a release per click with clickCount 1, 2 and so on,
// so clicks = 2 gives a double click. With clicks of 0 or less, only the move is sent.
void mouse_click(BrowserCore& core, const std::string& session, double x, double y, int clicks,
                 const Deadline& deadline) {
    auto& conn = core.conn();
    std::vector<std::int64_t> ids;
    ids.push_back(conn.send_call(session, "Input.dispatchMouseEvent",
                                 {{"type", "mouseMoved"}, {"x", x}, {"y", y}, {"button", "none"}}));
    for (int c = 1; c <= clicks; ++c) {
        ids.push_back(conn.send_call(
            session, "Input.dispatchMouseEvent",
            {{"type", "mousePressed"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 1}, {"clickCount", c}}));
        ids.push_back(conn.send_call(
            session, "Input.dispatchMouseEvent",
            {{"type", "mouseReleased"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 0}, {"clickCount", c}}));
    }
    // Replies are awaited in the order the calls were sent.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        try {
            conn.wait_reply(ids[i], "Input.dispatchMouseEvent", deadline);
        } catch (...) {
            // Calls after the failed one are dropped instead of awaited.
            for (std::size_t j = i + 1; j < ids.size(); ++j) conn.drop_call(ids[j]);
            throw;
        }
    }
}

void press_key(BrowserCore& core, const std::string& session, std::string_view spec, const Deadline& deadline) {
    // "Control+Shift+a": every part but the last is a modifier.
    std::vector<std::string_view> parts;
    // Splits the spec on '+'. A '+' that starts a part and is also the last character is the key
    // itself: "Shift++" gives ["Shift", "+"], and "+" gives ["+"].
    std::size_t start = 0;
    while (start < spec.size()) {
        auto plus = spec.find('+', start);
        if (plus == start && plus + 1 == spec.size()) plus = std::string_view::npos;  // the "+" key itself
        parts.push_back(spec.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    // Reached for an empty spec.
    if (parts.empty()) throw BrowserError("Unknown key: \"\"");
    int modifiers = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int bit = _modifier_bit(parts[i]);
        if (bit == 0) throw BrowserError("Unknown modifier: \"" + std::string(parts[i]) + "\"");
        modifiers |= bit;
    }
    std::string sk, sc;
    const auto key = _key(parts.back(), sk, sc);
    // With Control, Alt or Meta held a key types nothing.
    const bool types = !key.text.empty() && (modifiers & ~8) == 0;
    // A key that types sends keyDown with its text; any other key sends rawKeyDown without text.
    Json down = {{"type", types ? "keyDown" : "rawKeyDown"},
                 {"key", key.key},
                 {"code", key.code},
                 {"windowsVirtualKeyCode", key.key_code},
                 {"modifiers", modifiers}};
    if (types) {
        down["text"] = key.text;
        down["unmodifiedText"] = key.text;
    }
    Json up = {{"type", "keyUp"},
               {"key", key.key},
               {"code", key.code},
               {"windowsVirtualKeyCode", key.key_code},
               {"modifiers", modifiers}};
    auto& conn = core.conn();
    // Both events are sent before any wait; if the keyDown reply fails, the keyUp call is dropped.
    const auto a = conn.send_call(session, "Input.dispatchKeyEvent", std::move(down));
    const auto b = conn.send_call(session, "Input.dispatchKeyEvent", std::move(up));
    try {
        conn.wait_reply(a, "Input.dispatchKeyEvent", deadline);
    } catch (...) {
        conn.drop_call(b);
        throw;
    }
    conn.wait_reply(b, "Input.dispatchKeyEvent", deadline);
}

// Inserts the text with one protocol call, without sending an event per key.
void insert_text(BrowserCore& core, const std::string& session, std::string_view text, const Deadline& deadline) {
    core.conn().call(session, "Input.insertText", {{"text", std::string(text)}}, deadline);
}

}  // namespace kestrovan::browser::detail
