// Page settling on e-SAJ: waits until the blocking overlay is gone, the busy
// indicators are hidden and the network is idle, without waiting out a
// download dialog that expects a click. Writes to the process log only.
#pragma once

#include <string_view>

#include "browser/page.h"

namespace kestrovan::portal {

// The dialog container: the ninth child element of the page body, where e-SAJ
// places its dialogs.
inline constexpr std::string_view DIALOG_CONTAINER = "body > div:nth-child(9)";
// The download dialog's buttons inside the dialog container.
inline constexpr std::string_view DOWNLOAD_DIALOG_BUTTON = "#btnDownloadDocumento";
inline constexpr std::string_view CONTINUE_DIALOG_BUTTON = "#botaoContinuar";
// The blocking overlay and the buttons that make it a dialog.
inline constexpr std::string_view BLOCKING_OVERLAY = "div.blockUI";
inline constexpr std::string_view BLOCKING_OVERLAY_BUTTONS =
    "input[type='button'], button, #btnDownloadDocumento, #botaoContinuar";
// Busy indicators.
inline constexpr std::string_view BUSY_INDICATORS = ".spinner, .loading-overlay, [role='progressbar']";

// Default limit of each wait.
inline constexpr long long LOADING_DEFAULT_TIMEOUT_MS = 30000;
// Bounds of the dialog and overlay checks, and the cap of the network-idle wait.
inline constexpr long long DIALOG_CHECK_BOUND_MS = 500;
inline constexpr long long OVERLAY_CHECK_BOUND_MS = 1000;
inline constexpr long long NETWORK_IDLE_CAP_MS = 10000;

// Waits for the page to settle, each wait bounded by `timeout` milliseconds
// (the network-idle wait by at most 10 s). Never throws; a wait that runs out
// is logged as a warning and the caller goes on.
void wait_for_esaj_loading(const browser::Page& page, long long timeout = LOADING_DEFAULT_TIMEOUT_MS,
                           bool skip_blockui_modal = false);

}  // namespace kestrovan::portal
