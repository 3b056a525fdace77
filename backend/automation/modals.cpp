#include "backend/automation/modals.h"

#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/automation/fixed_pause.h"
#include "backend/automation/page_readiness.h"
#include "backend/automation/portal_session.h"
#include "backend/automation/process_log.h"
#include "backend/common/log.h"

namespace kestrovan::portal {

namespace {

using browser::Milliseconds;

// Hides the certificate modal, everything that looks like a modal dialog and
// the modal overlays. The selectors travel as the call's argument.
constexpr std::string_view HIDE_MODAL_SCRIPT = R"JS((sel) => {
  const hide = (el) => { if (el && el.style) el.style.display = 'none'; };
  hide(document.querySelector(sel.container));
  for (const s of sel.modals) document.querySelectorAll(s).forEach(hide);
  for (const s of sel.overlays) document.querySelectorAll(s).forEach(hide);
  return true;
})JS";

// Delivers a click to the element it is given.
constexpr std::string_view OVERLAY_CLICK_SCRIPT = "(el) => { el.click(); return true; }";

nlohmann::json hide_script_argument() {
    return {
        {"container", std::string(DIALOG_CONTAINER)},
        {"modals", {"#webSignerNaoInstalado", "[id*='webSigner']", ".spwModalContainer", ".modal", ".ui-dialog"}},
        {"overlays", {".ui-widget-overlay", ".modal-backdrop", ".blockOverlay"}},
    };
}

bool first_visible(const browser::Page& page, std::string_view selector) {
    return page.locator(selector).first().is_visible();
}

void settle(const browser::Page& page) { fixed_pause(page, MODAL_SETTLE_WAIT_MS); }

}  // namespace

bool _close_certificate_modal(PortalHost& host, const browser::Page& page) {
    try {
        std::string active;

        // First form: the dialog container holding the certificate modal
        // (visibility bound 200 ms; the layer answers at once).
        try {
            const auto container = page.locator(DIALOG_CONTAINER).first();
            if (container.is_visible() && container.locator(CERTIFICATE_MODAL_CONTENT).count() > 0) {
                active = std::string(DIALOG_CONTAINER);
                host.log(level::INFO, "⚠️ Modal de certificado detectado: #webSignerNaoInstalado em body > div:nth-child(9)");
                host.log(level::DEBUG, "Seletor detectado: " + active);
            }
        } catch (const std::exception&) {
            process_log::debug("Falha ao verificar modal webSignerNaoInstalado");
        }

        // Second form: the first candidate whose first match is visible.
        if (active.empty()) {
            for (const auto candidate : CERTIFICATE_MODAL_CANDIDATES) {
                try {
                    if (!first_visible(page, candidate)) continue;
                    active = std::string(candidate);
                    host.log(level::INFO, "⚠️ Modal Web Signer/Certificado detectado, fechando...");
                    host.log(level::DEBUG, "Seletor detectado: " + active);
                    break;
                } catch (const std::exception&) {
                    // An unusable candidate: try the next one.
                }
            }
        }
        if (active.empty()) return false;

        auto still_open = [&] { return first_visible(page, active); };
        browser::Page target = page;

        // Escape.
        try {
            target.press("Escape");
            settle(page);
            if (!still_open()) {
                host.log(level::INFO, active == DIALOG_CONTAINER ? "✓ Modal container fechado com sucesso (ESC)"
                                                                 : "✓ Modal Web Signer fechado com sucesso (ESC)");
                return true;
            }
        } catch (const std::exception&) {
            process_log::debug("Falha ao verificar fechamento de modal via ESC");
        }

        bool closed = false;

        // The close buttons, in order.
        for (const auto button_selector : CERTIFICATE_MODAL_CLOSE_BUTTONS) {
            try {
                const auto button = page.locator(button_selector).first();
                if (!button.is_visible()) continue;
                browser::ClickOptions force;
                force.force = true;
                button.click(force);
                settle(page);
                if (!still_open()) {
                    host.log(level::INFO, "✓ Modal Web Signer fechado com sucesso");
                    closed = true;
                    break;
                }
            } catch (const std::exception&) {
                // This button could not be used: try the next one.
            }
        }

        // The overlay behind the modal.
        if (!closed) {
            try {
                const auto overlay = page.locator(MODAL_OVERLAYS).first();
                if (overlay.is_visible()) {
                    // The click goes to the overlay element itself, without any
                    // check: a pointer click at the centre of a full-page
                    // overlay would land on the modal above it (or on one of
                    // its links) instead.
                    overlay.evaluate(OVERLAY_CLICK_SCRIPT);
                    settle(page);
                    if (!still_open()) {
                        host.log(level::SUCCESS, "Modal fechado clicando no overlay");
                        closed = true;
                    }
                }
            } catch (const std::exception&) {
                process_log::debug("Falha ao fechar modal via overlay click");
            }
        }

        // A double click on the page body.
        if (!closed) {
            try {
                browser::ClickOptions options;
                options.timeout = Milliseconds{MODAL_DBLCLICK_LIMIT_MS};
                page.locator("body").dblclick(options);
                settle(page);
                if (!still_open()) {
                    host.log(level::SUCCESS, "Modal fechado com clique duplo no body");
                    closed = true;
                }
            } catch (const std::exception&) {
                process_log::debug("Falha ao fechar modal via dblclick body");
            }
        }

        // Last resort: hide it.
        if (!closed) {
            try {
                page.evaluate(HIDE_MODAL_SCRIPT, hide_script_argument());
                host.log(level::SUCCESS, "Modal fechado via JavaScript");
                closed = true;
            } catch (const std::exception&) {
                process_log::debug("Falha ao fechar modal via JavaScript");
            }
        }
        return closed;
    } catch (const std::exception& e) {
        host.log(level::ERROR, std::string("Erro ao tentar fechar modal de certificado: ") + e.what());
        return false;
    }
}

void _dismiss_certificate_modal_after_download(PortalHost& host, const browser::Page& page) {
    try {
        if (!page || page.is_closed()) return;
    } catch (const std::exception&) {
        return;
    }
    if (_close_certificate_modal(host, page)) return;
    try {
        browser::Page target = page;
        target.bring_to_front();
        fixed_pause(page, MODAL_REFOCUS_WAIT_MS);
        _close_certificate_modal(host, page);
    } catch (const std::exception& e) {
        host.log(level::DEBUG, std::string("Falha no fallback de foco para fechar modal: ") + e.what());
    }
}

}  // namespace kestrovan::portal
