// Case search on eproc: types the case number into the quick-search box of the
// user's panel and presses the "open in new tab" icon; the portal opens the
// case in a new tab, which the eproc download flow picks up.
#pragma once

#include <string>
#include <string_view>

#include "browser/page.h"

namespace kestrovan {

class PortalHost;

namespace portal {

// Fixed page elements of the eproc panel.
inline constexpr std::string_view EPROC_QUICK_SEARCH_FIELD = "#txtNumProcessoPesquisaRapida";
inline constexpr std::string_view EPROC_OPEN_BUTTON_ICON = "i.material-icons.icon-aligned.pr-0";
inline constexpr std::string_view EPROC_OPEN_BUTTON_TEXT = "open_in_new";
// Marker of the user's panel in an eproc address.
inline constexpr std::string_view EPROC_PANEL_MARKER = "acao=painel";

// The bounds of the eproc search, in milliseconds (production values by default).
struct EprocSearchBounds {
    long long before_click_wait = 1000;  // after typing, before the click
    long long open_button_wait = 5000;   // the open button becoming visible
    long long after_open_wait = 2000;    // after the case was opened
};

// True when the case was opened (in a new tab, which is not checked here).
bool _navigate_and_search_eproc(PortalHost& host, const browser::Page& page, const std::string& case_number,
                                const EprocSearchBounds& bounds = {});

}  // namespace portal
}  // namespace kestrovan
