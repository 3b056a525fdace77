// e-SAJ case search (first instance under /cpopg, second under /cposg): the
// search form, the answer (case page, "not found" message or a list of
// results) and the case page with its movements and recordings.
#include <algorithm>

#include "portal_sim/case_documents.h"
#include "portal_sim/http_util.h"
#include "portal_sim/page_context.h"
#include "portal_sim/routes.h"

namespace kestrovan::portal_sim {

namespace {

// The prefix is used both to build URLs for this instance and to strip the path in
// serve_esaj_search. The instance is the key passed to Case::instance and Case::code, and the
// title goes to the page.
struct Grade {
    std::string prefix;    // "/cpopg" or "/cposg"
    std::string instance;  // "1g" or "2g"
    std::string title;
};

// Each test requires the trailing slash, so a bare "/cpopg" matches neither prefix. For such a
// path serve_esaj_search returns false and leaves it to other handlers.
std::optional<Grade> grade_of(const std::string& path) {
    if (path.rfind("/cpopg/", 0) == 0) return Grade{"/cpopg", "1g", "Consulta de Processos de 1º Grau"};
    if (path.rfind("/cposg/", 0) == 0) return Grade{"/cposg", "2g", "Consulta de Processos de 2º Grau"};
    return std::nullopt;
}

// A case's own captcha wins only when it is shown. Otherwise the form-wide setting applies, as it
// does when c is null because the number is unknown. The returned reference points into the case
// or the settings.
const CaptchaKnob& active_captcha(const Exchange& ex, const Case* c) {
    if (c != nullptr && c->scenario.captcha.shown) return c->scenario.captcha;
    return ex.settings().search_form.captcha;
}

// handle_search compares the posted captchaToken with this value exactly. For kind "code" the
// token embeds the code, and every other kind shares one fixed token.
std::string captcha_token(const CaptchaKnob& k) { return k.kind == "code" ? "codigo-" + k.code : "selo-verificado"; }

// The token is sent along with the kind and code, so the page script has the value the server will
// accept.
nlohmann::json captcha_json(const CaptchaKnob& k) {
    return {{"tipo", k.kind}, {"codigo", k.code}, {"token", captcha_token(k)}};
}

// What the form's script must do when a known number is typed: show the
// origin field, a captcha, or both.
nlohmann::json typing_rules(const Exchange& ex) {
    // The rules are keyed by the case's digits. Only e-SAJ cases with at least one rule get an
    // entry, so with none the script receives an empty object. If two cases share the same digits,
    // the later one overwrites the earlier.
    nlohmann::json rules = nlohmann::json::object();
    for (const Case& c : ex.book->cases()) {
        if (c.portal != "esaj") continue;
        nlohmann::json r;
        if (c.scenario.split_number_form) r["foro"] = true;
        if (c.scenario.captcha.shown) r["captcha"] = captcha_json(c.scenario.captcha);
        if (!r.empty()) rules[c.digits] = r;
    }
    return rules;
}

// Both the form and the results list are built on this context. Echoing the typed number and
// origin lets a re-shown form keep what the user entered.
nlohmann::json form_context(Exchange& ex, const Grade& g, const std::optional<Session>& session) {
    const SearchFormSettings& f = ex.settings().search_form;
    nlohmann::json ctx = esaj_context(ex, session);
    ctx["titulo"] = g.title;
    ctx["acao"] = g.prefix + "/search.do";
    ctx["segundo_grau"] = g.instance == "2g";
    ctx["numero_digitado"] = ex.param("numeroDigitoAnoUnificado");
    ctx["foro_digitado"] = ex.param("foroNumeroUnificado");
    // Each listed element takes the selector variant configured in the form settings, not the
    // case's variant. The case is not yet known when the form is drawn.
    for (const char* key : {"numero_processo", "foro_numero", "btn_consultar", "captcha_img", "mensagem_sistema",
                            "fechar_modal_certificado"}) {
        set_variant(ctx, key, f.selector(key));
    }
    // The config is serialized and embedded for the page script. captchaSempre is null when the
    // form-wide captcha is off, which leaves per-number captchas to regras.
    nlohmann::json config;
    config["foroSempre"] = f.split_number_form;
    config["captchaSempre"] = f.captcha.shown ? captcha_json(f.captcha) : nlohmann::json(nullptr);
    config["regras"] = typing_rules(ex);
    config["modal"] = modal_config(f.certificate_modal, f.certificate_modal.on_search_page);
    ctx["config_json"] = json_for_script(config.dump());
    ctx["foro_sempre"] = f.split_number_form;
    return ctx;
}

// message_variant is used only when message is non-empty. An empty message renders the plain form
// with the variants from form_context.
void search_form(Exchange& ex, const Grade& g, const std::string& message, int message_variant) {
    const auto session = ex.esaj_session_or_auto();
    nlohmann::json ctx = form_context(ex, g, session);
    if (!message.empty()) {
        ctx["mensagem"] = message;
        // The message box follows the case's markup when the case is known.
        for (int v = 0; v <= 2; ++v) ctx.erase("v_mensagem_sistema_" + std::to_string(v));
        set_variant(ctx, "mensagem_sistema", message_variant);
    }
    ex.page("esaj_search.html", ctx);
}

// c.code takes the result index, so each entry of a result list gets its own processo.codigo,
// which case_page resolves back to the index. substr(16, 4) requires digits to have at least 16
// characters, otherwise it throws std::out_of_range.
std::string show_url(const Exchange& ex, const Grade& g, const Case& c, int index) {
    return ex.site.hosts.esaj_origin() + g.prefix + "/show.do?processo.codigo=" + c.code(g.instance, index) +
           "&processo.foro=" + c.digits.substr(16, 4) + "&processo.numero=" + c.number;
}

// Labels of the entries of a result list: the case and its incidents.
std::string result_class(const InstanceData& in, int index) {
    static const char* KINDS[] = {"Cumprimento de Sentença", "Incidente de Desconsideração", "Embargos à Execução",
                                  "Tutela Cautelar Antecedente", "Impugnação ao Valor da Causa"};
    // Index 0 is the case itself. Later indexes cycle through the five labels: index 1 gives the
    // first label, and index 6 gives (6 - 1) % 5 = 0, the first label again.
    if (index == 0) return in.case_class;
    return KINDS[static_cast<std::size_t>(index - 1) % 5];
}

void results_page(Exchange& ex, const Grade& g, const Case& c, const InstanceData& in) {
    const auto session = ex.esaj_session_or_auto();
    nlohmann::json ctx = form_context(ex, g, session);
    nlohmann::json items = nlohmann::json::array();
    // With results 3, the entries read number, number/01 and number/02, and index 12 would read
    // number/12. The same suffix rule is repeated in case_page so a case page matches its list
    // entry.
    for (int i = 0; i < c.scenario.results; ++i) {
        std::string shown = c.scenario.results_plain_numbers ? c.digits : c.number;
        if (i > 0) shown += "/" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        items.push_back({{"numero", shown},
                         {"href", show_url(ex, g, c, i)},
                         {"classe", result_class(in, i)},
                         {"assunto", in.subject},
                         {"distribuicao", brazilian_date(in.distribution_date) + " - " + in.court}});
    }
    ctx["resultados"] = items;
    ctx["total"] = c.scenario.results;
    ex.page("esaj_results.html", ctx);
}

// The steps run in order: build the number, look up the case, delay, check the captcha, check the
// length, check not-found, then choose the list or the redirect. A wrong captcha therefore wins
// over an invalid number. Only a known case gets the search delay.
void handle_search(Exchange& ex, const Grade& g) {
    std::string number = ex.param("numeroDigitoAnoUnificado");
    const std::string origin = ex.param("foroNumeroUnificado");
    // With an origin of "0100", the number becomes the typed digits followed by ".8.26.0100". An
    // empty origin leaves the number as typed.
    if (!origin.empty()) number += ".8.26." + origin;
    const Case* c = ex.book->find(number);
    const int known_variant = c != nullptr ? c->scenario.selector("mensagem_sistema")
                                           : ex.settings().search_form.selector("mensagem_sistema");
    if (c != nullptr) ex.delay(c->scenario.delays.search_ms);

    const CaptchaKnob& captcha = active_captcha(ex, c);
    if (captcha.shown && ex.param("captchaToken") != captcha_token(captcha)) {
        search_form(ex, g, "Código de verificação inválido ou não informado. Tente novamente.", known_variant);
        return;
    }
    // in stays null when the case lacks this instance. It is not dereferenced until the check
    // below has excluded that.
    const InstanceData* in = c != nullptr ? c->instance(g.instance) : nullptr;
    // digits_of keeps only the digits, so punctuation is ignored. Any count other than exactly 20
    // re-shows the form with this message.
    if (digits_of(number).size() != 20) {
        search_form(ex, g, "Número de processo inválido. Informe o número completo no padrão unificado.",
                    known_variant);
        return;
    }
    // An unknown number, a case of another portal, a scenario flagged as not found and a missing
    // instance all end here. A known case shows its own not_found_message whichever of these
    // caused it.
    if (c == nullptr || c->portal != "esaj" || c->scenario.not_found || in == nullptr) {
        const std::string& msg = c != nullptr ? c->scenario.not_found_message
                                              : ex.settings().search_form.not_found_message;
        search_form(ex, g, msg, known_variant);
        return;
    }
    // Only more than one result gives a list. With results 0 or 1 the browser is redirected
    // straight to the case page of index 0.
    if (c->scenario.results > 1) {
        results_page(ex, g, *c, *in);
        return;
    }
    ex.redirect(show_url(ex, g, *c, 0));
}

nlohmann::json movement_json(const Movement& m) {
    return {{"data", brazilian_date(m.date)}, {"texto", m.text}, {"com_gravacoes", m.with_recordings}};
}

// Variants 1 and 2 link to abrirGravacaoAudiencia.do, any other to baixarMidiaAudiencia.do.
// serve_esaj_viewer handles both identically. The server path is form-encoded because it travels
// as a query value.
nlohmann::json recordings_json(const Case& c, const std::string& code) {
    const int variant = c.scenario.selector("link_download_gravacoes_css");
    const std::string endpoint = (variant == 1 || variant == 2) ? "/cpopg/abrirGravacaoAudiencia.do"
                                                                : "/cpopg/baixarMidiaAudiencia.do";
    nlohmann::json out = nlohmann::json::array();
    for (const Recording& r : c.recordings) {
        const std::string href =
            endpoint + "?processo.codigo=" + code + "&gravacaoAudiencia=" + form_encode(r.server_path);
        out.push_back({{"rotulo", r.label}, {"href", href}, {"arquivo", r.file}});
    }
    return out;
}

void case_page(Exchange& ex, const Grade& g) {
    const auto ref = ex.book->find_code(ex.param("processo.codigo"));
    // A code from the other instance is refused with 404. For example, a first-instance code
    // opened under /cposg is not found.
    if (!ref || ref->instance != g.instance) {
        ex.not_found("Processo não encontrado");
        return;
    }
    const Case& c = *ref->c;
    const InstanceData& in = *c.instance(ref->instance);
    ex.delay(c.scenario.delays.case_page_ms);
    const auto session = ex.esaj_session_or_auto();
    nlohmann::json ctx = esaj_context(ex, session);
    const std::string code = c.code(g.instance, ref->result_index);
    std::string shown = c.number;
    if (ref->result_index > 0) shown += "/" + std::string(ref->result_index < 10 ? "0" : "") +
                                        std::to_string(ref->result_index);
    ctx["processo"] = {{"numero", shown},
                       {"classe", result_class(in, ref->result_index)},
                       {"assunto", in.subject},
                       {"foro", in.court},
                       {"vara", in.division},
                       {"juiz", in.judge},
                       {"area", in.area},
                       {"valor", in.value},
                       {"distribuicao", brazilian_date(in.distribution_date)},
                       {"codigo", code}};
    ctx["segundo_grau"] = g.instance == "2g";
    ctx["grau"] = g.instance == "2g" ? "2º Grau" : "1º Grau";
    nlohmann::json parties = nlohmann::json::array();
    for (const Party& p : in.parties) parties.push_back({{"papel", p.role}, {"nome", p.name}, {"advogados", p.lawyers}});
    ctx["partes"] = parties;
    // Only the first instance gets recordings. The second instance receives an empty array, so
    // every recording flag below comes out false.
    const nlohmann::json recordings = g.instance == "1g" ? recordings_json(c, code) : nlohmann::json::array();
    nlohmann::json all = nlohmann::json::array();
    // The counter advances only on movements with recordings. The first such movement passes 1 to
    // hearing_recordings, the second passes 2, and so on.
    int hearing = 0;
    for (const Movement& m : in.movements) {
        nlohmann::json entry = movement_json(m);
        if (m.with_recordings) {
            // Each hearing lists its own recordings (and those of every hearing).
            entry["gravacoes"] = hearing_recordings(c, recordings, ++hearing);
            entry["tem_gravacoes"] = !entry["gravacoes"].empty();
        }
        all.push_back(std::move(entry));
    }
    nlohmann::json last = nlohmann::json::array();
    // The short list copies the first five entries in stored order. With 7 movements it holds 5
    // and mais_de_cinco is true; with 3 it holds all 3 and the flag is false.
    for (std::size_t i = 0; i < std::min<std::size_t>(5, in.movements.size()); ++i) last.push_back(all[i]);
    ctx["ultimas"] = last;
    ctx["todas"] = all;
    ctx["mais_de_cinco"] = in.movements.size() > 5;
    ctx["gravacoes"] = recordings;
    ctx["tem_gravacoes"] = !ctx["gravacoes"].empty();
    // The guard keeps the [0] access valid. The collapse link is the first recording's link with
    // &acao=recolher appended.
    if (!ctx["gravacoes"].empty()) ctx["recolher_href"] = ctx["gravacoes"][0]["href"].get<std::string>() + "&acao=recolher";
    ctx["gravacoes_recolhidas"] = c.scenario.recordings_collapsed;
    // On-demand loading applies only when the recordings start collapsed and the expander is
    // "flips".
    ctx["gravacoes_sob_demanda"] = c.scenario.recordings_collapsed && c.scenario.recordings_expander == "flips";
    ctx["gravacoes_duplicadas"] = c.scenario.duplicate_recording_links;
    ctx["aviso"] = c.scenario.notice;
    // flOrigem is S for the second instance and P for the first. The ticket is the first 16
    // characters of a fresh random token, so it differs on every render. viewer_page reads the
    // code back from cdProcesso.
    ctx["pasta_url"] = ex.site.hosts.esaj_origin() + "/pastadigital/pg/abrirPastaProcessoDigital.do?cdProcesso=" +
                       code + "&nuProcesso=" + url_encode(c.number) + "&flOrigem=" +
                       (g.instance == "2g" ? "S" : "P") + "&ticket=" + random_token().substr(0, 16);
    for (const char* key : {"cabecalho_processo", "visualizar_autos", "mensagem_sistema", "link_ver_todas_mov",
                            "tabela_todas_movimentacoes", "link_download_gravacoes_css", "expandir_midia",
                            "fechar_modal_certificado"}) {
        set_variant(ctx, key, c.scenario.selector(key));
    }
    nlohmann::json config;
    config["modal"] = modal_config(c.scenario.certificate_modal, c.scenario.certificate_modal.on_case_page);
    config["codigo"] = code;
    ctx["config_json"] = json_for_script(config.dump());
    ex.page("esaj_case.html", ctx);
}

}  // namespace

// The function returns false for paths outside both prefixes or with an unknown sub-path, so the
// caller can try other handlers. The open routes pass variant 1, which has no effect because the
// message is empty.
bool serve_esaj_search(Exchange& ex) {
    const auto g = grade_of(ex.path);
    if (!g) return false;
    const std::string rest = ex.path.substr(g->prefix.size());
    if (rest == "/open.do" || rest == "/" || rest.empty()) {
        search_form(ex, *g, "", 1);
        return true;
    }
    if (rest == "/search.do") {
        handle_search(ex, *g);
        return true;
    }
    if (rest == "/show.do") {
        case_page(ex, *g);
        return true;
    }
    return false;
}

}  // namespace kestrovan::portal_sim
