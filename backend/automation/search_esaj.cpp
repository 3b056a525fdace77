/*
 * Drives one e-SAJ search from navigation to verdict. _navigate_and_search loads the page, fills
 * the number, passes the captcha and submits, then hands the page to _verify_search_results. That
 * function waits for either the case header or the message box. Only when that wait times out does
 * it fall back to _select_from_multiple_results, which opens one listed link and reports the
 * choice through the host's log, audit and event channel. Each stage re-checks _session_lost after
 * a wait, so a login page ends the search as false and the session error is the one logged.
 */
#include "backend/automation/search_esaj.h"

#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/automation/adaptive_timeouts.h"
#include "backend/automation/audit.h"
#include "backend/automation/debug_screenshot.h"
#include "backend/automation/element_lookup.h"
#include "backend/automation/element_lookup_support.h"
#include "backend/automation/events.h"
#include "backend/automation/modals.h"
#include "backend/automation/module_policy.h"
#include "backend/automation/portal_session.h"
#include "backend/automation/search_eproc.h"
#include "backend/automation/session_expiry.h"
#include "backend/common/log.h"

namespace kestrovan::portal {

namespace {

using browser::ElementState;
using browser::Milliseconds;

// A selector for the visible elements of a CSS group: waiting on it waits for
// any member to show, even when a hidden member comes first in the page.
std::string visible_members(const std::string& group) { return ":is(" + group + "):visible"; }

// True when `text` contains any NOT_FOUND_TEXTS entry anywhere, by plain case-sensitive substring
// search; a message such as "Nenhum processo encontrado para o número informado" matches.
bool is_not_found_text(const std::string& text) {
    for (const auto marker : NOT_FOUND_TEXTS) {
        if (text.find(marker) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

// Keeps only ASCII '0'..'9', in order: "0001234-56.2023.8.26.0100" gives "00012345620238260100". A
// text with no digits gives an empty string, which _select_from_multiple_results treats as nothing
// to match.
std::string case_number_digits(std::string_view case_number) {
    std::string digits;
    for (const char c : case_number) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    return digits;
}

bool _navigate_and_search(PortalHost& host, const browser::Page& page, const std::string& case_number,
                          std::string_view address_key, const SearchBounds& bounds) {
    // The eproc branch ignores both address_key and bounds.
    if (host.active_system().key == "eproc") return _navigate_and_search_eproc(host, page, case_number);

    // Copied up front so the catch block can still name the address in its log line.
    const std::string key(address_key);
    try {
        auto& timeouts = host.adaptive_timeouts();

        host.log(level::INFO, "Navegando para " + key + "...");
        browser::GotoOptions navigation;
        navigation.timeout = Milliseconds{timeouts.get("page_load")};
        navigation.wait_until = browser::LoadState::load;
        // goto_url is called on a mutable Page copy because `page` is held const here.
        browser::Page target = page;
        target.goto_url(host.active_system().url(key), navigation);

        // The loading wait comes before the login check, so the URL and password field it reads
        // belong to the settled page.
        wait_for_esaj_loading(page, bounds.loading_timeout);
        // An expired session sends the search page to the login page.
        if (_session_lost(host, page)) return false;
        // Runs before any fill so a certificate modal cannot cover the number field.
        _close_certificate_modal(host, page);

        host.log(level::INFO, "Preenchendo número: " + case_number);
        // The whole number is typed first; on pages with the split layout this field is
        // overwritten below with just the head.
        if (!_find_element(host, page, "numero_processo", ACTION_FILL, timeouts.get("element_wait"), case_number)) {
            host.log(level::ERROR, "Falha ao encontrar ou preencher campo de processo.");
            return false;
        }

        // Some search pages split the number: the court-origin field is shown
        // beside the first one.
        if (page.locator(SPLIT_NUMBER_FIELD).first().is_visible() &&
            utf8_length(case_number) >= SPLIT_NUMBER_MIN_LENGTH) {
            // Split layout example: "0001234-56.2023.8.26.0100" is 25 characters, so the first
            // field gets "0001234-56.2023" (SPLIT_NUMBER_HEAD, 15) and the origin field gets
            // "0100" (SPLIT_NUMBER_TAIL, 4). A shorter number keeps the single fill even when the
            // origin field is visible.
            host.log(level::INFO, "Campo de foro detectado. Ajustando numeração dividida...");
            if (!_find_element(host, page, "numero_processo", ACTION_FILL, bounds.split_fill_timeout,
                               utf8_head(case_number, SPLIT_NUMBER_HEAD))) {
                return false;
            }
            if (!_find_element(host, page, "foro_numero", ACTION_FILL, bounds.split_fill_timeout,
                               utf8_tail(case_number, SPLIT_NUMBER_TAIL))) {
                return false;
            }
            host.log(level::INFO, "✓ Campos divididos preenchidos.");
        }

        // A captcha failure ends the search as false; the solve bound comes from bounds, not from
        // the adaptive timeouts.
        if (!_handle_captcha(host, page, bounds.captcha_solve_timeout)) return false;

        // Waiting for the button to be enabled first means the click below needs only the short
        // click_timeout.
        if (!_find_element(host, page, "btn_consultar", ACTION_WAIT_ENABLED, timeouts.get("button_enable"))) {
            host.log(level::ERROR, "Botão 'Consultar' não ficou habilitado.");
            return false;
        }

        host.log(level::INFO, "Clicando em 'Consultar'...");
        if (!_find_element(host, page, "btn_consultar", ACTION_CLICK, bounds.click_timeout)) return false;

        // From here the outcome is decided entirely by _verify_search_results.
        return _verify_search_results(host, page, case_number, bounds);
    } catch (const std::exception& e) {
        // An exception caused by a redirect to login is reported once as session expiry rather
        // than as a search error.
        if (_session_lost(host, page)) return false;
        host.log(level::ERROR, "Erro durante navegação/busca em " + key + ": " + e.what());
        const auto& settings = host.settings();
        // The screenshot is tagged with the address key, e.g. "ERRO_BUSCA_CPOPG", and is taken
        // only in debug mode.
        if (settings.DEBUG_MODE) _capture_debug_screenshot(page, case_number, "ERRO_BUSCA_" + key, settings.SCRIPT_DIR);
        return false;
    }
}

// Decides in this order: login page, then a wait for header or message, then a not-found message,
// then the case header. Only a visible header, or a result list from which one case was opened,
// returns true.
bool _verify_search_results(PortalHost& host, const browser::Page& page, const std::string& case_number,
                            const SearchBounds& bounds) {
    host.log(level::INFO, "Aguardando resultado da consulta...");
    wait_for_esaj_loading(page, bounds.loading_timeout);
    // A search answered with the login page: the session expired.
    if (_session_lost(host, page)) return false;

    // Both CSS groups come from the host's selector catalogue; an empty group means the catalogue
    // has no CSS for it.
    const SelectorCatalogue& catalogue = _selector_map(host);
    const std::string success = joined_css_group(catalogue, "cabecalho_processo");
    const std::string error = joined_css_group(catalogue, "mensagem_sistema");

    // Without CSS for both groups no combined selector can be built, so a blind fixed_result_wait
    // replaces the targeted wait and the lookups below decide.
    if (success.empty() || error.empty()) {
        page.wait_for_timeout(Milliseconds{bounds.fixed_result_wait});
    } else {
        try {
            // One selector for the union means whichever of header or message appears first ends
            // the wait.
            page.locator(visible_members(success + ", " + error))
                .first()
                .wait_for(ElementState::attached, Milliseconds{bounds.result_wait});
        } catch (const std::exception& e) {
            // Only a timeout is read as a possible result list. Any other error propagates to the
            // caller, and from _navigate_and_search it lands in that function's catch.
            if (!is_timeout_error(e)) throw;
            if (_session_lost(host, page)) return false;
            host.log(level::INFO, "Resultado imediato não detectado. Verificando lista de múltiplos resultados...");
            // A successful pick from the list counts as found; the audit for that path is written
            // inside _select_from_multiple_results, not below.
            if (_select_from_multiple_results(host, page, case_number, bounds)) return true;
            // Checked again because the list attempt may itself have landed on the login page.
            if (_session_lost(host, page)) return false;
            host.log(level::ERROR,
                     "Tempo limite excedido ao aguardar resultado da consulta (nem sucesso, nem erro, nem lista).");
            return false;
        }
    }

    // The portal's message box: "not found", or a notice beside the case.
    if (const auto message = _find_element(host, page, "mensagem_sistema", ACTION_GET, bounds.message_lookup_timeout,
                                           std::nullopt, false, LookupMiss::expected)) {
        try {
            // inner_text reuses the lookup bound, so a slow read gives up after
            // message_lookup_timeout and is swallowed below.
            const std::string text = trim_text(message->inner_text(Milliseconds{bounds.message_lookup_timeout}));
            // A not-found text ends the case as false even if a header is also on the page, since
            // this check runs first.
            if (is_not_found_text(text)) {
                host.log(level::INFO, "Processo " + case_number + " não localizado no sistema.");
                return false;
            }
            // Any other message is only logged; the header lookup below still decides.
            if (!text.empty()) host.log(level::WARNING, "Mensagem do sistema recebida: " + text);
        } catch (const std::exception&) {
            // An unreadable message box says nothing about the result.
        }
    }

    if (_find_element(host, page, "cabecalho_processo", ACTION_GET, bounds.header_lookup_timeout, std::nullopt,
                      false)) {
        host.log(level::INFO, "✓ Processo encontrado.");
        // "exact" mode records the requested number as both the selected and the requested
        // reference, since no list choice was made.
        if (auto* audit = host.session_audit()) audit->update_selection(case_number, "exact", case_number, case_number);
        return true;
    }

    // Last check before giving up, so a login page is reported as session expiry rather than as an
    // undetermined result.
    if (_session_lost(host, page)) return false;
    host.log(level::ERROR, "Não foi possível determinar o resultado da consulta após a espera.");
    return false;
}

// Returns true after clicking a link and, when the catalogue has header CSS, seeing the header
// attached. Any failure along the way, including a header wait timeout, becomes false with a
// warning.
bool _select_from_multiple_results(PortalHost& host, const browser::Page& page, const std::string& case_number,
                                   const SearchBounds& bounds) {
    const std::string digits = case_number_digits(case_number);
    // A number with no digits cannot match any link text, so nothing is opened.
    if (digits.empty()) return false;
    try {
        // Links whose text holds the digits as one run (a page that prints the
        // number without separators); else every result link. The digit string
        // holds nothing but digits, so it is safe inside the selector.
        auto candidates = page.locator("a:has-text('" + digits + "')");
        // First try: digits "00012345620238260100" match only links whose text carries that exact
        // run, so a link that prints the separators does not match.
        int count = candidates.count();
        if (count == 0) {
            // Falls back to every result-list link, which may include other cases.
            candidates = page.locator(RESULT_LIST_LINKS);
            count = candidates.count();
        }
        if (count == 0) return false;

        // The last link is taken when several qualify; count keeps the total for the report.
        const auto chosen = candidates.last();
        // The link text is read before clicking, because the click replaces the page.
        const std::string selected = trim_text(chosen.inner_text(Milliseconds{bounds.selection_text_timeout}));

        // The log line, the audit update and the CASE_SELECTION event are all sent before the
        // click, so a later click failure leaves them already reported.
        host.log(level::WARNING, "[SelecaoAmbigua] solicitado='" + case_number + "' candidatos=" +
                                     std::to_string(count) + " selecionado='" + selected + "'");
        if (auto* audit = host.session_audit()) audit->update_selection(case_number, "ambiguous", selected, case_number);
        nlohmann::ordered_json payload;
        payload["case"] = case_number;
        payload["selection_mode"] = "ambiguous";
        payload["selected_reference"] = selected;
        payload["candidates"] = count;
        payload["system"] = host.active_system().key;
        // ordered_json keeps the keys in insertion order: case, selection_mode,
        // selected_reference, candidates, system.
        host.emit(event::CASE_SELECTION, std::move(payload));

        browser::ClickOptions click;
        click.timeout = Milliseconds{bounds.selection_click_timeout};
        chosen.click(click);
        wait_for_esaj_loading(page, bounds.loading_timeout);
        const std::string success = joined_css_group(_selector_map(host), "cabecalho_processo");
        // With no header CSS in the catalogue, only the loading wait stands between the click and
        // the true result.
        if (!success.empty()) {
            // A timeout here throws and is caught below, turning the pick into false even though
            // the event was already sent.
            page.locator(visible_members(success))
                .first()
                .wait_for(ElementState::attached, Milliseconds{bounds.selection_header_wait});
        }
        return true;
    } catch (const std::exception& e) {
        // Every exception, timeouts included, ends as false with a warning instead of reaching the
        // caller.
        host.log(level::WARNING, std::string("Falha ao tratar múltiplos resultados: ") + e.what());
        return false;
    }
}

}  // namespace kestrovan::portal
