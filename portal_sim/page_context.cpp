/*
 * Builds the JSON objects that page templates read. common fills the fields every page shares: the
 * origins, the login state, exactly one sign flag for a known sign style, and the user. The e-SAJ
 * and eproc variants each add their portal's own values to that object. The remaining helpers set
 * per-element variant flags, format dates and query values, and pick the recordings shown for one
 * hearing.
 */
#include "portal_sim/page_context.h"

#include "portal_sim/http_util.h"

namespace kestrovan::portal_sim {

namespace {

std::string first_name(const std::string& full) {
    const std::size_t space = full.find(' ');
    // With no space, substr takes the whole name.
    std::string first = full.substr(0, space);
    // "MARIANA" -> "Mariana" (ASCII letters only; accents stay as they are).
    for (std::size_t i = 1; i < first.size(); ++i) {
        if (first[i] >= 'A' && first[i] <= 'Z') first[i] = static_cast<char>(first[i] - 'A' + 'a');
    }
    return first;
}

nlohmann::json common(const Exchange& ex, const std::optional<Session>& session, const std::string& sign) {
    const PortalSettings& s = ex.settings();
    nlohmann::json ctx;
    ctx["esaj_origin"] = ex.site.hosts.esaj_origin();
    ctx["eproc_origin"] = ex.site.hosts.eproc_origin();
    ctx["sso_origin"] = ex.site.hosts.sso_origin();
    ctx["logado"] = session.has_value();
    // Short-circuits, so no session reads as false.
    ctx["por_certificado"] = session && session->by_certificate;
    // The three flags are tested against fixed words; any other value leaves all three false.
    ctx["sinal_completo"] = sign == "full";
    ctx["sinal_texto"] = sign == "text";
    ctx["sinal_nenhum"] = sign == "none";
    // The name comes from the session when there is one, and otherwise from the settings. CPF and
    // OAB always come from the settings.
    ctx["usuario"] = {{"nome", session ? session->user : s.user.name},
                      {"primeiro_nome", first_name(session ? session->user : s.user.name)},
                      {"cpf", s.user.cpf},
                      {"oab", s.user.oab}};
    return ctx;
}

}  // namespace

nlohmann::json esaj_context(const Exchange& ex, const std::optional<Session>& session) {
    nlohmann::json ctx = common(ex, session, ex.settings().esaj_login_sign);
    // The current address is percent-encoded so it can be passed as a query value for the return
    // after login.
    ctx["servico"] = url_encode(ex.url_here());
    return ctx;
}

nlohmann::json eproc_context(const Exchange& ex, const std::optional<Session>& session) {
    return common(ex, session, ex.settings().eproc_panel.login_sign);
}

void set_variant(nlohmann::json& ctx, const std::string& key, int chosen) {
    // Viewer keys already begin with "v_" (v_btn_salvar): they keep one prefix.
    const std::string name = key.rfind("v_", 0) == 0 ? key : "v_" + key;
    ctx[name + "_" + std::to_string(chosen)] = true;
}

nlohmann::json modal_config(const CertificateModalKnob& m, bool show_on_load) {
    return {{"mostrar", show_on_load},
            {"aposDownload", m.after_download},
            {"fechaCom", m.closes_with},
            {"atrasoMs", m.delay_ms}};
}

std::string brazilian_date(const std::string& iso) {
    // Shorter strings are returned unchanged; longer ones are read by fixed offsets without
    // validation.
    if (iso.size() < 10) return iso;
    return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4);
}

std::string form_encode(const std::string& value) {
    std::string out;
    for (char c : url_encode(value)) out += c;
    std::string result;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // url_encode turns '%' itself into "%25", so every "%20" in its output stands for a space.
        if (out.compare(i, 3, "%20") == 0) {
            result += '+';
            i += 2;
        } else {
            result += out[i];
        }
    }
    return result;
}

nlohmann::json hearing_recordings(const Case& c, const nlohmann::json& links, int hearing) {
    nlohmann::json out = nlohmann::json::array();
    // Recording i is paired with link i, and the walk stops at the shorter list. Hearing 0 on a
    // recording means it is listed under every hearing.
    for (std::size_t i = 0; i < c.recordings.size() && i < links.size(); ++i) {
        if (c.recordings[i].hearing == 0 || c.recordings[i].hearing == hearing) out.push_back(links[i]);
    }
    return out;
}

}  // namespace kestrovan::portal_sim
