#include "backend/automation/page_readiness.h"

#include <algorithm>
#include <exception>
#include <string>

#include "backend/automation/element_lookup_support.h"
#include "backend/automation/fixed_pause.h"
#include "backend/automation/process_log.h"

namespace kestrovan::portal {

using browser::ElementState;
using browser::Milliseconds;

void wait_for_esaj_loading(const browser::Page& page, long long timeout, bool skip_blockui_modal) {
    const Milliseconds limit{timeout};
    try {
        if (!skip_blockui_modal) {
            // A download dialog waits for a click: waiting it out would only
            // cost the whole limit. The layer's visibility test answers at once
            // (bound 500 ms).
            const auto container = page.locator(DIALOG_CONTAINER).first();
            if (container.is_visible() && (container.locator(DOWNLOAD_DIALOG_BUTTON).count() > 0 ||
                                           container.locator(CONTINUE_DIALOG_BUTTON).count() > 0)) {
                return;
            }
            // A blocking overlay without buttons goes away by itself; one with
            // buttons is a dialog and is not waited for (visibility bound 1000 ms).
            const auto overlay = page.locator(BLOCKING_OVERLAY).first();
            if (overlay.is_visible()) {
                try {
                    if (overlay.locator(BLOCKING_OVERLAY_BUTTONS).count() == 0) {
                        overlay.wait_for(ElementState::detached, limit);
                    }
                } catch (const std::exception&) {
                    overlay.wait_for(ElementState::detached, limit);
                }
            }
        }
        page.locator(BUSY_INDICATORS).first().wait_for(ElementState::hidden, limit);
        wait_for_network_idle(page, Milliseconds{std::min(timeout, NETWORK_IDLE_CAP_MS)});
    } catch (const std::exception& e) {
        if (is_timeout_error(e)) {
            process_log::warning("Timeout (" + std::to_string(timeout) +
                                 "ms) aguardando fim do loading (BlockUI/Spinner). Tentando continuar.");
        } else {
            process_log::debug("Erro ao aguardar fim do loading");
        }
    }
}

}  // namespace kestrovan::portal
