// The certificate (WebSigner) modal of e-SAJ: detection in the dialog
// container or among a list of modal candidates, then closing by escalating
// means: Escape, the close buttons, the overlay, a double click on the body,
// and last a script that hides the modal.
#pragma once

#include <array>
#include <string_view>

#include "browser/page.h"

namespace kestrovan {

class PortalHost;

namespace portal {

// The modal's content.
inline constexpr std::string_view CERTIFICATE_MODAL_CONTENT = "#webSignerNaoInstalado";

// Modal candidates, in the order they are tried.
inline constexpr std::array<std::string_view, 12> CERTIFICATE_MODAL_CANDIDATES = {
    "body > div:nth-child(9) #webSignerNaoInstalado",
    "body > div:nth-child(9)",
    "#webSignerNaoInstalado",
    "#modalWebSigner",
    "div[id*='webSigner']",
    "div[id*='WebSigner']",
    "div.spwModalContainer",
    "div.modal:has-text('certificado')",
    "div.modal:has-text('Certificado')",
    "div.modal:has-text('assinatura digital')",
    "div[role='dialog']:has-text('certificado')",
    "div.ui-dialog:has-text('certificado')",
};

// Close buttons, in the order they are tried.
inline constexpr std::array<std::string_view, 13> CERTIFICATE_MODAL_CLOSE_BUTTONS = {
    "#webSignerNaoInstalado > div > button.fecharModalInstalacao.spwBotao",
    "button.fecharModalInstalacao",
    "#fecharModal",
    "button.spwBotao:has-text('Fechar')",
    "button:has-text('Fechar')",
    "button:has-text('FECHAR')",
    "button.close",
    "button[aria-label='Fechar']",
    "button[title='Fechar']",
    "a.fecharModal",
    "a:has-text('Fechar')",
    "span.ui-icon-close",
    "button.ui-dialog-titlebar-close",
};

// Modal overlays.
inline constexpr std::string_view MODAL_OVERLAYS = "div.ui-widget-overlay, div.modal-backdrop, div.blockOverlay";

// Bounds of the detection and of the checks after each closing attempt, and
// the fixed waits.
inline constexpr long long MODAL_DETECTION_BOUND_MS = 200;
inline constexpr long long MODAL_GONE_CHECK_BOUND_MS = 500;
inline constexpr long long MODAL_OVERLAY_CHECK_BOUND_MS = 500;
inline constexpr long long MODAL_DBLCLICK_LIMIT_MS = 500;
inline constexpr long long MODAL_SETTLE_WAIT_MS = 500;
inline constexpr long long MODAL_REFOCUS_WAIT_MS = 200;

// Finds and closes the certificate modal. True when a modal was found and
// closed (or hidden by the script); false when none was found or closing
// failed. Window lines go through host.log.
bool _close_certificate_modal(PortalHost& host, const browser::Page& page);

// After a download: tries _close_certificate_modal and, when it gives false,
// brings the page to the front and tries once more. Nothing for an absent or
// closed page.
void _dismiss_certificate_modal_after_download(PortalHost& host, const browser::Page& page);

}  // namespace portal
}  // namespace kestrovan
