/*
 * Runs the e-SAJ case-file download. _execute_download_autos sends eproc work to the eproc flow
 * and skips a file already stored above the size floor; otherwise download_steps searches the case
 * and opens the viewer tab with the click inside wait_for_page. It then clicks through
 * "Selecionar", "Salvar", the format choice and "Continuar", and waits for the download that
 * _click_save_document starts. store_download checks the arrival under a temporary name and picks
 * the PDF or ZIP path by what it found. Flow stops travel as their own exception types, not
 * std::exception, so only real faults reach the error line and debug screenshot.
 */
#include "backend/automation/download_esaj.h"

#include <cctype>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "backend/automation/adaptive_timeouts.h"
#include "backend/automation/audit.h"
#include "backend/automation/debug_screenshot.h"
#include "backend/automation/download_eproc.h"
#include "backend/automation/download_store.h"
#include "backend/automation/element_lookup.h"
#include "backend/automation/element_lookup_support.h"
#include "backend/automation/env_settings.h"
#include "backend/automation/modals.h"
#include "backend/automation/module_policy.h"
#include "backend/automation/page_readiness.h"
#include "backend/automation/process_log.h"
#include "backend/automation/search_esaj.h"
#include "backend/automation/task_records.h"
#include "backend/common/log.h"

namespace kestrovan {

namespace downloads {

namespace {

using browser::ElementState;
using browser::Milliseconds;

// The options dialog and the confirm buttons of the viewer.
constexpr std::string_view OPTIONS_DIALOG = "div.blockUI.blockMsg";
// Second and third tries of click_continue, after the catalogue entry: the id button gets a forced
// click, the value match a plain one, each only when visible.
constexpr std::string_view CONTINUE_BY_ID = "#botaoContinuar";
constexpr std::string_view CONTINUE_BY_VALUE = "input[value='Continuar']";
// Used here only to wait for the button to show; the clicking is left to _click_save_document.
constexpr std::string_view SAVE_DOCUMENT = "#btnDownloadDocumento";

// Ends the flow at once with a false result, its line already logged.
struct FlowStop {};

// The click on the viewer link failed inside the wait for the new tab.
struct ViewerLinkFailed {};

// No save attempt clicked inside the wait for the download.
struct SaveNotClicked {};

// Waits until an element matching `selector` is visible; false when the limit ran out.
bool wait_visible(const browser::Page& page, std::string_view selector, long long timeout_ms) {
    try {
        // The ":visible" filter makes waiting for "attached" end only once a visible match exists,
        // so this works as a wait for visibility.
        page.locator(std::string(selector) + ":visible").first().wait_for(ElementState::attached,
                                                                           Milliseconds{timeout_ms});
        return true;
    } catch (const std::exception& e) {
        // Only a timeout becomes false; any other error goes up to the caller's catch.
        if (portal::is_timeout_error(e)) return false;
        throw;
    }
}

// "Continuar" of the options dialog, in three ways.
bool click_continue(DownloadContext& ctx, const browser::Page& viewer) {
    PortalHost& host = ctx.host;
    if (portal::_find_element(host, viewer, "v_btn_continuar", portal::ACTION_CLICK, ctx.bounds.continue_timeout,
                              std::nullopt, false)) {
        host.log(level::INFO, "Botão 'Continuar' clicado via seletor padrão");
        return true;
    }
    // Reached only when the catalogue lookup found nothing to click; the forced click skips the
    // browser's actionability checks on a button that is visible but may be covered.
    try {
        const auto button = viewer.locator(CONTINUE_BY_ID).first();
        if (button.is_visible()) {
            browser::ClickOptions forced;
            forced.force = true;
            button.click(forced);
            host.log(level::INFO, "Botão 'Continuar' clicado via força");
            return true;
        }
    } catch (const std::exception& e) {
        process_log::debug(std::string("Clique forçado em 'Continuar' falhou: ") + e.what());
    }
    try {
        const auto button = viewer.locator(CONTINUE_BY_VALUE).first();
        if (button.is_visible()) {
            button.click();
            host.log(level::INFO, "Botão 'Continuar' clicado via value");
            return true;
        }
    } catch (const std::exception& e) {
        process_log::debug(std::string("Clique em 'Continuar' pelo value falhou: ") + e.what());
    }
    return false;
}

// The format choice; gives the format in force afterwards ("pdf" or "zip").
std::string choose_format(DownloadContext& ctx, const browser::Page& viewer, const std::string& format) {
    PortalHost& host = ctx.host;
    const long long limit = ctx.bounds.format_option_timeout;
    // A requested PDF falls back to the ZIP option; for example, with no single-PDF option on the
    // dialog this returns "zip", and the caller then goes on with "zip".
    if (format == "pdf") {
        host.log(level::INFO, "Selecionando opção: Todas as peças em um único arquivo PDF");
        if (portal::_find_element(host, viewer, "v_opcao_unico_pdf", portal::ACTION_CHECK, limit, std::nullopt,
                                  false)) {
            return "pdf";
        }
        host.log(level::WARNING, "Falha ao selecionar PDF único. Tentando ZIP como fallback...");
        if (!portal::_find_element(host, viewer, "v_opcao_zip", portal::ACTION_CHECK, limit, std::nullopt, false)) {
            host.log(level::ERROR, "Falha ao selecionar formato de download.");
            // Thrown instead of returning false so that _execute_download_autos ends the case as
            // false without the generic error line or a screenshot, since the reason is already
            // logged.
            throw FlowStop{};
        }
        return "zip";
    }
    host.log(level::INFO, "Selecionando opção: Um arquivo para cada documento (ZIP)");
    if (!portal::_find_element(host, viewer, "v_opcao_zip", portal::ACTION_CHECK, limit, std::nullopt, false)) {
        host.log(level::ERROR, "Falha ao selecionar opção de ZIP.");
        throw FlowStop{};
    }
    return format;
}

// Notes on a stored ZIP.
void note_zip(PortalHost& host, const nlohmann::ordered_json& options, const std::string& format) {
    // True when anything beyond the raw file was asked for: a PDF or any of the four export or
    // processing options.
    const bool wanted = format == "pdf" || option_set(options, "export_txt") || option_set(options, "export_json") ||
                        option_set(options, "anonimizar") || option_set(options, "classificar");
    // In download-only mode nothing is processed anyway, so only the note about a PDF request
    // answered with a ZIP is logged.
    if (host.settings().DOWNLOAD_ONLY_MODE) {
        if (format == "pdf") {
            host.log(level::INFO, "Modo somente download: portal retornou ZIP e a conversão para PDF foi ignorada.");
        }
        return;
    }
    // With no processing wanted, a ZIP needs no note.
    if (!wanted) return;
    host.log(level::WARNING, "Pipeline Vorelia não disponível. ZIP salvo sem processamento.");
    if (format == "pdf") host.log(level::INFO, "Fallback: ZIP salvo. Use o Vorelia para gerar PDF bundle.");
}

// Steps 2 to 18 of the flow; `viewer` receives the viewer tab once it opened.
// `replaceable` is the file the flow judged not downloaded yet (absent or too small).
bool download_steps(DownloadContext& ctx, const ModuleWork& work, std::string format,
                    const std::filesystem::path& replaceable, browser::Page& viewer) {
    PortalHost& host = ctx.host;
    const browser::Page& page = ctx.page;
    const DownloadBounds& bounds = ctx.bounds;
    auto& timeouts = host.adaptive_timeouts();
    const std::string& key = work.address_key;

    // Nothing has opened yet on this failure, so `viewer` stays empty.
    if (!portal::_navigate_and_search(host, page, work.case_number, key, bounds.search)) return false;

    host.log(level::INFO, "Abrindo Pasta Digital...");
    portal::_close_certificate_modal(host, page);

    try {
        // wait_for_page runs the click and waits for the tab it opens. A failed lookup throws
        // ViewerLinkFailed out of the wait, which tells it apart from a timeout; a timeout would
        // be a std::exception handled by the outer catch.
        viewer = ctx.context.wait_for_page(
            [&] {
                if (!portal::_find_element(host, page, "visualizar_autos", portal::ACTION_CLICK,
                                           timeouts.get("element_wait"))) {
                    throw ViewerLinkFailed{};
                }
            },
            Milliseconds{bounds.viewer_tab_timeout});
    } catch (const ViewerLinkFailed&) {
        host.log(level::ERROR, "Falha ao clicar no link da Pasta Digital.");
        return false;
    }

    // The modal is closed again on the main tab, after the viewer opened.
    portal::_close_certificate_modal(host, page);
    viewer.wait_for_load_state(browser::LoadState::domcontentloaded, Milliseconds{timeouts.get("page_load")});
    portal::wait_for_esaj_loading(viewer, bounds.loading_timeout);

    // Upper-case copy only for the log line; `format` itself stays as given.
    std::string upper = format;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    host.log(level::INFO, "Configurando download (Formato: " + upper + ")...");

    if (!portal::_find_element(host, viewer, "v_btn_selecionar", portal::ACTION_CLICK, bounds.select_timeout)) {
        host.log(level::ERROR, "Falha ao clicar em 'Selecionar'.");
        return false;
    }
    portal::wait_for_esaj_loading(viewer, bounds.loading_timeout);

    if (!portal::_find_element(host, viewer, "v_btn_salvar", portal::ACTION_CLICK, bounds.save_timeout)) {
        host.log(level::ERROR, "Falha ao clicar em 'Salvar'.");
        return false;
    }

    fixed_pause(viewer, bounds.pause_after_save);
    // A missing dialog is only warned about: choose_format still tries its options, and it throws
    // FlowStop if it finds none.
    if (wait_visible(viewer, OPTIONS_DIALOG, bounds.options_dialog_timeout)) {
        host.log(level::INFO, "Modal de opções de download detectado");
    } else {
        host.log(level::WARNING, "Modal não apareceu, tentando continuar");
    }

    // `format` now holds what was actually chosen, so after the PDF fallback note_zip receives
    // "zip" and skips its PDF-request notes.
    format = choose_format(ctx, viewer, format);

    host.log(level::INFO, "Procurando botão 'Continuar' no modal...");
    if (!click_continue(ctx, viewer)) {
        host.log(level::ERROR, "Falha ao clicar em 'Continuar' após múltiplas tentativas");
        return false;
    }

    fixed_pause(viewer, bounds.pause_after_continue);
    host.log(level::INFO, "Aguardando botão 'Salvar documento' aparecer...");
    // False comes from either a timeout or a stop request; the stop check tells them apart. After
    // a plain timeout the save attempts still run.
    if (wait_visible_unless_stopped(host, viewer, std::string(SAVE_DOCUMENT), bounds.save_button_wait)) {
        host.log(level::INFO, "Botão 'Salvar documento' detectado");
        fixed_pause(viewer, bounds.pause_after_save_seen);
    } else if (host.stop_requested()) {
        log_stop_during(host, "a espera do botão 'Salvar documento'");
        return false;
    } else {
        host.log(level::WARNING, "Botão 'Salvar documento' não apareceu em 5 minutos");
    }

    host.log(level::INFO, "Procurando botões no modal de download...");
    const long long download_limit = timeouts.get("download_execute");
    std::optional<browser::Download> started;
    try {
        // An empty result means a stop ended the wait. SaveNotClicked means none of the save
        // attempts clicked, and the last of them has already logged the error.
        started = expect_download_unless_stopped(
            host, viewer,
            [&] {
                if (!_click_save_document(ctx, viewer)) throw SaveNotClicked{};
            },
            download_limit);
    } catch (const SaveNotClicked&) {
        return false;
    }
    if (!started) {
        log_stop_during(host, "a espera do download dos autos");
        return false;
    }
    const browser::Download& download = *started;

    try {
        // A failure to read the address is swallowed below and does not affect the download.
        const std::string address = download.url();
        host.log(level::DEBUG, "[URL-DOWNLOAD] " + address);
    } catch (const std::exception&) {
        // The source address is only a diagnostic.
    }

    // What arrived decides the name: a PDF takes the PDF name, a ZIP the ZIP
    // name; anything else (an error or login page under the file's headers)
    // is refused and leaves nothing on disk. The file is checked under a
    // temporary name and only then put in place.
    const std::filesystem::path pdf_path = esaj_pdf_path(work);
    const std::filesystem::path zip_path = esaj_zip_path(work);
    StoreRequest request;
    request.part = part_name(pdf_path);
    request.expected = content_check::Expected::case_file;
    // Only a PDF found in the content takes the PDF name; any other accepted content goes to the
    // ZIP name.
    request.target_for = [&](content_check::Found found) {
        return found == content_check::Found::pdf ? pdf_path : zip_path;
    };
    // The caller's candidate file, judged absent or too small, may be overwritten.
    request.replaceable = replaceable;
    request.limit_ms = download_limit;
    const Stored stored = store_download(host, download, request);

    SessionAudit* audit = host.session_audit();
    switch (stored.outcome) {
        case Stored::Outcome::stored:
            break;
        case Stored::Outcome::stopped:
            log_stop_during(host, "o download dos autos");
            return false;
        case Stored::Outcome::failed:
            // Becomes a std::exception for the outer catch, which logs it with the address key
            // and, in debug mode, screenshots the viewer.
            throw std::runtime_error(stored.problem);
        case Stored::Outcome::refused:
            if (stored.found == content_check::Found::empty) {
                // For an empty file, the browser's suggested name picks which of the two names the
                // error line shows.
                const bool suggested_pdf = has_pdf_extension(download.suggested_filename());
                host.log(level::ERROR, "Arquivo baixado parece estar corrompido ou vazio: " +
                                           (suggested_pdf ? pdf_path : zip_path).filename().string());
                if (audit) {
                    audit->update_pdf_status(work.case_number, "ERRO", std::nullopt, "Arquivo corrompido ou vazio");
                }
            } else {
                host.log(level::ERROR, "Arquivo recusado (" + key + "): " + stored.problem);
                if (audit) audit->update_pdf_status(work.case_number, "ERRO", std::nullopt, "Arquivo recusado: " + stored.problem);
            }
            return false;
    }

    const std::filesystem::path& target = stored.path;
    const std::string name = target.filename().string();
    const bool is_pdf = stored.found == content_check::Found::pdf;
    host.log(level::SUCCESS, "✅ Arquivo baixado (" + key + "): " + name + " (" + megabytes(stored.bytes) + " MB)");
    if (!is_pdf) {
        // A stored ZIP is never enqueued for PDF processing; it only gets the notes.
        note_zip(host, work.case_options, format);
    } else {
        host.log(level::SUCCESS, "PDF único baixado: " + name);
        if (wants_pdf_processing(work.case_options)) {
            host._enqueue_pdf_for_processing(target, work.case_number, work.case_options);
        }
    }
    // The audit records OK with the final path, PDF or ZIP.
    if (audit) audit->update_pdf_status(work.case_number, "OK", target);
    return true;
}

}  // namespace

std::filesystem::path esaj_pdf_path(const ModuleWork& work) {
    return work.folder / (safe_case_number(work.case_number) + "_" + work.address_key + ".pdf");
}

// Outside single-folder mode the ZIP name has no address key, so 1st- and 2nd-instance ZIPs of a
// case in separate folders keep the plain case number.
std::filesystem::path esaj_zip_path(const ModuleWork& work) {
    // In single-folder mode both instances share one folder: the ZIP carries
    // the address key as the PDF does, or the second would take the first's.
    if (option_set(work.case_options, "single_folder")) {
        return work.folder / (safe_case_number(work.case_number) + "_" + work.address_key + ".zip");
    }
    return work.folder / (safe_case_number(work.case_number) + ".zip");
}

bool has_pdf_extension(const std::string& suggested_name) {
    // Compares only the last extension, lower-cased: "Autos.PDF" gives true, "autos.pdf.zip" gives
    // false.
    const std::string ext = portal::lower_ascii(std::filesystem::path(suggested_name).extension().string());
    return ext == ".pdf";
}

bool _execute_download_autos(DownloadContext& ctx, const ModuleWork& work) {
    PortalHost& host = ctx.host;
    // eproc work leaves before any e-SAJ file check.
    if (host.active_system().key == "eproc") return _execute_download_autos_eproc(ctx, work);

    const std::string format = download_format(work.case_options);
    // Only the file for the requested format counts: asking for "pdf" with just the ZIP on disk
    // downloads again.
    const std::filesystem::path candidate = format == "pdf" ? esaj_pdf_path(work) : esaj_zip_path(work);
    // The size must exceed the minimum; a file of exactly that size is fetched again.
    if (const auto size = stored_size(candidate); size && *size > EXISTING_CASE_FILE_MIN_BYTES) {
        host.log(level::INFO, "Autos já baixados: " + candidate.filename().string() + " (" + megabytes(*size) +
                                  " MB) - Pulando download.");
        if (format == "pdf" && wants_pdf_processing(work.case_options)) {
            host._enqueue_pdf_for_processing(candidate, work.case_number, work.case_options);
        }
        return true;
    }

    // Stays empty until wait_for_page assigns it, which is why the screenshot is guarded by
    // `viewer`.
    browser::Page viewer;
    bool result = false;
    try {
        result = download_steps(ctx, work, format, candidate, viewer);
    } catch (const FlowStop&) {
        result = false;
    } catch (const std::exception& e) {
        host.log(level::ERROR, "Falha no fluxo de download de autos (" + work.address_key + "): " + e.what());
        const auto& settings = host.settings();
        if (settings.DEBUG_MODE && viewer) {
            portal::_capture_debug_screenshot(viewer, work.case_number, "ERRO_AUTOS_" + work.address_key,
                                              settings.SCRIPT_DIR);
        }
        result = false;
    }

    // Runs after every outcome caught above, so a failed case does not leave its viewer tab open.
    close_tab_quietly(viewer, ctx.page, "a aba da Pasta Digital");
    try {
        // Errors here are only logged at debug level and never change `result`.
        portal::_dismiss_certificate_modal_after_download(host, ctx.page);
    } catch (const std::exception& e) {
        host.log(level::DEBUG, std::string("Erro ao processar modal de certificado: ") + e.what());
    }
    return result;
}

}  // namespace downloads

// The entry point that the modules call; it only forwards to the downloads namespace.
bool run_download_autos(DownloadContext& ctx, const ModuleWork& work) {
    return downloads::_execute_download_autos(ctx, work);
}

}  // namespace kestrovan
