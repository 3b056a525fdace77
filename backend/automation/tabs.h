// Tab tidying after each case: keeps one working tab (the working page when it
// is still open, else the first open tab), closes the others, and on eproc
// brings the working tab back to the user's panel. And the watch over tabs a
// flow's action opens (the eproc case and tree tabs).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "browser/browser.h"
#include "browser/page.h"

namespace kestrovan {

class PortalHost;

namespace portal {

// `working_page` is the session's working page and is replaced by the tab that
// is kept (or by a new tab on PORTAL when none is open). An absent `context`
// does nothing. Never throws.
void _sanitize_browser_tabs(PortalHost& host, const browser::BrowserContext& context, browser::Page& working_page);

// The tabs a browser context opens from the moment the watch is made, told by
// the layer's new-page event. A flow makes the watch, does what opens a tab (a
// click, a search) and then waits for the tab with a deadline, instead of a
// fixed pause and one look at the tab list: a portal that is slow to open its
// tab is still followed, and one that opens none is noticed.
class NewTabWatch {
public:
    explicit NewTabWatch(const browser::BrowserContext& context);
    ~NewTabWatch();
    NewTabWatch(const NewTabWatch&) = delete;
    NewTabWatch& operator=(const NewTabWatch&) = delete;

    // The first tab opened since the watch began that is still open. Waits
    // for one up to `limit_ms`, checking every `step_ms` (the layer delivers
    // its events during the wait on `pump`, a page of the context), and gives
    // up early when `settled` answers true (the flow saw that no tab will
    // come, such as a page that changed in place) or a stop was requested on
    // `host`. Absent when no tab opened.
    std::optional<browser::Page> wait(PortalHost& host, const browser::Page& pump, long long limit_ms,
                                      const std::function<bool()>& settled = {}, long long step_ms = 100);

    // The tabs opened so far that are still open, in the order they opened.
    std::vector<browser::Page> opened() const;

private:
    browser::BrowserContext context_;
    std::shared_ptr<std::vector<browser::Page>> pages_ = std::make_shared<std::vector<browser::Page>>();
    std::optional<browser::SubscriptionId> subscription_;
};

// Waits up to `limit_ms` for `tab` to leave "about:blank" (a portal may open
// an empty window and send it to its address afterwards); true when it did or
// never was blank. Gives up early on a stop requested on `host`.
bool wait_for_address(PortalHost& host, const browser::Page& tab, long long limit_ms, long long step_ms = 100);

}  // namespace portal
}  // namespace kestrovan
