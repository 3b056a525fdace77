/*
 * Converts load and element states between their enum values and their names, and turns text
 * matchers and cookies into JSON records. Each parser throws BrowserError with the rejected name
 * in quotes when it is none of its four names. Each to_string falls back to a default name for a
 * value outside the enumeration.
 */
#include "browser/types.h"

#include "browser/errors.h"

namespace kestrovan::browser {

// The comparison is exact and case-sensitive, so "Load" or " load" throws.
LoadState parse_load_state(std::string_view name) {
    if (name == "commit") return LoadState::commit;
    if (name == "domcontentloaded") return LoadState::domcontentloaded;
    if (name == "load") return LoadState::load;
    if (name == "networkidle") return LoadState::networkidle;
    throw BrowserError("Unknown load state: \"" + std::string(name) + "\"");
}

std::string_view to_string(LoadState state) {
    switch (state) {
        case LoadState::commit: return "commit";
        case LoadState::domcontentloaded: return "domcontentloaded";
        case LoadState::load: return "load";
        case LoadState::networkidle: return "networkidle";
    }
    // Reached only by a value cast from outside the four enumerators; such a value reads as the
    // default wait state.
    return "load";
}

ElementState parse_element_state(std::string_view name) {
    if (name == "visible") return ElementState::visible;
    if (name == "hidden") return ElementState::hidden;
    if (name == "attached") return ElementState::attached;
    if (name == "detached") return ElementState::detached;
    throw BrowserError("Unknown element state: \"" + std::string(name) + "\"");
}

std::string_view to_string(ElementState state) {
    switch (state) {
        case ElementState::visible: return "visible";
        case ElementState::hidden: return "hidden";
        case ElementState::attached: return "attached";
        case ElementState::detached: return "detached";
    }
    // The same fallback for an out-of-range value, here the first state.
    return "visible";
}

nlohmann::json TextMatch::to_json() const {
    // A pattern sends only its source and flags, and `exact` plays no part. Plain text sends the
    // text and the flag, e.g. {"text":"Enviar","exact":false}.
    if (is_regex) return {{"regex", text}, {"flags", flags}};
    return {{"text", text}, {"exact", exact}};
}

// Quoted form for messages: a backslash goes before each double quote or backslash, so a"b becomes
// "a\"b". A pattern is shown as /source/flags, e.g. /foo/i, without that escaping.
std::string TextMatch::describe() const {
    std::string q = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') q.push_back('\\');
        q.push_back(c);
    }
    q.push_back('"');
    if (is_regex) return "/" + text + "/" + flags;
    return exact ? q + ", exact=true" : q;
}

nlohmann::json Cookie::to_json() const {
    nlohmann::json j = {{"name", name}, {"value", value}, {"domain", domain}, {"path", path},
                        {"expires", expires}, {"httpOnly", http_only}, {"secure", secure}};
    // An empty same_site leaves the key out instead of sending an empty value.
    if (!same_site.empty()) j["sameSite"] = same_site;
    return j;
}

}  // namespace kestrovan::browser
