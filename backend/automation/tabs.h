// Tab tidying after each case: keeps one working tab (the working page when it
// is still open, else the first open tab), closes the others, and on eproc
// brings the working tab back to the user's panel.
#pragma once

#include "browser/browser.h"
#include "browser/page.h"

namespace kestrovan {

class PortalHost;

namespace portal {

// `working_page` is the session's working page and is replaced by the tab that
// is kept (or by a new tab on PORTAL when none is open). An absent `context`
// does nothing. Never throws.
void _sanitize_browser_tabs(PortalHost& host, const browser::BrowserContext& context, browser::Page& working_page);

}  // namespace portal
}  // namespace kestrovan
