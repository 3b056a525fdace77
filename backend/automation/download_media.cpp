/*
 * Downloads a case's recordings into the module folder. _execute_download_media searches the case,
 * on eproc takes the case tab that the search opened, and hands that tab to download_all.
 * download_all expands the movement list and hidden media blocks, collects the media links and
 * runs _download_single_media on each until the host says to stop. Each recording is skipped when
 * a large enough file already holds its name; otherwise it is tried through ctx.http when that has
 * a session, then by a forced click and a script click, each waiting for a browser download that
 * store_download checks before naming it. A case tab this module opened is closed afterwards and
 * the main tab is brought back to the front.
 */
#include "backend/automation/download_media.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/automation/adaptive_timeouts.h"
#include "backend/automation/audit.h"
#include "backend/automation/debug_screenshot.h"
#include "backend/automation/download_eproc.h"
#include "backend/automation/download_store.h"
#include "backend/automation/element_lookup.h"
#include "backend/automation/http_session.h"
#include "backend/automation/module_policy.h"
#include "backend/automation/page_readiness.h"
#include "backend/automation/process_log.h"
#include "backend/automation/search_esaj.h"
#include "backend/automation/session_expiry.h"
#include "backend/automation/tabs.h"
#include "backend/common/log.h"

namespace kestrovan {

namespace downloads {

namespace {

using browser::ElementState;
using browser::Milliseconds;

// Passed to first_css_value as the fallback for the movements table key.
constexpr std::string_view MOVEMENTS_TABLE_FALLBACK = "#tabelaTodasMovimentacoes";
constexpr std::size_t ERROR_TEXT_LIMIT = 100;

enum class Strategy { direct_click, script_click };

// Strategy names only label log lines.
std::string_view strategy_name(Strategy s) { return s == Strategy::direct_click ? "Clique Direto" : "Clique via JS"; }

void record_media(PortalHost& host, const std::string& case_number, const std::filesystem::path& target) {
    if (SessionAudit* audit = host.session_audit()) audit->add_media(case_number, target.filename().string(), target);
}

// Shows every movement when the page offers the link.
void expand_movements(DownloadContext& ctx, const browser::Page& page) {
    PortalHost& host = ctx.host;
    host.log(level::INFO, "Expandindo lista de movimentações para localizar mídias...");
    // Without the link there is nothing to expand, and the search goes on over the movements
    // already shown.
    if (!portal::_find_element(host, page, "link_ver_todas_mov", portal::ACTION_CLICK,
                               ctx.bounds.media_all_movements_click, std::nullopt, false)) {
        return;
    }
    const std::string table =
        first_css_value(portal::_selector_map(host), "tabela_todas_movimentacoes", MOVEMENTS_TABLE_FALLBACK);
    try {
        page.locator(table).first().wait_for(ElementState::visible, Milliseconds{ctx.bounds.media_table_wait});
        portal::wait_for_esaj_loading(page, ctx.bounds.loading_timeout);
        host.log(level::INFO, "✓ Movimentações expandidas.");
    } catch (const std::exception&) {
        // A timeout here is only warned about; links are still sought on what the page shows.
        host.log(level::WARNING, "Timeout ao aguardar expansão das movimentações. Tentando continuar.");
    }
}

// Steps 2 to 7 on the tab that shows the case.
bool download_all(DownloadContext& ctx, const browser::Page& page, const ModuleWork& work) {
    PortalHost& host = ctx.host;
    expand_movements(ctx, page);
    _expand_hidden_media_blocks(ctx, page);

    const std::vector<MediaLink> links = _find_media_links(ctx, page);
    // A login page has no recordings, and its case is not one without them.
    if (portal::_session_lost(host, page)) return false;
    if (links.empty()) {
        host.log(level::INFO, "Nenhum link de mídia encontrado para este processo.");
        // A case with no recordings counts as done.
        return true;
    }
    host.log(level::SUCCESS,
             "Total de " + std::to_string(links.size()) + " mídia(s) encontrada(s). Iniciando downloads...");

    std::size_t successes = 0;
    for (std::size_t i = 0; i < links.size(); ++i) {
        // A stop ends the loop, and the downloads finished so far still decide the result.
        if (!host._should_continue_processing()) break;
        if (_download_single_media(ctx, page, work, i, links[i])) ++successes;
    }
    // One success is enough: 1 of 3 recordings gives true.
    if (successes > 0) {
        host.log(level::SUCCESS, "✅ Download de mídias concluído: " + std::to_string(successes) + "/" +
                                     std::to_string(links.size()) + " sucesso(s).");
        return true;
    }
    host.log(level::WARNING, "Nenhuma mídia foi baixada com sucesso.");
    return false;
}

}  // namespace

bool _download_single_media(DownloadContext& ctx, const browser::Page& page, const ModuleWork& work,
                            std::size_t index, const MediaLink& link) {
    PortalHost& host = ctx.host;
    // One-based for the logs; media_target_name still receives the zero-based index.
    const std::string n = std::to_string(index + 1);
    const std::string label = link.text.empty() ? "Midia_" + n : link.text;
    host.log(level::INFO, "Processando mídia " + n + ": " + label + " (" + link.file_name + ")");

    const std::filesystem::path target = work.folder / media_target_name(work.case_number, index, link.file_name);
    const std::string name = target.filename().string();
    // An existing file must exceed the minimum size to be kept; a smaller one is downloaded again.
    if (const auto size = stored_size(target); size && *size > EXISTING_MEDIA_MIN_BYTES) {
        host.log(level::INFO, "⏭️ Arquivo já existe e parece válido: " + name + " (" + megabytes(*size) +
                                  " MB) - Pulando.");
        return true;
    }

    if (!link.href.empty() && ctx.http && ctx.http->has_session()) {
        try {
            const std::string referer = page.url();
            // The case tab's address is both the referer and an input for resolving the link into
            // a direct address.
            const std::string url = media_direct_url(link.href, host.active_system().url("PORTAL"), referer);
            process_log::debug("[HTTP] Tentando download direto: " + link.file_name);
            // False or an exception leads to the browser clicks below, unless a stop was asked
            // for.
            if (ctx.http->_download_via_http(url, target, referer, content_check::Expected::recording)) {
                record_media(host, work.case_number, target);
                return true;
            }
            host.log(level::DEBUG, "[HTTP] Fallback para browser...");
        } catch (const std::exception& e) {
            host.log(level::DEBUG, std::string("[HTTP] Erro, usando fallback: ") + e.what());
        }
        // A stop cancels the direct download; fetching the same recording
        // again through the browser would only hold the stop up.
        if (host.stop_requested()) {
            process_log::debug("[HTTP] Download interrompido pela parada; sem fallback pelo navegador: " +
                               link.file_name);
            return false;
        }
    }

    try {
        // A failed scroll is ignored.
        link.element.scroll_into_view(Milliseconds{ctx.bounds.media_scroll});
    } catch (const std::exception&) {
        // Clicks work on elements outside the view too.
    }

    const long long download_limit = host.adaptive_timeouts().get("download_execute");
    // Tried in this order; a strategy that throws or is refused is logged at debug level and the
    // next one runs.
    for (const Strategy strategy : {Strategy::direct_click, Strategy::script_click}) {
        const std::string strategy_text(strategy_name(strategy));
        if (host.stop_requested()) return false;
        try {
            process_log::debug("Tentando download via: " + strategy_text + " para " + link.file_name);
            const auto download = expect_download_unless_stopped(
                host, page,
                [&] {
                    if (strategy == Strategy::direct_click) {
                        browser::ClickOptions forced;
                        forced.force = true;
                        forced.timeout = Milliseconds{ctx.bounds.media_force_click};
                        link.element.click(forced);
                    } else {
                        // Runs the element's own click in the page, with no browser actionability
                        // checks.
                        link.element.evaluate("el => el.click()");
                    }
                },
                download_limit);
            // An empty result means a stop ended the wait, so no further strategy runs.
            if (!download) {
                log_stop_during(host, "o download da mídia " + n);
                return false;
            }
            // Checked under a temporary name (an HTML or text page is no
            // recording) and only then put under the recording's name.
            StoreRequest request;
            request.part = part_name(target);
            request.expected = content_check::Expected::recording;
            // Every accepted type keeps the recording's name, and a smaller file already there may
            // be replaced.
            request.target_for = [&](content_check::Found) { return target; };
            request.replaceable = target;
            request.limit_ms = download_limit;
            const Stored stored = store_download(host, *download, request);
            if (stored.outcome == Stored::Outcome::stored) {
                host.log(level::SUCCESS, "✅ Download completo (" + strategy_text + "): " + name + " (" +
                                             megabytes(stored.bytes) + " MB)");
                record_media(host, work.case_number, target);
                return true;
            }
            if (stored.outcome == Stored::Outcome::stopped) {
                log_stop_during(host, "o download da mídia " + n);
                return false;
            }
            // Refused content with a problem text is logged as refused; an empty one as failed or
            // empty. The "failed" outcome is thrown so that the catch below records it as this
            // strategy failing.
            if (stored.outcome == Stored::Outcome::refused && stored.found != content_check::Found::empty) {
                host.log(level::ERROR, "Download recusado (" + strategy_text + "): " + stored.problem);
            } else if (stored.outcome == Stored::Outcome::refused) {
                host.log(level::ERROR, "Download falhou ou arquivo vazio (" + strategy_text + ").");
            } else {
                throw std::runtime_error(stored.problem);
            }
        } catch (const std::exception& e) {
            host.log(level::DEBUG, "Estratégia '" + strategy_text + "' falhou: " + cut(e.what(), ERROR_TEXT_LIMIT));
        }
    }
    host.log(level::ERROR, "Todas as estratégias falharam para a mídia " + n + ".");
    return false;
}

bool _execute_download_media(DownloadContext& ctx, const ModuleWork& work) {
    PortalHost& host = ctx.host;
    const bool eproc = host.active_system().key == "eproc";
    // The main tab unless eproc opens the case elsewhere; for e-SAJ it stays the main tab.
    browser::Page case_tab = ctx.page;
    bool own_tab = false;
    bool result = false;
    try {
        // The watch begins before the search, whose click opens the eproc case tab.
        portal::NewTabWatch watch(ctx.context);
        // A failed search leaves `result` false and skips the media search entirely.
        if (portal::_navigate_and_search(host, ctx.page, work.case_number, "CPOPG", ctx.bounds.search)) {
            // eproc opens the case in a new tab: the recordings are there, not
            // on the panel left in the main tab. Without the case, the panel
            // would pass for a case without recordings.
            bool found = true;
            if (eproc) {
                const EprocCaseTab tab = eproc_case_tab(ctx, watch, ctx.bounds.eproc_case_tab_limit);
                case_tab = tab.page;
                // Only a tab that opened counts as this module's own, so the main tab is never
                // closed below.
                own_tab = tab.opened;
                found = tab.found;
                // The missing-tab error is not logged when the cause was a stop request.
                if (!found && !host.stop_requested()) {
                    host.log(level::ERROR, eproc_case_tab_missing_message(work.case_number));
                }
                if (found) case_tab.wait_for_load_state(browser::LoadState::domcontentloaded);
            }
            // A lost session on the case tab also ends the case as false rather than as a case
            // without recordings.
            if (found && !portal::_session_lost(host, case_tab)) result = download_all(ctx, case_tab, work);
        }
    } catch (const std::exception& e) {
        host.log(level::ERROR, std::string("Erro inesperado no módulo de download de mídia: ") + e.what());
        const auto& settings = host.settings();
        if (settings.DEBUG_MODE) {
            // The screenshot shows the case tab, which is the main tab unless an eproc tab opened.
            portal::_capture_debug_screenshot(case_tab, work.case_number, "ERRO_MODULO_MIDIA", settings.SCRIPT_DIR);
        }
        result = false;
    }
    // Only a tab this module opened is closed, and focus then goes back to the main tab if it is
    // still open.
    if (own_tab) {
        close_tab_quietly(case_tab, ctx.page, "a aba do processo");
        try {
            if (ctx.page && !ctx.page.is_closed()) {
                browser::Page main_tab = ctx.page;
                main_tab.bring_to_front();
            }
        } catch (const std::exception& e) {
            process_log::debug(std::string("Falha ao trazer a aba principal a frente: ") + e.what());
        }
    }
    return result;
}

}  // namespace downloads

// The entry point that the modules call; it only forwards to the downloads namespace.
bool run_download_media(DownloadContext& ctx, const ModuleWork& work) {
    return downloads::_execute_download_media(ctx, work);
}

}  // namespace kestrovan
