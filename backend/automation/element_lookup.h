// Robust element lookup: finds an element of a portal page by its catalogue
// key, trying the key's selector definitions one after the other on the page
// (scope "Main") and then inside the page's first inline frame (scope
// "Iframe"), until one yields a visible element on which the requested action
// succeeds. The definition that worked is remembered in the process-wide
// selector cache and tried first on the next lookup of the key on the same
// kind of page.
//
// Nothing here throws: a lookup gives the element (a locator the caller may act
// on further) or nothing. Its diagnostics go to the process log only, never to
// the window.
//
// Call these on the worker thread only (the selector cache has no lock).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "backend/automation/env_settings.h"
#include "backend/esaj/selectors.h"
#include "browser/frame.h"
#include "browser/locator.h"
#include "browser/page.h"

namespace kestrovan {

class PortalHost;

namespace portal {

// The actions a lookup may perform on the element it found.
inline constexpr std::string_view ACTION_CLICK = "click";
inline constexpr std::string_view ACTION_FILL = "fill";
inline constexpr std::string_view ACTION_CHECK = "check";
inline constexpr std::string_view ACTION_WAIT_ENABLED = "wait_enabled";
inline constexpr std::string_view ACTION_GET = "get";

// Default limit of a lookup's action, in milliseconds.
inline constexpr long long LOOKUP_DEFAULT_TIMEOUT_MS = 10000;
// Visibility bounds: the cached definition, each definition of the full walk
// (both capped by the caller's timeout) and the first iframe. The layer's
// visibility test answers from the page's state at once, so these bounds are
// always met.
inline constexpr long long CACHED_VISIBILITY_BOUND_MS = 800;
inline constexpr long long DEFINITION_VISIBILITY_BOUND_MS = 3000;
inline constexpr long long IFRAME_VISIBILITY_BOUND_MS = 1000;
// Error texts and selector values in debug lines are cut to this many characters.
inline constexpr std::size_t DEBUG_TEXT_LIMIT = 50;

// Scope names in log lines.
inline constexpr std::string_view SCOPE_MAIN = "Main";
inline constexpr std::string_view SCOPE_IFRAME = "Iframe";

// The element found by a lookup, or nothing.
using Element = std::optional<browser::Locator>;

// Turns one selector definition into a locator on a scope (the page's main
// frame or an inline frame). The locator is not narrowed to its first match: a
// definition that matches several elements fails with the layer's "strict mode
// violation" and the lookup moves on. Throws std::runtime_error with
// "Tipo de seletor desconhecido: {type}" for an unknown type.
browser::Locator _get_locator(const browser::Frame& scope, const SelectorDefinition& definition);
browser::Locator _get_locator(const browser::Page& scope, const SelectorDefinition& definition);

// Performs `action` on `element` ("click", "fill", "check", "wait_enabled",
// "get"), bounded by `timeout_ms`; gives the element, or nothing for an action
// outside the five. "fill" forces the value (empty when `value` is absent)
// without the layer's actionability checks. A failure of the action (its time
// running out included) is thrown as the layer's BrowserError.
Element _execute_locator_action(const browser::Locator& element, std::string_view action, long long timeout_ms,
                                const std::optional<std::string>& value = std::nullopt);

// What a lookup that found nothing means. Most elements must be there, and
// their absence is a failure worth a warning. Some are looked for to see
// whether they are there at all (a captcha, the portal's message box): their
// absence is the normal case and is noted at debug level only, so that a
// warning in the log always means something went wrong.
enum class LookupMiss { failure, expected };

// The lookup. `selectors_map` null or empty means SELETORES_ESAJ. A missing key
// (or one with an empty list) is logged at error level and gives nothing at
// once. When every definition failed, "FALHA: Nenhum seletor funcionou para
// '{key}' (action='{action}')." is logged at warning level and, in debug mode,
// a full-page screenshot "FALHA_SELETOR" / key is saved under the engine
// folder; with LookupMiss::expected the miss is a debug line and no picture.
// `settings` supplies DEBUG_MODE and SCRIPT_DIR.
Element find_element_robustly(const browser::Page& page, std::string_view selector_list_key,
                              std::string_view action = ACTION_CLICK, long long timeout = LOOKUP_DEFAULT_TIMEOUT_MS,
                              const std::optional<std::string>& value = std::nullopt, bool check_iframe = true,
                              const SelectorCatalogue* selectors_map = nullptr,
                              const EngineSettings& settings = engine_settings(),
                              LookupMiss miss = LookupMiss::failure);

// The catalogue of the worker's active system: the eproc profile's catalogue
// when eproc is active (SELETORES_EPROC, or SELETORES_ESAJ when that is empty),
// else SELETORES_ESAJ.
const SelectorCatalogue& _selector_map(const PortalHost& host);

// find_element_robustly on the active system's catalogue, with the worker's
// engine settings (debug mode, engine folder).
Element _find_element(PortalHost& host, const browser::Page& page, std::string_view selector_list_key,
                      std::string_view action = ACTION_CLICK, long long timeout = LOOKUP_DEFAULT_TIMEOUT_MS,
                      const std::optional<std::string>& value = std::nullopt, bool check_iframe = true,
                      LookupMiss miss = LookupMiss::failure);

}  // namespace portal
}  // namespace kestrovan
