// eproc (first instance) and the court's single-sign-on service it logs in
// through: the lawyer's panel with its quick search, the case page, the
// document tree and the printable version of the marked documents (a PDF
// that needs the session cookie).
#include "portal_sim/http_util.h"
#include "portal_sim/page_context.h"
#include "portal_sim/routes.h"

namespace kestrovan::portal_sim {

namespace {

// Path prefix shared by the SSO login and logout routes and by the logout redirect in logout().
constexpr const char* SSO_BASE = "/auth/realms/tjsp/protocol/openid-connect";

std::string panel_url(const Exchange& ex) {
    // Each redirect to the panel carries a fresh random 32-character hash, so no two panel URLs
    // are equal.
    return ex.site.hosts.eproc_origin() + "/eproc/controlador.php?acao=painel_advogado&hash=" +
           random_token().substr(0, 32);
}

// ---- single sign-on -------------------------------------------------------

std::string sso_return(const Exchange& ex, const std::string& code) {
    // The one-time code from issue_code is redeemed by serve_eproc's sso/login branch, which opens
    // the eproc session.
    return ex.site.hosts.eproc_origin() + "/eproc/externo_controlador.php?acao=sso/login&code=" + code;
}

void sso_login_page(Exchange& ex, const std::string& error, bool otp_step) {
    // Renders without a session and echoes the typed user name, so the form keeps it after an
    // error or on the OTP step.
    nlohmann::json ctx = eproc_context(ex, std::nullopt);
    ctx["erro"] = error;
    ctx["etapa_otp"] = otp_step;
    ctx["usuario_digitado"] = ex.param("username");
    ctx["acao"] = std::string(SSO_BASE) + "/login";
    ex.page("sso_login.html", ctx);
}

void sso_login_post(Exchange& ex) {
    const bool certificate = ex.param("certificado") == "1";
    const std::string user = ex.param("username");
    // Certificate logins skip both the password and the OTP checks.
    if (!certificate && (user.empty() || ex.param("password").empty())) {
        sso_login_page(ex, "Usuário ou senha inválidos.", false);
        return;
    }
    if (!certificate && ex.settings().eproc_panel.otp) {
        const std::string otp = ex.param("otp");
        // An empty code is not an error: the first submit only moves the form to the OTP step.
        if (otp.empty()) {
            sso_login_page(ex, "", true);
            return;
        }
        // Exactly six characters, all of which digits_of keeps; "12a456" or "12345" fail with a
        // message and stay on the OTP step.
        if (otp.size() != 6 || digits_of(otp) != otp) {
            sso_login_page(ex, "Código de verificação inválido.", true);
            return;
        }
    }
    // The session user is the configured name, whatever was typed into the form.
    const std::string name = ex.settings().user.name;
    const std::string token = ex.site.sessions.create(Realm::SSO, name, certificate);
    ex.site.lift_session_expiry();
    ex.add_cookie(std::string(SSO_COOKIE) + "=" + token + "; Path=/; HttpOnly; SameSite=Lax");
    // Deleting the logged-out marker lets later visits to the SSO login route return straight to
    // eproc again.
    ex.add_cookie(std::string(LOGGED_OUT_COOKIE) + "=; Path=/; Max-Age=0");
    ex.redirect(sso_return(ex, ex.site.sessions.issue_code(name, certificate)));
}

// ---- eproc pages ----------------------------------------------------------

nlohmann::json panel_rules(const Exchange& ex) {
    // Only cases that differ from the defaults appear, keyed by digits; with none, the page script
    // gets an empty object.
    nlohmann::json rules = nlohmann::json::object();
    for (const Case& c : ex.book->cases()) {
        if (c.portal != "eproc") continue;
        if (!c.scenario.eproc.case_in_new_tab) rules[c.digits]["mesmaAba"] = true;
        if (c.scenario.eproc.case_tab_delay_ms > 0) rules[c.digits]["atrasoAbaMs"] = c.scenario.eproc.case_tab_delay_ms;
    }
    return rules;
}

void panel_page(Exchange& ex, const Session& session) {
    nlohmann::json ctx = eproc_context(ex, session);
    const EprocPanelSettings& p = ex.settings().eproc_panel;
    set_variant(ctx, "numero_processo", p.selector("numero_processo"));
    set_variant(ctx, "btn_abrir_processo", p.selector("btn_abrir_processo"));
    nlohmann::json rows = nlohmann::json::array();
    for (const Case& c : ex.book->cases()) {
        if (c.portal != "eproc") continue;
        // Every eproc case is assumed to have a "1g" instance; the pointer is dereferenced
        // unchecked here, in case_page and in tree_page.
        const InstanceData* in = c.instance("1g");
        rows.push_back({{"numero", c.number}, {"classe", in->case_class}, {"vara", in->division},
                        {"prazo", brazilian_date(in->distribution_date)}});
    }
    ctx["processos"] = rows;
    nlohmann::json config;
    config["regras"] = panel_rules(ex);
    ctx["config_json"] = json_for_script(config.dump());
    ex.page("eproc_panel.html", ctx);
}

std::string eproc_url(const std::string& action, const Case& c) {
    // Relative to the eproc directory, with the same kind of random hash as panel_url.
    return "controlador.php?acao=" + action + "&num_processo=" + c.digits + "&hash=" + random_token().substr(0, 32);
}

const Case* eproc_case(const Exchange& ex) {
    const Case* c = ex.book->find(ex.param("num_processo"));
    // Cases whose scenario is marked not_found are reported as absent, just like unknown numbers.
    if (c == nullptr || c->portal != "eproc" || c->scenario.not_found) return nullptr;
    return c;
}

void case_not_found(Exchange& ex, const Session& session) {
    nlohmann::json ctx = eproc_context(ex, session);
    ctx["numero"] = format_case_number(digits_of(ex.param("num_processo")));
    // The not-found page is sent with status 200, not 404.
    ex.page("eproc_not_found.html", ctx, 200);
}

void case_page(Exchange& ex, const Session& session) {
    const Case* c = eproc_case(ex);
    if (c == nullptr) {
        case_not_found(ex, session);
        return;
    }
    ex.delay(c->scenario.delays.case_page_ms);
    const InstanceData& in = *c->instance("1g");
    nlohmann::json ctx = eproc_context(ex, session);
    ctx["processo"] = {{"numero", c->number}, {"classe", in.case_class}, {"assunto", in.subject},
                       {"orgao", in.division + " - " + in.court}, {"juiz", in.judge},
                       {"autuacao", brazilian_date(in.distribution_date)}, {"valor", in.value}};
    nlohmann::json parties = nlohmann::json::array();
    for (const Party& p : in.parties) parties.push_back({{"papel", p.role}, {"nome", p.name}, {"advogados", p.lawyers}});
    ctx["partes"] = parties;
    nlohmann::json events = nlohmann::json::array();
    // Movements are numbered downward, so with three movements the first listed is event 3 and the
    // last is event 1.
    int n = static_cast<int>(in.movements.size());
    for (const Movement& m : in.movements) {
        events.push_back({{"evento", n--}, {"data", brazilian_date(m.date)}, {"texto", m.text},
                          {"com_gravacoes", m.with_recordings}});
    }
    ctx["arvore_url"] = eproc_url("arvore_documento_listar", *c);
    ctx["arvore_nova_aba"] = c->scenario.eproc.tree_in_new_tab;
    const int link_variant = c->scenario.selector("link_download_gravacoes_css");
    nlohmann::json recs = nlohmann::json::array();
    for (const Recording& r : c->recordings) {
        // Selector variants 1 and 2 link through abrirGravacaoAudiencia.do and the others through
        // the controlador action; serve_eproc routes both to serve_recording.
        const std::string page = (link_variant == 1 || link_variant == 2)
                                     ? "abrirGravacaoAudiencia.do?num_processo=" + c->digits
                                     : "controlador.php?acao=audiencia_midia_baixar&num_processo=" + c->digits;
        recs.push_back({{"rotulo", r.label}, {"href", page + "&gravacaoAudiencia=" + form_encode(r.server_path)}});
    }
    ctx["tem_gravacoes"] = !recs.empty();
    ctx["gravacoes"] = recs;
    // Each hearing lists its own recordings (and those of every hearing).
    int hearing = 0;
    // Hearings are counted 1, 2, … only among events flagged with recordings, and that count picks
    // each hearing's links.
    for (auto& e : events) {
        if (!e["com_gravacoes"].get<bool>()) continue;
        e["gravacoes"] = hearing_recordings(*c, recs, ++hearing);
        e["tem_gravacoes"] = !e["gravacoes"].empty();
    }
    nlohmann::json last = nlohmann::json::array();
    // "ultimos" holds the first five events of the already descending list.
    for (std::size_t i = 0; i < events.size() && i < 5; ++i) last.push_back(events[i]);
    ctx["ultimos"] = last;
    ctx["todos"] = events;
    ctx["gravacoes_recolhidas"] = c->scenario.recordings_collapsed;
    ctx["gravacoes_sob_demanda"] = c->scenario.recordings_collapsed && c->scenario.recordings_expander == "flips";
    ctx["gravacoes_duplicadas"] = c->scenario.duplicate_recording_links;
    for (const char* key : {"link_ver_todas_mov", "tabela_todas_movimentacoes", "link_download_gravacoes_css",
                            "expandir_midia"}) {
        set_variant(ctx, key, c->scenario.selector(key));
    }
    ex.page("eproc_case.html", ctx);
}

void tree_page(Exchange& ex, const Session& session) {
    const Case* c = eproc_case(ex);
    if (c == nullptr) {
        case_not_found(ex, session);
        return;
    }
    const InstanceData& in = *c->instance("1g");
    const EprocKnobs& k = c->scenario.eproc;
    nlohmann::json ctx = eproc_context(ex, session);
    ctx["numero"] = c->number;
    nlohmann::json docs = nlohmann::json::array();
    // The tree numbers events 1, 2, … in document order, unlike the descending numbering on the
    // case page.
    int event = 1;
    for (std::size_t i = 0; i < in.documents.size(); ++i) {
        const Document& d = in.documents[i];
        docs.push_back({{"indice", i}, {"evento", event++}, {"titulo", d.title}, {"data", brazilian_date(d.date)},
                        {"paginas", d.pages}});
    }
    ctx["documentos"] = docs;
    ctx["marcar_funcao"] = k.mark_all == "function";
    // The link form is hidden only when mark_all is "image"; "function" also turns on the script
    // function.
    ctx["marcar_link"] = k.mark_all != "image";
    nlohmann::json config;
    config["numero"] = c->digits;
    config["funcaoMarcar"] = k.mark_all == "function";
    config["confirmar"] = k.confirm_dialog;
    config["abreJanela"] = k.print_opens_window;
    config["enderecoAbsoluto"] = k.print_url == "absolute";
    config["origem"] = ex.site.hosts.eproc_origin();
    config["atrasoMs"] = k.print_delay_ms;
    config["hash"] = random_token().substr(0, 32);
    ctx["config_json"] = json_for_script(config.dump());
    ex.page("eproc_tree.html", ctx);
}

void printable_pdf(Exchange& ex) {
    const Case* c = eproc_case(ex);
    // The session check comes first and uses the eproc session only, with no automatic login. A
    // scenario can also send non-browser clients to login even with a session.
    if (!ex.session(Realm::EPROC) || (c != nullptr && c->scenario.direct_download_redirects_to_login && !ex.browser)) {
        ex.redirect(ex.sso_login_url());
        return;
    }
    if (c == nullptr) {
        ex.not_found("Processo não encontrado");
        return;
    }
    const InstanceData& in = *c->instance("1g");
    // The delay applies before either the HTML substitute or the real file is sent.
    ex.delay(c->scenario.delays.download_ms);
    const auto docs = parse_document_list(ex.param("documentos"), in.documents.size());
    if (c->scenario.html_in_place_of_case_file) {
        send_html_in_place_of_file(ex, c->number, "processo_" + c->digits + "_versão_impressão.pdf");
        return;
    }
    // With empty_download set, send_file still runs but with zero bytes.
    std::string bytes = c->scenario.empty_download ? std::string() : build_case_pdf_for(ex, *c, in, docs);
    ex.send_file("eproc_pdf", c->number, "processo_" + c->digits + "_versão_impressão.pdf", "application/pdf",
                 std::move(bytes), c->scenario.transfer, c->scenario.transfer.drop_case_file_after_bytes);
}

void logout(Exchange& ex) {
    // Ends only the eproc session; the SSO session is ended by the SSO logout route this redirects
    // to.
    auto it = ex.cookies.find(EPROC_COOKIE);
    if (it != ex.cookies.end()) ex.site.sessions.remove(it->second);
    ex.clear_cookie(EPROC_COOKIE, "");
    // The logged-out marker stops serve_sso from sending the user straight back to eproc with the
    // still-valid SSO session.
    ex.add_cookie(std::string(LOGGED_OUT_COOKIE) + "=1; Path=/; SameSite=Lax");
    ex.redirect(ex.site.hosts.sso_origin() + SSO_BASE + "/logout");
}

}  // namespace

bool serve_sso(Exchange& ex) {
    const std::string& p = ex.path;
    // The root and /auth also show the SSO login, since this host serves only the sign-on service.
    if (p == std::string(SSO_BASE) + "/login" || p == "/" || p == "/auth") {
        if (ex.req.method == "POST") {
            sso_login_post(ex);
            return true;
        }
        const auto s = ex.session(Realm::SSO);
        // Skipped while the logged-out marker cookie is present, so a user who just left eproc
        // sees the form.
        if (s && ex.cookies.count(LOGGED_OUT_COOKIE) == 0) {
            // Single sign-on: an open SSO session goes straight back to eproc.
            ex.redirect(sso_return(ex, ex.site.sessions.issue_code(s->user, s->by_certificate)));
            return true;
        }
        sso_login_page(ex, "", false);
        return true;
    }
    if (p == std::string(SSO_BASE) + "/logout") {
        // Removes the server-side SSO session as well as clearing its cookie, before returning to
        // the login form.
        auto it = ex.cookies.find(SSO_COOKIE);
        if (it != ex.cookies.end()) ex.site.sessions.remove(it->second);
        ex.clear_cookie(SSO_COOKIE, "");
        ex.redirect(ex.sso_login_url());
        return true;
    }
    return false;
}

bool serve_eproc(Exchange& ex) {
    const std::string& p = ex.path;
    if (p == "/" || p == "/eproc" || p == "/eproc/" || p == "/eproc/index.php") {
        // May open a session automatically; printable_pdf, by contrast, accepts only an existing
        // eproc session.
        const auto s = ex.eproc_session_or_auto();
        ex.redirect(s ? panel_url(ex) : ex.sso_login_url());
        return true;
    }
    if (p == "/eproc/externo_controlador.php" && ex.param("acao") == "sso/login") {
        // An unknown or already used code sends the browser back to the SSO login.
        const auto s = ex.site.sessions.redeem_code(ex.param("code"));
        if (!s) {
            ex.redirect(ex.sso_login_url());
            return true;
        }
        ex.set_eproc_session_cookie(ex.site.sessions.create(Realm::EPROC, s->user, s->by_certificate));
        ex.redirect(panel_url(ex));
        return true;
    }
    if (p == "/eproc/abrirGravacaoAudiencia.do" ||
        (p == "/eproc/controlador.php" && ex.param("acao") == "audiencia_midia_baixar")) {
        // Recordings are dispatched whether or not a session exists; serve_recording gets the
        // session state and the login address to decide.
        serve_recording(ex, ex.book->find(ex.param("num_processo")), ex.session(Realm::EPROC).has_value(),
                        ex.sso_login_url());
        return true;
    }
    if (p != "/eproc/controlador.php") return false;
    const std::string action = ex.param("acao");
    // The printable PDF and logout are handled before the session check: the PDF does its own
    // check, and logout must work without one.
    if (action == "processo_versao_impressao") {
        printable_pdf(ex);
        return true;
    }
    if (action == "sair") {
        logout(ex);
        return true;
    }
    const auto session = ex.eproc_session_or_auto();
    if (!session) {
        ex.redirect(ex.sso_login_url());
        return true;
    }
    // Any action starting with "painel" opens the panel.
    if (action.rfind("painel", 0) == 0) {
        panel_page(ex, *session);
    } else if (action == "processo_selecionar") {
        case_page(ex, *session);
    } else if (action == "arvore_documento_listar") {
        tree_page(ex, *session);
    } else {
        // Unknown actions render the unavailable page, naming the requested action.
        nlohmann::json ctx = eproc_context(ex, session);
        ctx["acao"] = action;
        ex.page("eproc_unavailable.html", ctx);
    }
    return true;
}

}  // namespace kestrovan::portal_sim
