// What the download flows (e-SAJ and eproc case files, hearing recordings)
// work with, passed explicitly: the worker's side (PortalHost), the main tab
// and its browser context, the direct HTTP downloader and the bounds of every
// wait. Also the small helpers the three flows share: case-option reads, file
// sizes in megabytes, the fixed pauses (counted, so a benchmark can compare the
// wall time of a batch with the time the flows spent in mandated pauses), tab
// closing, and address resolution.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/automation/fixed_pause.h"
#include "backend/automation/search_eproc.h"
#include "backend/automation/search_esaj.h"
#include "browser/browser.h"
#include "browser/page.h"

namespace kestrovan {

class HttpDownloader;
class PortalHost;

// Limits and fixed pauses of the flows, in milliseconds. The defaults are the
// production values; tests shorten them through this record only.
struct DownloadBounds {
    // e-SAJ case file.
    long long viewer_tab_timeout = 120000;      // new tab after clicking the viewer link
    long long select_timeout = 30000;           // "Selecionar"
    long long save_timeout = 15000;             // "Salvar"
    long long options_dialog_timeout = 10000;   // options dialog visible
    long long format_option_timeout = 10000;    // each format option
    long long continue_timeout = 15000;         // "Continuar" through the catalogue
    long long save_button_wait = 300000;        // "Salvar documento" visible after confirming
    long long save_button_visible = 10000;      // "Salvar documento" visible before clicking
    long long double_click_timeout = 5000;
    long long single_click_timeout = 2000;
    long long final_button_timeout = 5000;      // v_btn_download_final
    long long pause_after_save = 2000;          // after "Salvar"
    long long pause_after_continue = 2000;      // after "Continuar"
    long long pause_after_save_seen = 1000;     // after "Salvar documento" showed
    long long pause_between_clicks = 200;       // between the two clicks of a double attempt
    long long loading_timeout = 30000;          // each page settling

    // eproc case file.
    long long eproc_case_tab_limit = 30000;     // the case tab opening after the search
    long long eproc_after_case_loaded = 3000;
    long long eproc_tree_button = 10000;        // "Árvore" visible
    long long eproc_tree_tab_limit = 10000;     // the tree showing (new tab or in place) after the click
    long long eproc_after_tree = 2000;          // after the tree loaded
    long long eproc_mark_link = 5000;           // "Marcar" visible
    int eproc_dialog_checks = 6;
    long long eproc_dialog_step = 500;
    long long eproc_capture_limit = 180000;     // the captured PDF address
    long long eproc_capture_poll = 2000;
    long long eproc_fallback_download = 180000; // browser fallback: the download
    long long eproc_fallback_navigation = 60000;

    // Recordings.
    long long media_all_movements_click = 5000;
    long long media_table_wait = 15000;
    long long media_expander_click = 1000;
    long long media_expander_pause = 200;
    long long media_scroll = 3000;
    long long media_force_click = 5000;

    portal::SearchBounds search;
    portal::EprocSearchBounds eproc_search;
};

struct DownloadContext {
    PortalHost& host;
    browser::Page page;                  // the main tab
    browser::BrowserContext context;     // its browser context
    HttpDownloader* http = nullptr;      // direct downloads; null: none
    DownloadBounds bounds{};
};

namespace downloads {

// A megabyte for the log lines.
inline constexpr double BYTES_PER_MB = 1048576.0;
// A case file on disk larger than this counts as already downloaded.
inline constexpr std::uintmax_t EXISTING_CASE_FILE_MIN_BYTES = 10240;
// A recording on disk larger than this counts as already downloaded.
inline constexpr std::uintmax_t EXISTING_MEDIA_MIN_BYTES = 1024;

// A boolean case option: true, a non-zero number or a text such as "true".
bool option_set(const nlohmann::ordered_json& options, std::string_view key);
// `download_format` in lower case, "pdf" when absent or empty.
std::string download_format(const nlohmann::ordered_json& options);
// Any of cortar_assinatura, comprimir_pdf, export_txt, export_json.
bool wants_pdf_processing(const nlohmann::ordered_json& options);

// Size of a regular file, absent when it does not exist or cannot be read.
std::optional<std::uintmax_t> stored_size(const std::filesystem::path& path);
// Bytes as megabytes with one decimal ("1.5").
std::string megabytes(std::uintmax_t bytes);
// Removes a file, ignoring every failure.
void remove_quietly(const std::filesystem::path& path);

// `text` cut to `limit` characters (code points).
std::string cut(std::string_view text, std::size_t limit);

// The counted fixed pause (fixed_pause.h).
using kestrovan::fixed_pause;

// Closes `tab` unless it is absent, closed or the main tab; a failure goes to
// the process log.
void close_tab_quietly(const browser::Page& tab, const browser::Page& main_tab, std::string_view what);

// The open tabs of `context` that are not in `before` (in the order they appeared).
std::vector<browser::Page> new_tabs_since(const browser::BrowserContext& context,
                                          const std::vector<browser::Page>& before);

// Resolves a relative reference against an absolute address (RFC 3986: the
// reference's scheme, authority, path with dot segments removed, query).
std::string resolve_url(const std::string& base, const std::string& reference);
// Whether `text` begins with "http" in any case.
bool starts_with_http(std::string_view text);

}  // namespace downloads
}  // namespace kestrovan
