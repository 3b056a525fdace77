/*
 * Downloads an e-proc case file as one PDF: the main tab searches for the case, the case tab (new
 * or the same one) opens the document tree, every document is marked, and the page's
 * printable-version function is run with window.open wrapped so the PDF address it opens can be
 * read back. That address goes to the HTTP downloader first and to a fresh browser tab second, and
 * a good file is queued for processing and marked in the session audit.
 * _execute_download_autos_eproc is the entry point; download_steps records each tab and the dialog
 * subscription in an EprocTabs, so the entry point can remove and close them however the steps
 * end.
 */
#include "backend/automation/download_eproc.h"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/automation/adaptive_timeouts.h"
#include "backend/automation/audit.h"
#include "backend/automation/court_hosts.h"
#include "backend/automation/debug_screenshot.h"
#include "backend/automation/download_esaj.h"
#include "backend/automation/download_store.h"
#include "backend/automation/element_lookup_support.h"
#include "backend/automation/http_session.h"
#include "backend/automation/process_log.h"
#include "backend/automation/search_esaj.h"
#include "backend/automation/session_expiry.h"
#include "backend/automation/tabs.h"
#include "backend/common/log.h"

namespace kestrovan::downloads {

namespace {

using browser::ElementState;
using browser::Milliseconds;

// Both spellings are matched, with and without the accent.
constexpr std::string_view TREE_BUTTON = "a.infraButton:has-text('Arvore'), a.infraButton:has-text('Árvore')";
constexpr std::string_view MARK_ALL_LINK = "a:has-text('Marcar')";
constexpr std::size_t ADDRESS_LOG_LIMIT = 80;
constexpr std::size_t ERROR_LOG_LIMIT = 120;

// Marks every document of the tree (the page's own function).
constexpr std::string_view MARK_ALL_FUNCTION = "() => { checkTodosDocsArvore(); return true; }";
// Clicks the parent of the mark-all image.
constexpr std::string_view MARK_ALL_IMAGE =
    "() => { const img = document.querySelector('img[name=\"checkbox_checked\"]');"
    " if (!img || !img.parentElement) throw new Error('imagem de marcar todos nao encontrada');"
    " img.parentElement.click(); return true; }";
// Wraps window.open so that the last address it is given stays in
// window._captured_pdf_url; the page's own function still opens the window.
// Installing it twice on one document keeps the page's original function.
constexpr std::string_view INSTALL_CAPTURE =
    "() => { window._captured_pdf_url = null;"
    " const original = window.__kvPageOpen || window.open;"
    " window.__kvPageOpen = original;"
    " window.open = function (...args) {"
    "   try { window._captured_pdf_url = (args.length > 0 && args[0] != null) ? String(args[0]) : ''; } catch (e) {}"
    "   return original.apply(window, args); };"
    " return true; }";
// Builds the printable version when the page has the function.
constexpr std::string_view PRINT_VERSION =
    "() => { if (typeof window.gerarVersaoImpressao === 'function') { window.gerarVersaoImpressao(); }"
    " return true; }";
// The document tree is shown in the page: its mark-all function or image.
constexpr std::string_view TREE_SHOWN =
    "() => typeof window.checkTodosDocsArvore === 'function' ||"
    " !!document.querySelector('img[name=\"checkbox_checked\"]')";
// Null and undefined become an empty string, so the reply is text on each path and empty means
// nothing captured.
constexpr std::string_view READ_CAPTURE =
    "() => { const v = window._captured_pdf_url; return (v === null || v === undefined) ? '' : String(v); }";

// Tries three ways in order, each ending the method on success: the page's own mark-all function,
// the "Marcar" link once visible within eproc_mark_link, then the image script. Only the last is
// not caught, so when all three fail its exception reaches the catch in
// _execute_download_autos_eproc.
void mark_all(DownloadContext& ctx, const browser::Page& tree) {
    PortalHost& host = ctx.host;
    host.log(level::INFO, "[e-proc] Selecionando documentos (Marcar todos)...");
    try {
        tree.evaluate(MARK_ALL_FUNCTION);
        host.log(level::INFO, "[e-proc] Funcao checkTodosDocsArvore() executada.");
        return;
    } catch (const std::exception& e) {
        host.log(level::DEBUG, "[e-proc] JS direto falhou: " + cut(e.what(), ERROR_LOG_LIMIT));
    }
    try {
        const auto link = tree.locator(MARK_ALL_LINK).first();
        link.wait_for(ElementState::visible, Milliseconds{ctx.bounds.eproc_mark_link});
        link.click();
        host.log(level::INFO, "[e-proc] Botao 'Marcar' clicado.");
        return;
    } catch (const std::exception& e) {
        host.log(level::DEBUG, "[e-proc] Clique no botao 'Marcar' falhou: " + cut(e.what(), ERROR_LOG_LIMIT));
    }
    tree.evaluate(MARK_ALL_IMAGE);
    host.log(level::INFO, "[e-proc] Marcacao feita via JavaScript.");
}

// Polls the captured address; empty when nothing came within the limit or a
// stop was requested (the stop flag is read between reads, and during the
// pause between them at least once a second).
std::string poll_captured_url(DownloadContext& ctx, const browser::Page& tree) {
    // One read happens before the deadline is checked, so even a zero limit reads once; an empty
    // result means timeout or stop, which the caller tells apart through stop_requested().
    const auto end = std::chrono::steady_clock::now() + Milliseconds{ctx.bounds.eproc_capture_limit};
    while (true) {
        std::string value;
        try {
            const auto answer = tree.evaluate(READ_CAPTURE);
            if (answer.is_string()) value = portal::trim_text(answer.get<std::string>());
        } catch (const std::exception&) {
            // A failed read counts as nothing captured yet.
        }
        if (!value.empty()) return value;
        if (std::chrono::steady_clock::now() >= end) return {};
        if (!pause_unless_stopped(ctx.host, tree, ctx.bounds.eproc_capture_poll)) return {};
    }
}

// The download through a fresh tab, checked to be a PDF before it is put at
// `output`; true when it stands there. A stop or a refused answer leaves
// nothing behind.
bool browser_fallback(DownloadContext& ctx, const std::string& url, const std::filesystem::path& output,
                      browser::Page& fallback_tab) {
    PortalHost& host = ctx.host;
    try {
        // The tab is stored in the caller's record before anything can fail, so cleanup closes it
        // after an exception or a refused answer too.
        fallback_tab = ctx.context.new_page();
        browser::Page tab = fallback_tab;
        const auto download = expect_download_unless_stopped(
            host, tab,
            [&] {
                browser::GotoOptions navigation;
                navigation.timeout = Milliseconds{ctx.bounds.eproc_fallback_navigation};
                // Navigation waits only for commit, as the answer is expected to arrive as a
                // download rather than a page that loads.
                navigation.wait_until = browser::LoadState::commit;
                tab.goto_url(url, navigation);
            },
            ctx.bounds.eproc_fallback_download);
        // An empty result means there is no download to store; nothing is logged here.
        if (!download) return false;
        StoreRequest request;
        request.part = part_name(output);
        request.expected = content_check::Expected::pdf;
        // Whatever content is found, the target is `output`, and a file already there may be
        // replaced.
        request.target_for = [&](content_check::Found) { return output; };
        request.replaceable = output;
        request.limit_ms = ctx.bounds.eproc_fallback_download;
        const Stored stored = store_download(host, *download, request);
        switch (stored.outcome) {
            case Stored::Outcome::stored:
                return true;
            case Stored::Outcome::stopped:
                return false;
            case Stored::Outcome::refused:
                host.log(level::ERROR, "[e-proc] Download pelo navegador recusado: " + stored.problem);
                return false;
            case Stored::Outcome::failed:
                break;
        }
        host.log(level::ERROR, "[e-proc] Falha no download pelo navegador: " + stored.problem);
        return false;
    } catch (const std::exception& e) {
        host.log(level::ERROR, std::string("[e-proc] Falha no download pelo navegador: ") + e.what());
        return false;
    }
}

// Filled step by step by download_steps so that the caller's cleanup can close every tab and drop
// the dialog handler even when the steps throw halfway.
struct EprocTabs {
    browser::Page case_tab;
    browser::Page tree_tab;
    browser::Page fallback_tab;
    std::optional<browser::SubscriptionId> dialog_subscription;
};

// Returns true only when a non-empty PDF stands at `output`; each failing step returns false or
// throws, and the tabs it opens are left in `tabs` for the caller to close.
bool download_steps(DownloadContext& ctx, const ModuleWork& work, const std::filesystem::path& output,
                    EprocTabs& tabs) {
    PortalHost& host = ctx.host;
    const DownloadBounds& bounds = ctx.bounds;
    const std::string name = output.filename().string();

    // The watch begins before the search, whose click opens the case tab.
    portal::NewTabWatch case_watch(ctx.context);
    if (!portal::_navigate_and_search(host, ctx.page, work.case_number, work.address_key, bounds.search)) {
        return false;
    }

    host.log(level::INFO, "[e-proc] Aguardando abertura do processo em nova aba...");
    const EprocCaseTab found = eproc_case_tab(ctx, case_watch, bounds.eproc_case_tab_limit);
    if (!found.found) {
        // A stop also leaves the tab missing, but is not logged as an error.
        if (!host.stop_requested()) host.log(level::ERROR, eproc_case_tab_missing_message(work.case_number));
        return false;
    }
    tabs.case_tab = found.page;
    if (found.opened) {
        host.log(level::INFO, "[e-proc] Processo aberto em nova aba: " + cut(tabs.case_tab.url(), ADDRESS_LOG_LIMIT) +
                                  "...");
    } else {
        host.log(level::WARNING, "[e-proc] Nova aba nao detectada, usando pagina atual.");
    }
    const browser::Page& case_tab = tabs.case_tab;
    case_tab.wait_for_load_state(browser::LoadState::domcontentloaded);
    if (portal::_session_lost(host, case_tab)) return false;
    fixed_pause(case_tab, bounds.eproc_after_case_loaded);

    host.log(level::INFO, "[e-proc] Procurando botao 'Arvore'...");
    // With :visible inside the selector, waiting for the first match to be attached already waits
    // for a visible button.
    const auto tree_button = case_tab.locator(std::string(":is(") + std::string(TREE_BUTTON) + "):visible").first();
    tree_button.wait_for(ElementState::attached, Milliseconds{bounds.eproc_tree_button});
    host.log(level::INFO, "[e-proc] Clicando no botao 'Arvore'...");
    // The address and the new-tab watch are taken before the click, so both a tree shown in place
    // and a tab opened by the click are detected.
    const std::string case_address = case_tab.url();
    portal::NewTabWatch tree_watch(ctx.context);
    tree_button.click();

    // The tree opens in a new tab, or in the case tab (a new address or the
    // tree drawn in the page).
    auto tree_in_place = [&] {
        try {
            if (case_tab.url() != case_address) return true;
            const auto shown = case_tab.evaluate(TREE_SHOWN);
            return shown.is_boolean() && shown.get<bool>();
        } catch (const std::exception&) {
            return false;  // the page is between two documents
        }
    };
    // When neither a new tab nor an in-place change comes within eproc_tree_tab_limit, the else
    // branch still uses the case tab and the flow goes on there.
    const auto tree_tab = tree_watch.wait(host, case_tab, bounds.eproc_tree_tab_limit, tree_in_place);
    if (tree_tab && !(*tree_tab == case_tab)) {
        tabs.tree_tab = *tree_tab;
        portal::wait_for_address(host, tabs.tree_tab, bounds.eproc_tree_tab_limit);
        host.log(level::INFO, "[e-proc] Arvore aberta em nova aba: " + cut(tabs.tree_tab.url(), ADDRESS_LOG_LIMIT) +
                                  "...");
    } else {
        tabs.tree_tab = case_tab;
        host.log(level::INFO, "[e-proc] Arvore na mesma aba.");
    }
    browser::Page tree = tabs.tree_tab;
    tree.wait_for_load_state(browser::LoadState::domcontentloaded);
    if (portal::_session_lost(host, tree)) return false;
    fixed_pause(tree, bounds.eproc_after_tree);

    mark_all(ctx, tree);

    host.log(level::INFO, "[e-proc] Gerando versao para impressao...");
    // The capture must be installed before the printable version is built, so the address that
    // version hands to window.open is recorded.
    tree.evaluate(INSTALL_CAPTURE);

    // The flag lives in a shared_ptr that the handler holds a copy of, so it outlives this frame
    // until the caller removes the subscription.
    auto accepted = std::make_shared<bool>(false);
    PortalHost* host_ptr = &host;
    // The default policy is set before subscribing; the handler only records whether a dialog was
    // accepted and logs it.
    tree.set_dialog_policy(browser::DialogPolicy{});
    tabs.dialog_subscription = tree.on_dialog([accepted, host_ptr](const browser::DialogInfo& info) {
        if (!info.accepted) {
            process_log::debug("[e-proc] Dialog nao pode ser aceito: " + info.message);
            return;
        }
        *accepted = true;
        host_ptr->log(level::INFO, "[e-proc] Dialog aceito.");
    });

    try {
        tree.evaluate(PRINT_VERSION);
    } catch (const std::exception& e) {
        host.log(level::ERROR, std::string("[e-proc] Falha ao executar gerarVersaoImpressao(): ") + e.what());
        return false;
    }

    // Waits at most eproc_dialog_checks steps of eproc_dialog_step, 6 × 500 = 3000 ms by default,
    // ending early on an accepted dialog or a stop; no dialog is not a failure, and polling runs
    // anyway.
    for (int i = 0; i < bounds.eproc_dialog_checks && !*accepted && !host.stop_requested(); ++i) {
        tree.wait_for_timeout(Milliseconds{bounds.eproc_dialog_step});
    }

    std::string url = poll_captured_url(ctx, tree);
    if (url.empty() && host.stop_requested()) {
        log_stop_during(host, "a captura do endereço do PDF");
        return false;
    }
    if (url.empty()) {
        // The three minutes in the message match the default eproc_capture_limit of 180000 ms.
        host.log(level::ERROR, "[e-proc] URL do PDF nao foi capturada em 3 minutos.");
        return false;
    }
    // A relative capture such as "controlador.php?x" is resolved against the court's eproc base.
    if (!starts_with_http(url)) {
        url = absolute_eproc_url(url, court_hosts().eproc_base_url);
        host.log(level::INFO, "[e-proc] URL convertida para absoluta: " + cut(url, ERROR_LOG_LIMIT));
    }

    host.log(level::INFO, "[e-proc] Baixando PDF via HTTP com autenticacao...");
    bool good = false;
    // Without an HTTP downloader the flow goes straight to the browser fallback, which a stop
    // skips.
    if (ctx.http) good = ctx.http->_download_via_http(url, output, tree.url(), content_check::Expected::pdf);
    if (!good && !host.stop_requested()) {
        host.log(level::WARNING, "[e-proc] Download via HTTP falhou. Tentando pelo navegador em nova aba...");
        good = browser_fallback(ctx, url, output, tabs.fallback_tab);
    }
    if (!good && host.stop_requested()) {
        // A stop is no failure of the download: the audit stays as it was.
        log_stop_during(host, "o download do PDF");
        return false;
    }

    SessionAudit* audit = host.session_audit();
    const auto size = stored_size(output);
    // A download reported as good but leaving no file or an empty one still counts as a failure
    // and is marked ERRO in the audit.
    if (!good || !size || *size == 0) {
        // An empty file left by the browser would pass for the case file later.
        if (size && *size == 0) remove_quietly(output);
        if (audit) audit->update_pdf_status(work.case_number, "ERRO", std::nullopt, "Falha no download do PDF e-proc");
        return false;
    }

    host.log(level::SUCCESS, "[e-proc] PDF baixado: " + name + " (" + megabytes(*size) + " MB)");
    // Processing is queued before the audit is marked OK, the same order as when the file was
    // already on disk.
    if (wants_pdf_processing(work.case_options)) {
        host._enqueue_pdf_for_processing(output, work.case_number, work.case_options);
    }
    if (audit) audit->update_pdf_status(work.case_number, "OK", output);
    return true;
}

}  // namespace

std::string absolute_eproc_url(const std::string& captured, const std::string& eproc_base_url) {
    if (starts_with_http(captured)) return captured;
    std::size_t start = 0;
    while (start < captured.size() && captured[start] == '/') ++start;
    std::string base = eproc_base_url;
    if (base.empty()) base = "https://" + court_hosts().eproc_host + "/eproc/";
    if (base.back() != '/') base += '/';
    return resolve_url(base, captured.substr(start));
}

EprocCaseTab eproc_case_tab(DownloadContext& ctx, portal::NewTabWatch& watch, long long limit_ms) {
    // The main tab that left the panel shows the case itself.
    auto opened_in_place = [&] {
        try {
            const std::string address = portal::lower_ascii(ctx.page.url());
            return !address.empty() && address != "about:blank" &&
                   address.find(portal::EPROC_PANEL_MARKER) == std::string::npos;
        } catch (const std::exception&) {
            return false;
        }
    };
    EprocCaseTab result;
    // A watched tab wins; otherwise the in-place check runs once more after the wait. When neither
    // holds, found stays false and page is the main tab.
    if (const auto tab = watch.wait(ctx.host, ctx.page, limit_ms, opened_in_place)) {
        portal::wait_for_address(ctx.host, *tab, limit_ms);
        result.page = *tab;
        result.opened = true;
        result.found = true;
    } else if (opened_in_place()) {
        result.page = ctx.page;
        result.found = true;
    } else {
        result.page = ctx.page;
    }
    return result;
}

std::string eproc_case_tab_missing_message(const std::string& case_number) {
    return "[e-proc] Aba do processo não encontrada: o e-proc não abriu o processo " + case_number +
           " (nem em nova aba, nem na aba do painel).";
}

// After download_steps returns or throws a std::exception, the dialog handler is removed, the
// flow's tabs are closed and the main tab is brought to the front before the steps' result is
// returned.
bool _execute_download_autos_eproc(DownloadContext& ctx, const ModuleWork& work) {
    PortalHost& host = ctx.host;
    // Any other format only draws a warning; the output is the PDF path in each case.
    if (download_format(work.case_options) != "pdf") {
        host.log(level::WARNING, "[e-proc] Formato ZIP nao e suportado no fluxo original. Usando PDF.");
    }
    const std::filesystem::path output = esaj_pdf_path(work);
    // A file over EXISTING_CASE_FILE_MIN_BYTES (10240 bytes) counts as done, while 10240 bytes or
    // less is downloaded again; a skipped file is still queued for processing and marked OK, as a
    // fresh download would be.
    if (const auto size = stored_size(output); size && *size > EXISTING_CASE_FILE_MIN_BYTES) {
        host.log(level::INFO, "[e-proc] PDF ja baixado: " + output.filename().string() + " (" + megabytes(*size) +
                                  " MB) - Pulando download.");
        if (wants_pdf_processing(work.case_options)) {
            host._enqueue_pdf_for_processing(output, work.case_number, work.case_options);
        }
        if (SessionAudit* audit = host.session_audit()) audit->update_pdf_status(work.case_number, "OK", output);
        return true;
    }

    EprocTabs tabs;
    bool result = false;
    std::vector<browser::Page> before;
    try {
        // If the snapshot cannot be read it stays empty, and the final sweep then closes every
        // open tab except the main one.
        before = ctx.context.pages();
    } catch (const std::exception& e) {
        process_log::debug(std::string("[e-proc] Abas abertas nao lidas: ") + e.what());
    }
    try {
        result = download_steps(ctx, work, output, tabs);
    } catch (const std::exception& e) {
        host.log(level::ERROR, std::string("[e-proc] Falha no fluxo de download de autos: ") + e.what());
        const auto& settings = host.settings();
        // A screenshot is taken only in debug mode and only once the case tab was found.
        if (settings.DEBUG_MODE && tabs.case_tab) {
            portal::_capture_debug_screenshot(tabs.case_tab, work.case_number, "ERRO_AUTOS_EPROC", settings.SCRIPT_DIR);
        }
        result = false;
    }

    // The dialog handler belongs to this flow; the page's policy keeps
    // accepting dialogs without it.
    if (tabs.dialog_subscription && tabs.tree_tab) {
        try {
            tabs.tree_tab.unsubscribe(*tabs.dialog_subscription);
        } catch (const std::exception& e) {
            process_log::debug(std::string("[e-proc] Falha ao remover o tratamento de dialogos: ") + e.what());
        }
    }
    close_tab_quietly(tabs.fallback_tab, ctx.page, "a aba do download pelo navegador");
    // The tree tab is closed separately only when it differs from the case tab, and
    // close_tab_quietly never closes the main tab, which may be the case tab itself.
    if (!(tabs.tree_tab == tabs.case_tab)) close_tab_quietly(tabs.tree_tab, ctx.page, "a aba da arvore");
    close_tab_quietly(tabs.case_tab, ctx.page, "a aba do processo");
    // The printable version opens a window of its own: every tab this flow
    // opened goes.
    try {
        for (const auto& tab : new_tabs_since(ctx.context, before)) close_tab_quietly(tab, ctx.page, "uma aba do e-proc");
    } catch (const std::exception& e) {
        process_log::debug(std::string("[e-proc] Falha ao fechar abas: ") + e.what());
    }
    try {
        if (ctx.page && !ctx.page.is_closed()) {
            browser::Page main_tab = ctx.page;
            // Errors here are only logged, so cleanup never replaces the steps' result.
            main_tab.bring_to_front();
        }
    } catch (const std::exception& e) {
        process_log::debug(std::string("[e-proc] Falha ao trazer a aba principal a frente: ") + e.what());
    }
    return result;
}

}  // namespace kestrovan::downloads
