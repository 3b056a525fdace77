// Portal page knowledge: one selector definition is one way of locating one
// element; a catalogue maps each element key to its definitions in priority
// order (preferred first). SELETORES_ESAJ is the e-SAJ catalogue; the eproc one
// lives in backend/eproc/selectors.h and shares this data model.
//
// Both catalogues are constant data built on first use and never changed; a
// worker keeps its own copy of the active one.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kestrovan {

// The seven ways of locating an element. Their texts ("css", "xpath", "role",
// "label", "placeholder", "text", "alt") are the `type` of a definition.
enum class SelectorType { css, xpath, role, label, placeholder, text, alt };

std::string_view to_string(SelectorType type);
// The kind named by `type`, or nothing for an unknown text.
std::optional<SelectorType> parse_selector_type(std::string_view type);

// How a text attribute of an element (accessible name, label, placeholder,
// visible text, alternative text) must match.
//  - literal: case-insensitive substring of the element's whitespace-normalised text;
//  - regex: a regular expression searched anywhere in the text (anchored only
//    when the source says so, as "^Consultar$"), with the given flags; the
//    catalogue's patterns all carry "i" (case-insensitive).
struct TextMatcher {
    std::string text;                       // the literal text, or the regex source
    std::optional<std::string> regex_flags; // present exactly when `text` is a regex

    static TextMatcher literal(std::string value);
    // A case-insensitive regular expression (flags "i").
    static TextMatcher pattern(std::string source);

    bool is_regex() const { return regex_flags.has_value(); }
    // "/source/flags" for a regex, the text itself for a literal (log lines).
    std::string display() const;

    bool operator==(const TextMatcher&) const = default;
};

// One way to locate one element.
//  - css / xpath: `selector` is the CSS selector / XPath expression;
//  - role: `selector` is the ARIA role; `name`, when present, is the pattern the
//    accessible name must match (a role alone, such as "alert", has no filter);
//  - label / placeholder / text / alt: `selector` is the literal text or the
//    regex source, and `regex_flags` tells which (see TextMatcher).
struct SelectorDefinition {
    std::string type;
    std::string selector;
    std::optional<std::string> regex_flags;
    std::optional<TextMatcher> name;

    static SelectorDefinition css(std::string value);
    static SelectorDefinition xpath(std::string value);
    static SelectorDefinition role(std::string role_name);
    static SelectorDefinition role(std::string role_name, TextMatcher accessible_name);
    static SelectorDefinition label(TextMatcher matcher);
    static SelectorDefinition placeholder(TextMatcher matcher);
    static SelectorDefinition text(TextMatcher matcher);
    static SelectorDefinition alt(TextMatcher matcher);

    // The kind of `type`, or nothing when the text names no known kind.
    std::optional<SelectorType> kind() const { return parse_selector_type(type); }
    // The matcher of a label/placeholder/text/alt definition: `selector` with
    // `regex_flags`.
    TextMatcher matcher() const { return TextMatcher{selector, regex_flags}; }
    // The value as shown in log lines: CSS/XPath text, role with its name
    // filter ("textbox name=/Nº do processo/i"), or the matcher.
    std::string display() const;

    bool operator==(const SelectorDefinition&) const = default;
};

using SelectorList = std::vector<SelectorDefinition>;

// A catalogue: keys in a fixed order, each mapped to its ordered list of
// definitions or, for a CSS selector group such as
// `link_download_gravacoes_css`, to one CSS text (alternatives separated by
// commas).
class SelectorCatalogue {
public:
    using Value = std::variant<SelectorList, std::string>;
    struct Entry {
        std::string key;
        Value value;
    };

    SelectorCatalogue() = default;
    SelectorCatalogue(std::initializer_list<Entry> entries);

    // Adds `key` at the end, or replaces its value where it already is.
    void set(std::string key, Value value);

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    std::vector<std::string> keys() const;
    const std::vector<Entry>& entries() const { return entries_; }
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }

    // The entry of `key`, or nullptr.
    const Entry* find(std::string_view key) const;
    // The definition list of `key`; nullptr when the key is missing or holds a
    // CSS group instead of a list.
    const SelectorList* definitions(std::string_view key) const;
    // The CSS group text of `key`; nothing when the key is missing or holds a list.
    std::optional<std::string> css_group(std::string_view key) const;

    bool operator==(const SelectorCatalogue& other) const;

private:
    std::vector<Entry> entries_;
};

// The three readings of a catalogue besides the ordered walk of the element
// lookup.
//
// Joined CSS group: the `selector` of every css definition of `key`, in list
// order, joined with ", " (members of other kinds are skipped). Empty when the
// key is missing or has no css member. Used to wait until any member matches.
std::string joined_css_group(const SelectorCatalogue& catalogue, std::string_view key);

// First CSS value: the `selector` of the first definition of `key`, to be used
// as a CSS selector; `fallback` when the key is missing or its list is empty.
std::string first_css_value(const SelectorCatalogue& catalogue, std::string_view key,
                            std::string_view fallback);

// All matches of all definitions: every definition of `key` in list order (the
// caller acts on every visible element that any of them matches). Empty when
// the key is missing.
SelectorList all_matches_definitions(const SelectorCatalogue& catalogue, std::string_view key);

namespace esaj {

// The e-SAJ catalogue, built on first call. Use this (not SELETORES_ESAJ) from
// code that may run during static initialisation.
const SelectorCatalogue& esaj_catalogue();

// The e-SAJ catalogue: 18 keys, from `numero_processo` to `expandir_midia`.
extern const SelectorCatalogue& SELETORES_ESAJ;

}  // namespace esaj
}  // namespace kestrovan
