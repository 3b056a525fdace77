// The "Salvar documento" button of the e-SAJ viewer, pressed by the first of
// five means that works: the button by id (double click, else two clicks), the
// same button inside the portal's dialog container, the catalogue's
// definitions, any dialog button that is not "Cancelar", and last a diagnosis
// that lists the candidates and presses the real button when it finds it.
#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "backend/automation/download_context.h"
#include "backend/automation/download_esaj.h"
#include "backend/automation/element_lookup.h"
#include "backend/automation/element_lookup_support.h"
#include "backend/automation/portal_session.h"
#include "backend/automation/process_log.h"
#include "backend/common/log.h"

namespace kestrovan::downloads {

namespace {

using browser::ElementState;
using browser::Milliseconds;

// The plain id of the save button, shared by attempt 1 and the id check in the diagnosis.
constexpr std::string_view SAVE_DOCUMENT = "#btnDownloadDocumento";
// Attempt 2 looks for the same id only inside the ninth child of the body.
constexpr std::string_view SAVE_DOCUMENT_IN_CONTAINER = "body > div:nth-child(9) #btnDownloadDocumento";
constexpr std::string_view DIALOG_BUTTONS = "div.blockUI input[type='button'], div.blockUI button";
// The diagnosis casts a wider net: any id containing "Download" or value containing "Salvar", plus
// the real button.
constexpr std::string_view DIAGNOSIS_CANDIDATES = "[id*='Download'], [value*='Salvar'], #btnDownloadDocumento";
// The limit passed to cut for error texts in debug lines.
constexpr std::size_t ERROR_TEXT_LIMIT = 100;
// Only the first five candidates are inspected; the debug line still reports the full count.
constexpr int DIAGNOSIS_LIMIT = 5;

browser::ClickOptions click_options(long long timeout_ms, bool force) {
    browser::ClickOptions options;
    options.timeout = Milliseconds{timeout_ms};
    options.force = force;
    return options;
}

// A double click, else two clicks 0.2 s apart; gives which one worked.
// Throws when both failed.
bool press_twice(const browser::Page& viewer, const browser::Locator& button, const DownloadBounds& bounds,
                 bool force) {
    try {
        button.dblclick(click_options(bounds.double_click_timeout, force));
        return true;
    } catch (const std::exception& e) {
        process_log::debug(std::string("Duplo clique em 'Salvar documento' falhou: ") + e.what());
    }
    // Forced presses use the double-click timeout for their single clicks too; unforced ones use
    // single_click_timeout.
    const long long single = force ? bounds.double_click_timeout : bounds.single_click_timeout;
    button.click(click_options(single, force));
    fixed_pause(viewer, bounds.pause_between_clicks);
    button.click(click_options(single, force));
    // False here means the two single clicks worked, not that the press failed; a failure throws
    // from click.
    return false;
}

// Attempt 1: the button by id, once visible.
bool by_id(DownloadContext& ctx, const browser::Page& viewer) {
    try {
        const auto button = viewer.locator(std::string(SAVE_DOCUMENT) + ":visible").first();
        // Throws on timeout, caught below, so the caller moves on to attempt 2.
        button.wait_for(ElementState::attached, Milliseconds{ctx.bounds.save_button_visible});
        button.scroll_into_view();
        if (press_twice(viewer, button, ctx.bounds, false)) {
            ctx.host.log(level::INFO, "Botão 'Salvar documento' (#btnDownloadDocumento) clicado com DUPLO CLIQUE");
        } else {
            ctx.host.log(level::INFO, "Botão 'Salvar documento' (#btnDownloadDocumento) clicado DUAS VEZES");
        }
        return true;
    } catch (const std::exception& e) {
        ctx.host.log(level::DEBUG, "Tentativa direta com #btnDownloadDocumento falhou: " + cut(e.what(), ERROR_TEXT_LIMIT));
        return false;
    }
}

// Attempt 2: the button inside the dialog container, forced.
bool in_container(DownloadContext& ctx, const browser::Page& viewer) {
    try {
        const auto button = viewer.locator(SAVE_DOCUMENT_IN_CONTAINER).first();
        // An invisible container button is a plain false, without any click.
        if (!button.is_visible()) return false;
        if (press_twice(viewer, button, ctx.bounds, true)) {
            ctx.host.log(level::INFO, "Botão 'Salvar documento' clicado com DUPLO CLIQUE no modal div:nth-child(9)");
        } else {
            ctx.host.log(level::INFO, "Botão 'Salvar documento' clicado DUAS VEZES no modal div:nth-child(9)");
        }
        return true;
    } catch (const std::exception& e) {
        process_log::debug(std::string("Tentativa no modal div:nth-child(9) falhou: ") + e.what());
        return false;
    }
}

// Attempt 4: the first dialog button whose text is not "Cancelar".
bool any_dialog_button(DownloadContext& ctx, const browser::Page& viewer) {
    try {
        for (const auto& button : viewer.locator(DIALOG_BUTTONS).all()) {
            try {
                // Text comes from the "value" attribute, else the inner text, each with a 1 s
                // limit.
                std::string text = button.get_attribute("value", Milliseconds{1000}).value_or("");
                if (text.empty()) text = button.inner_text(Milliseconds{1000});
                text = portal::trim_text(text);
                // Empty texts are skipped, as are texts containing "Cancelar" in exactly these two
                // spellings.
                if (text.empty() || text.find("Cancelar") != std::string::npos ||
                    text.find("cancelar") != std::string::npos) {
                    continue;
                }
                // The first button left is force-clicked; one that throws is skipped by the inner
                // catch and the next is tried.
                button.click(click_options(ctx.bounds.double_click_timeout, true));
                ctx.host.log(level::INFO, "Botão clicado: " + text);
                return true;
            } catch (const std::exception& e) {
                process_log::debug(std::string("Botão do modal ignorado: ") + e.what());
            }
        }
    } catch (const std::exception& e) {
        process_log::debug(std::string("Busca de botões do modal falhou: ") + e.what());
    }
    return false;
}

// Attempt 5: lists the candidates and presses the real button when visible.
bool diagnose(DownloadContext& ctx, const browser::Page& viewer) {
    PortalHost& host = ctx.host;
    host.log(level::ERROR, "Falha ao clicar em 'Salvar documento' após tentativas com seletores específicos");
    bool clicked = false;
    try {
        const auto candidates = viewer.locator(DIAGNOSIS_CANDIDATES).all();
        std::vector<std::string> details;
        // For example, 8 candidates give 5 detail entries and a log line that reads "(8)".
        const int shown = std::min(static_cast<int>(candidates.size()), DIAGNOSIS_LIMIT);
        for (int i = 0; i < shown; ++i) {
            const auto& element = candidates[static_cast<std::size_t>(i)];
            try {
                const auto id = element.get_attribute("id", Milliseconds{1000});
                const auto value = element.get_attribute("value", Milliseconds{1000});
                (void)element.inner_text(Milliseconds{1000});
                const bool visible = element.is_visible();
                details.push_back("#" + std::to_string(i) + " ID='" + id.value_or("None") + "' Value='" +
                                  value.value_or("None") + "' Vis=" + (visible ? "True" : "False"));
                // At most one press per diagnosis: `clicked` blocks a second match.
                if (!clicked && visible && id && *id == "btnDownloadDocumento") {
                    try {
                        element.dblclick(click_options(ctx.bounds.double_click_timeout, true));
                        host.log(level::SUCCESS, "Botão #btnDownloadDocumento clicado com DUPLO CLIQUE via debug!");
                    } catch (const std::exception&) {
                        // When the forced double click fails, two forced clicks with the usual
                        // pause are tried; if these throw, the entry turns into an "(erro ao
                        // analisar)" entry.
                        element.click(click_options(ctx.bounds.double_click_timeout, true));
                        fixed_pause(viewer, ctx.bounds.pause_between_clicks);
                        element.click(click_options(ctx.bounds.double_click_timeout, true));
                        host.log(level::SUCCESS, "Botão #btnDownloadDocumento clicado DUAS VEZES via debug!");
                    }
                    clicked = true;
                }
            } catch (const std::exception&) {
                details.push_back("#" + std::to_string(i) + " (erro ao analisar)");
            }
        }
        std::string joined;
        for (std::size_t k = 0; k < details.size(); ++k) {
            if (k > 0) joined += "; ";
            joined += details[k];
        }
        // The details are logged even when nothing was clicked, as the record of what the dialog
        // held.
        host.log(level::DEBUG, "Botões encontrados (" + std::to_string(candidates.size()) + "): " + joined);
    } catch (const std::exception& e) {
        host.log(level::DEBUG, "Erro no debug de botões: " + cut(e.what(), ERROR_TEXT_LIMIT));
    }
    return clicked;
}

}  // namespace

// Attempts run in order and the first that clicks ends the search; a later attempt never runs
// after an earlier one reported a click.
bool _click_save_document(DownloadContext& ctx, const browser::Page& viewer) {
    if (by_id(ctx, viewer)) return true;
    if (in_container(ctx, viewer)) return true;
    // Attempt 3: the catalogue entry for the final save button.
    if (portal::_find_element(ctx.host, viewer, "v_btn_download_final", portal::ACTION_CLICK,
                              ctx.bounds.final_button_timeout, std::nullopt, false)) {
        ctx.host.log(level::INFO, "Botão 'Salvar documento' clicado via find_element_robustly");
        return true;
    }
    if (any_dialog_button(ctx, viewer)) return true;
    return diagnose(ctx, viewer);
}

}  // namespace kestrovan::downloads
