/*
 * Resolves a catalogue key to a visible element of a portal page and performs one action on it.
 * find_element_robustly picks the catalogue and builds the scopes: the main frame, then the first
 * child frame when the first iframe is visible. It tries the cached definition for the key and
 * page URL in each scope, then walks every definition of the key in each scope. Each definition
 * becomes a locator through the locate template and is acted on by _execute_locator_action. A
 * definition is cached only after its action succeeds, and each failure in the walk is caught and
 * logged so the next definition is tried.
 */
#include "backend/automation/element_lookup.h"

#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "backend/automation/debug_screenshot.h"
#include "backend/automation/element_lookup_support.h"
#include "backend/automation/module_policy.h"
#include "backend/automation/portal_session.h"
#include "backend/automation/process_log.h"
#include "backend/eproc/selectors.h"
#include "backend/esaj/selector_cache.h"

namespace kestrovan::portal {

namespace {

using browser::Milliseconds;

// A regex matcher becomes a pattern match carrying its flags; any other matcher becomes a plain
// text match on its text.
browser::TextMatch to_text_match(const TextMatcher& matcher) {
    if (matcher.is_regex()) return browser::TextMatch::pattern(matcher.text, *matcher.regex_flags);
    return browser::TextMatch(matcher.text);
}

// Shared body of both _get_locator overloads, so a Page and a Frame turn a definition into a
// locator the same way; the scope only needs the locator and get_by_* calls used below.
template <typename Scope>
browser::Locator locate(const Scope& scope, const SelectorDefinition& definition) {
    const auto kind = definition.kind();
    // kind() is empty for a type string the enum does not know; that throws before any locator is
    // built, and the lookup's per-definition catch turns it into a skipped definition.
    if (!kind) throw std::runtime_error("Tipo de seletor desconhecido: " + definition.type);
    switch (*kind) {
        case SelectorType::css:
            return scope.locator(definition.selector);
        case SelectorType::xpath:
            // The prefix makes the layer read the selector as XPath rather than CSS.
            return scope.locator("xpath=" + definition.selector);
        case SelectorType::role:
            // With a name, the role query is narrowed to elements whose accessible name matches
            // it; without one, every element of that role matches.
            if (definition.name) return scope.get_by_role(definition.selector, to_text_match(*definition.name));
            return scope.get_by_role(definition.selector);
        case SelectorType::label:
            return scope.get_by_label(to_text_match(definition.matcher()));
        case SelectorType::placeholder:
            return scope.get_by_placeholder(to_text_match(definition.matcher()));
        case SelectorType::text:
            return scope.get_by_text(to_text_match(definition.matcher()));
        case SelectorType::alt:
            return scope.get_by_alt_text(to_text_match(definition.matcher()));
    }
    // Reached only for a kind value outside the enumerators, which the switch does not cover.
    throw std::runtime_error("Tipo de seletor desconhecido: " + definition.type);
}

// One place where a key's definitions are tried: the page itself or its first
// inline frame.
struct Scope {
    std::string_view name;
    browser::Frame frame;
};

// "Main" gives "[Main] ", the tag that starts each scope's debug lines.
std::string scope_prefix(std::string_view scope) { return "[" + std::string(scope) + "] "; }

}  // namespace

browser::Locator _get_locator(const browser::Frame& scope, const SelectorDefinition& definition) {
    return locate(scope, definition);
}

browser::Locator _get_locator(const browser::Page& scope, const SelectorDefinition& definition) {
    return locate(scope, definition);
}

Element _execute_locator_action(const browser::Locator& element, std::string_view action, long long timeout_ms,
                                const std::optional<std::string>& value) {
    const Milliseconds limit{timeout_ms};
    // Each known action returns the same locator, so a caller of the lookup can go on acting on
    // the element it found.
    if (action == ACTION_CLICK) {
        browser::ClickOptions options;
        options.timeout = limit;
        element.click(options);
        return element;
    }
    if (action == ACTION_FILL) {
        browser::FillOptions options;
        options.timeout = limit;
        options.force = true;
        // An absent value fills the empty string, which clears the field.
        element.fill(value.value_or(std::string()), options);
        return element;
    }
    if (action == ACTION_CHECK) {
        element.check(limit);
        return element;
    }
    if (action == ACTION_WAIT_ENABLED) {
        element.wait_for_enabled(limit);
        return element;
    }
    if (action == ACTION_GET) return element;
    // An unknown action gives nothing, which find_element_robustly treats like a failed
    // definition; with an unknown action every visible definition is tried, none is cached, and
    // the lookup ends in the miss branch.
    return std::nullopt;
}

Element find_element_robustly(const browser::Page& page, std::string_view selector_list_key, std::string_view action,
                              long long timeout, const std::optional<std::string>& value, bool check_iframe,
                              const SelectorCatalogue* selectors_map, const EngineSettings& settings,
                              LookupMiss miss) {
    const std::string key(selector_list_key);
    try {
        // A null pointer and an empty catalogue both fall back to esaj::esaj_catalogue(), so an
        // empty active catalogue passed by _find_element still resolves eSAJ keys.
        const SelectorCatalogue& catalogue =
            (selectors_map != nullptr && !selectors_map->empty()) ? *selectors_map : esaj::esaj_catalogue();
        const SelectorList* definitions = catalogue.definitions(key);
        // A key absent from the catalogue and a key with no definitions are the same error; no
        // scope is searched.
        if (definitions == nullptr || definitions->empty()) {
            process_log::error("Chave de seletor não encontrada: " + key);
            return std::nullopt;
        }
        const bool debug = settings.DEBUG_MODE;

        std::string url;
        try {
            // The URL keys the selector cache; when it cannot be read the empty string is used as
            // the key and the lookup still goes on.
            url = page.url();
        } catch (const std::exception&) {
            url.clear();
            process_log::debug("Nao foi possivel obter URL da pagina");
        }

        // Scopes: the page, then its first inline frame when one is shown. The
        // layer's visibility test answers at once, well within the 1000 ms bound.
        std::vector<Scope> scopes{{SCOPE_MAIN, page.main_frame()}};
        // Only the first iframe element's visibility decides, and only the first child frame is
        // added; a failure here leaves the search on the main frame alone.
        if (check_iframe) {
            try {
                if (page.locator("iframe").first().is_visible()) {
                    if (auto frame = page.first_child_frame()) scopes.push_back({SCOPE_IFRAME, *frame});
                }
            } catch (const std::exception&) {
                process_log::debug("Falha ao verificar iframe para contexto de busca");
            }
        }

        // The definition that worked last time on this kind of page, first. Its
        // visibility check (bound: the smaller of `timeout` and 800 ms) answers
        // at once; only the action gets the whole `timeout`.
        if (esaj::SELECTOR_CACHE_AVAILABLE) {
            // The cached definition is tried in each scope in order; a hit whose action succeeds
            // returns at once without writing the cache again, while a miss or failed action in
            // every scope falls through to the full walk.
            if (const auto cached = esaj::get_cached_selector(key, url)) {
                for (const auto& scope : scopes) {
                    try {
                        const auto element = _get_locator(scope.frame, *cached);
                        // An invisible match is skipped without running the action.
                        if (!element.is_visible()) continue;
                        if (debug) process_log::debug(scope_prefix(scope.name) + "Cache hit seletor '" + key + "'");
                        if (auto done = _execute_locator_action(element, action, timeout, value)) return done;
                    } catch (const std::exception& e) {
                        if (debug) {
                            process_log::debug(scope_prefix(scope.name) + "Falha no seletor cacheado '" + key +
                                               "': " + utf8_head(e.what(), DEBUG_TEXT_LIMIT));
                        }
                    }
                }
            }
        }

        // Every definition in catalogue order, on the page before the frame.
        // Each visibility check (bound: the smaller of `timeout` and 3000 ms)
        // answers at once, so a definition matching nothing costs no waiting.
        for (const auto& scope : scopes) {
            // Numbers are 1-based per scope and only label debug lines: the third definition logs
            // as "Sucesso Seletor 3".
            std::size_t number = 0;
            for (const auto& definition : *definitions) {
                ++number;
                try {
                    const auto element = _get_locator(scope.frame, definition);
                    if (!element.is_visible()) continue;
                    if (debug) {
                        process_log::debug(scope_prefix(scope.name) + "Sucesso Seletor " + std::to_string(number) +
                                           " (" + definition.type +
                                           "): " + utf8_head(definition.selector, DEBUG_TEXT_LIMIT));
                    }
                    auto done = _execute_locator_action(element, action, timeout, value);
                    // Nothing from the action (an unknown action) counts as a failure of this
                    // definition.
                    if (!done) continue;
                    // Caching follows a successful action only, so a definition that was visible
                    // but whose click timed out is never remembered; a failed cache write is
                    // logged and the found element is still returned.
                    if (esaj::SELECTOR_CACHE_AVAILABLE) {
                        try {
                            esaj::cache_selector(key, definition, url);
                        } catch (const std::exception&) {
                            process_log::debug("Falha ao cachear seletor " + key);
                        }
                    }
                    return done;
                } catch (const std::exception& e) {
                    if (debug) {
                        process_log::debug(scope_prefix(scope.name) + "Falha Seletor " + std::to_string(number) +
                                           " (" + definition.type + "): " + utf8_head(e.what(), DEBUG_TEXT_LIMIT));
                    }
                }
            }
        }

        // An expected miss stops here: a debug line only, with no warning and no screenshot.
        if (miss == LookupMiss::expected) {
            process_log::debug("Elemento opcional ausente: '" + key + "' (action='" + std::string(action) + "').");
            return std::nullopt;
        }
        process_log::warning("FALHA: Nenhum seletor funcionou para '" + key + "' (action='" + std::string(action) +
                             "').");
        // The screenshot is taken only in debug mode and is saved under SCRIPT_DIR.
        if (debug) _capture_debug_screenshot(page, "FALHA_SELETOR", key, settings.SCRIPT_DIR);
        return std::nullopt;
    } catch (const std::exception& e) {
        // Only an unexpected failure (memory exhaustion, a broken catalogue) gets here.
        process_log::error("Erro inesperado na busca do seletor '" + key + "': " + e.what());
        // Any exception escaping the inner catches ends in nothing, so the caller always gets an
        // optional rather than a throw.
        return std::nullopt;
    }
}

const SelectorCatalogue& _selector_map(const PortalHost& host) {
    // The catalogue is chosen by the active system's key through selectors_for_system.
    return selectors_for_system(host.active_system().key);
}

Element _find_element(PortalHost& host, const browser::Page& page, std::string_view selector_list_key,
                      std::string_view action, long long timeout, const std::optional<std::string>& value,
                      bool check_iframe, LookupMiss miss) {
    // The active catalogue is passed by address; if it is empty, find_element_robustly falls back
    // to the eSAJ catalogue.
    return find_element_robustly(page, selector_list_key, action, timeout, value, check_iframe, &_selector_map(host),
                                 host.settings(), miss);
}

}  // namespace kestrovan::portal
