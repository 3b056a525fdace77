// Case search on e-SAJ: opens the first- or second-instance search page, types
// the case number (split over two fields when the page asks for it), gets past
// a captcha, presses "Consultar" and decides from the result page whether the
// case is open, unknown to the portal, or listed among several results (in
// which case the last matching result is opened and the choice reported as an
// ambiguous selection: process log, window, session audit and CASE_SELECTION).
//
// These are the first step of the case-file and media download flows. Each
// gives true when a case page is shown; every failure is a false result.
#pragma once

#include <string>
#include <string_view>

#include "backend/automation/captcha.h"
#include "backend/automation/page_readiness.h"
#include "browser/page.h"

namespace kestrovan {

class PortalHost;

namespace portal {

// Fixed page elements outside the catalogue.
inline constexpr std::string_view SPLIT_NUMBER_FIELD = "#foroNumeroUnificado";
inline constexpr std::string_view RESULT_LIST_LINKS = "a.linkProcesso";

// Texts of a message box that mean the portal has no such case.
inline constexpr std::string_view NOT_FOUND_TEXTS[] = {"Não existem informações", "Nenhum processo encontrado"};

// The split number: a case number of at least this many characters is typed as
// its first 15 characters and, in the origin field, its last 4.
inline constexpr std::size_t SPLIT_NUMBER_MIN_LENGTH = 25;
inline constexpr std::size_t SPLIT_NUMBER_HEAD = 15;
inline constexpr std::size_t SPLIT_NUMBER_TAIL = 4;

// The bounds of a search, in milliseconds. The defaults are the production
// values; tests shorten them.
struct SearchBounds {
    long long split_fill_timeout = 5000;        // each fill of the split number
    long long click_timeout = 10000;            // "Consultar"
    long long result_wait = 20000;              // header or message box visible
    long long fixed_result_wait = 5000;         // when the catalogue has no CSS for either
    long long message_lookup_timeout = 1000;    // message box lookup and text read
    long long header_lookup_timeout = 3000;     // case header lookup
    long long selection_text_timeout = 1000;    // text of the chosen result link
    long long selection_click_timeout = 5000;   // click on the chosen result link
    long long selection_header_wait = 15000;    // header after opening the chosen result
    long long loading_timeout = LOADING_DEFAULT_TIMEOUT_MS;  // each wait_for_esaj_loading
    long long captcha_solve_timeout = CAPTCHA_SOLVE_TIMEOUT_MS;
};

// The e-SAJ search on `page` with `address_key` "CPOPG" or "CPOSG". With eproc
// active, hands over to _navigate_and_search_eproc (the key is not used).
bool _navigate_and_search(PortalHost& host, const browser::Page& page, const std::string& case_number,
                          std::string_view address_key, const SearchBounds& bounds = {});

// Decides the outcome of a search that was just submitted.
bool _verify_search_results(PortalHost& host, const browser::Page& page, const std::string& case_number,
                            const SearchBounds& bounds = {});

// Opens one result of a result list (the last link whose text holds the case
// number's digits, else the last "a.linkProcesso") and reports the choice.
bool _select_from_multiple_results(PortalHost& host, const browser::Page& page, const std::string& case_number,
                                   const SearchBounds& bounds = {});

// The digits of a text (every other character removed).
std::string case_number_digits(std::string_view case_number);

}  // namespace portal
}  // namespace kestrovan
