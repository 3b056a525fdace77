/*
 * Keeps the browser to one working tab between cases and follows tabs that a flow's action opens.
 * _sanitize_browser_tabs lists the context's open pages and keeps the working page if it is still
 * open, else the first one. It closes the rest and, on eproc, sends the kept tab back to the
 * panel. NewTabWatch snapshots the pages open at construction and subscribes to the context's
 * new-page event. It collects only later pages, in a vector shared with the callback, and wait
 * polls that vector while pumping events through a page of the context. wait_for_address is a
 * separate poll for a tab still on about:blank.
 */
#include "backend/automation/tabs.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "backend/automation/adaptive_timeouts.h"
#include "backend/automation/court_hosts.h"
#include "backend/automation/element_lookup_support.h"
#include "backend/automation/module_policy.h"
#include "backend/automation/portal_session.h"
#include "backend/automation/process_log.h"
#include "backend/automation/search_eproc.h"
#include "backend/common/log.h"

namespace kestrovan::portal {

namespace {

browser::GotoOptions portal_navigation(PortalHost& host) {
    browser::GotoOptions options;
    options.timeout = browser::Milliseconds{host.adaptive_timeouts().get("page_load")};
    // Uses domcontentloaded rather than load, so returning to the portal does not wait for every
    // resource.
    options.wait_until = browser::LoadState::domcontentloaded;
    return options;
}

}  // namespace

void _sanitize_browser_tabs(PortalHost& host, const browser::BrowserContext& context, browser::Page& working_page) {
    try {
        if (!context) return;

        std::vector<browser::Page> open;
        // A listing failure returns with working_page untouched.
        try {
            for (const auto& candidate : context.pages()) {
                if (!candidate.is_closed()) open.push_back(candidate);
            }
        } catch (const std::exception&) {
            process_log::warning("Falha ao listar abas do contexto");
            return;
        }

        const std::string portal_url = host.active_system().url(URL_PORTAL);
        // With no tab open, a fresh page replaces working_page before navigating, so even a failed
        // goto leaves the caller holding a page of the context.
        if (open.empty()) {
            try {
                browser::BrowserContext owner = context;
                working_page = owner.new_page();
                working_page.goto_url(portal_url, portal_navigation(host));
            } catch (const std::exception&) {
                process_log::warning("Falha ao recriar aba principal apos limpeza");
            }
            return;
        }

        // The working page counts only if it is among the open pages, compared with Page equality.
        const bool working_open =
            working_page && std::find(open.begin(), open.end(), working_page) != open.end();
        // Example: tabs [A, B, C] with working page B keep B and close A and C; if the working
        // page is already closed, A is kept.
        browser::Page primary = working_open ? working_page : open.front();

        int closed = 0;
        for (auto& other : open) {
            if (other == primary) continue;
            try {
                other.close();
                // Only successful closes are counted, so the INFO line reports the tabs actually
                // closed.
                ++closed;
            } catch (const std::exception&) {
                process_log::warning("Falha ao fechar aba auxiliar");
            }
        }

        // Assigned even when the working page was already the primary one, so the caller always
        // ends with the kept tab.
        working_page = primary;
        try {
            working_page.bring_to_front();
        } catch (const std::exception&) {
            process_log::warning("Falha ao trazer aba principal para frente");
        }

        if (host.active_system().key == "eproc") {
            try {
                const std::string address = lower_ascii(working_page.url());
                const std::string eproc_host = lower_ascii(court_hosts().eproc_host);
                // The panel is reloaded when the address lacks either the eproc host or
                // EPROC_PANEL_MARKER, with both compared lowercased.
                if (address.find(eproc_host) == std::string::npos ||
                    address.find(EPROC_PANEL_MARKER) == std::string::npos) {
                    working_page.goto_url(portal_url, portal_navigation(host));
                }
            } catch (const std::exception&) {
                process_log::warning("Falha ao retornar ao painel do e-proc apos saneamento de abas");
            }
        }

        // No INFO line is written when nothing was closed.
        if (closed > 0) {
            host.log(level::INFO, "[Abas] " + std::to_string(closed) + " aba(s) auxiliar(es) fechada(s).");
        }
    } catch (const std::exception& e) {
        process_log::warning(std::string("Falha ao sanear abas do navegador: ") + e.what());
    }
}

NewTabWatch::NewTabWatch(const browser::BrowserContext& context) : context_(context) {
    if (!context_) return;
    try {
        // The tabs open now are not news, even when the layer's word about one
        // of them (a tab announced a moment ago, a working tab that changed
        // process on a navigation) reaches this thread only after the watch
        // began. Listed before subscribing, so a tab opened in between is
        // still reported.
        auto known = std::make_shared<std::vector<browser::Page>>(context_.pages());
        // The lambda captures a copy of the shared pointer, so the vector it appends to stays
        // alive as long as the subscription holds the callback.
        auto pages = pages_;
        subscription_ = context_.on_page([pages, known](browser::Page page) {
            // Pages in the snapshot and pages already collected are both skipped, so each new tab
            // is recorded once, in arrival order.
            if (std::find(known->begin(), known->end(), page) != known->end()) return;
            if (std::find(pages->begin(), pages->end(), page) != pages->end()) return;
            pages->push_back(std::move(page));
        });
    } catch (const std::exception& e) {
        // A failure leaves subscription_ empty, so the watch reports no tabs and the destructor
        // does nothing.
        process_log::debug(std::string("Falha ao observar novas abas: ") + e.what());
    }
}

NewTabWatch::~NewTabWatch() {
    // Unsubscribes only when the constructor managed to subscribe.
    if (!subscription_) return;
    try {
        context_.unsubscribe(*subscription_);
    } catch (const std::exception& e) {
        process_log::debug(std::string("Falha ao deixar de observar novas abas: ") + e.what());
    }
}

std::vector<browser::Page> NewTabWatch::opened() const {
    std::vector<browser::Page> out;
    for (const auto& page : *pages_) {
        try {
            // Tabs closed since they opened are filtered out at each call, but they stay in the
            // collected vector.
            if (!page.is_closed()) out.push_back(page);
        } catch (const std::exception&) {
            // A tab that cannot be asked about is gone.
        }
    }
    return out;
}

std::optional<browser::Page> NewTabWatch::wait(PortalHost& host, const browser::Page& pump, long long limit_ms,
                                               const std::function<bool()>& settled, long long step_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (true) {
        // The tab check comes before settled and the deadline, so a tab that arrived together with
        // the settle signal is still returned.
        if (const auto tabs = opened(); !tabs.empty()) return tabs.front();
        if (settled && settled()) return std::nullopt;
        // A stop request ends the wait the same way the deadline does; a limit_ms of 0 still
        // checks once and returns without pumping.
        if (host.stop_requested() || std::chrono::steady_clock::now() >= end) return std::nullopt;
        // The layer runs the new-page events of this thread during its waits.
        pump.wait_for_timeout(browser::Milliseconds{step_ms});
    }
}

bool wait_for_address(PortalHost& host, const browser::Page& tab, long long limit_ms, long long step_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (true) {
        try {
            if (tab.is_closed()) return false;
            const std::string address = lower_ascii(tab.url());
            // An empty address counts as not yet navigated, just like about:blank.
            if (!address.empty() && address != "about:blank") return true;
        } catch (const std::exception&) {
            // A page that cannot be read ends the wait as false, the same as a closed tab.
            return false;
        }
        if (host.stop_requested() || std::chrono::steady_clock::now() >= end) return false;
        // The pause runs on the tab itself; limit 1000 with step 100 gives roughly ten checks.
        tab.wait_for_timeout(browser::Milliseconds{step_ms});
    }
}

}  // namespace kestrovan::portal
