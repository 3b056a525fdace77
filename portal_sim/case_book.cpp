/*
 * Turns the JSON cases file into a CaseBook. A Reader wraps each JSON object and notes every key
 * it consults, and its done() call then refuses any key that was never consulted, so every level
 * ends with done() after all of its reads. parse reads the settings first, because default parties
 * use the configured user's name. It then reads each case: recordings first, then instances
 * through read_instance, then the scenario through read_scenario. Only after every case is in
 * cases_ does parse build codes_, which maps each case-page code to a CaseRef pointing at a Case
 * inside cases_. Every failure is a std::runtime_error whose message starts with "cases file:" and
 * gives the dotted path to the bad value.
 */
#include "portal_sim/case_book.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

#include "portal_sim/embedded_files.h"
#include "portal_sim/http_util.h"

namespace kestrovan::portal_sim {

namespace {

using Json = nlohmann::json;

// How many alternative definitions each catalogue element has on the pages.
const std::map<std::string, int>& definition_counts() {
    // Highest definition number accepted for each selector key. read_selectors looks keys up with
    // at(), so every key in the three selector sets below must have an entry here.
    static const std::map<std::string, int> COUNTS = {
        {"numero_processo", 4},        {"foro_numero", 2},          {"btn_consultar", 3},
        {"captcha_img", 2},            {"mensagem_sistema", 2},     {"cabecalho_processo", 2},
        {"visualizar_autos", 4},       {"v_btn_selecionar", 2},     {"v_btn_salvar", 2},
        {"v_opcao_unico_pdf", 3},      {"v_opcao_zip", 2},          {"v_btn_continuar", 5},
        {"v_btn_download_final", 6},   {"fechar_modal_certificado", 6}, {"link_ver_todas_mov", 2},
        {"tabela_todas_movimentacoes", 1}, {"link_download_gravacoes_css", 4}, {"expandir_midia", 2},
        {"btn_abrir_processo", 5},
    };
    return COUNTS;
}

// Keys accepted in a case's scenario selectors block. The search-form and eproc-panel sets overlap
// with it (mensagem_sistema, fechar_modal_certificado, numero_processo), so these keys can be set
// both per case and in the settings.
const std::set<std::string> CASE_SELECTOR_KEYS = {
    "mensagem_sistema", "cabecalho_processo", "visualizar_autos", "v_btn_selecionar", "v_btn_salvar",
    "v_opcao_unico_pdf", "v_opcao_zip", "v_btn_continuar", "v_btn_download_final", "fechar_modal_certificado",
    "link_ver_todas_mov", "tabela_todas_movimentacoes", "link_download_gravacoes_css", "expandir_midia"};
const std::set<std::string> SEARCH_FORM_SELECTOR_KEYS = {"numero_processo", "foro_numero", "btn_consultar",
                                                         "captcha_img", "mensagem_sistema",
                                                         "fechar_modal_certificado"};
const std::set<std::string> EPROC_PANEL_SELECTOR_KEYS = {"numero_processo", "btn_abrir_processo"};

// Reads one JSON object, remembering which members were read so that
// unknown (mistyped) members can be reported.
class Reader {
public:
    // Holds a reference to the JSON value, so the value must outlive the Reader. A value that is
    // not an object is refused at once, with the Reader's own path and no key.
    Reader(const Json& j, std::string path) : j_(j), path_(std::move(path)) {
        if (!j_.is_object()) fail("", "must be an object");
    }

    [[noreturn]] void fail(const std::string& key, const std::string& what) const {
        // Example: a Reader at path "settings" failing key "esaj_login_sign" gives "cases file:
        // settings.esaj_login_sign must be one of: full, none, text".
        throw std::runtime_error("cases file: " + path_ + (key.empty() ? "" : "." + key) + " " + what);
    }

    bool has(const std::string& key) {
        // The key counts as known even when it is absent or null. A null value is treated like a
        // missing one, so the caller's fallback applies.
        used_.insert(key);
        return j_.contains(key) && !j_.at(key).is_null();
    }
    // Callers check has() first, because at() throws for a missing key.
    const Json& raw(const std::string& key) {
        used_.insert(key);
        return j_.at(key);
    }
    std::string path(const std::string& key) const { return path_ + "." + key; }

    std::string text(const std::string& key, const std::string& fallback) {
        if (!has(key)) return fallback;
        if (!j_.at(key).is_string()) fail(key, "must be text");
        return j_.at(key).get<std::string>();
    }
    std::string choice(const std::string& key, const std::string& fallback, const std::set<std::string>& allowed) {
        // The fallback is also checked against allowed, so a fallback outside the set would fail
        // whenever the key is left out.
        std::string v = text(key, fallback);
        if (allowed.count(v) == 0) {
            std::string list;
            // std::set lists its items in sorted order, so {"full", "text", "none"} reads "full,
            // none, text" in the message.
            for (const auto& a : allowed) list += (list.empty() ? "" : ", ") + a;
            fail(key, "must be one of: " + list);
        }
        return v;
    }
    bool flag(const std::string& key, bool fallback) {
        if (!has(key)) return fallback;
        if (!j_.at(key).is_boolean()) fail(key, "must be true or false");
        return j_.at(key).get<bool>();
    }
    int integer(const std::string& key, int fallback, int min, int max) {
        if (!has(key)) return fallback;
        const Json& v = j_.at(key);
        // A whole number written as 1.0 is refused here.
        if (!v.is_number_integer()) fail(key, "must be a whole number");
        // Reading the value as long long before the range check means that values beyond int's
        // range are refused rather than wrapped by the cast below.
        const auto n = v.get<long long>();
        if (n < min || n > max) fail(key, "must be between " + std::to_string(min) + " and " + std::to_string(max));
        return static_cast<int>(n);
    }
    double number(const std::string& key, double fallback, double min, double max) {
        if (!has(key)) return fallback;
        const Json& v = j_.at(key);
        // Whole numbers are accepted here too and are read as doubles.
        if (!v.is_number()) fail(key, "must be a number");
        const double n = v.get<double>();
        if (n < min || n > max) fail(key, "is out of range");
        return n;
    }
    void done() const {
        // Reports only the first unconsulted key. That is why every read on an object has to
        // happen before done() is called on it.
        for (const auto& [k, v] : j_.items()) {
            if (used_.count(k) == 0) fail(k, "is not a known setting");
        }
    }

private:
    const Json& j_;
    std::string path_;
    std::set<std::string> used_;
};

// Ten minutes, the upper limit for every delay knob.
constexpr int MAX_DELAY_MS = 600000;

// Walks the allowed keys rather than the JSON, so a key outside the set is left unconsulted and is
// then refused by done(). Each value must lie between 0 and that key's definition count. A missing
// or null block gives an empty map, for which every selector() lookup returns 1.
std::map<std::string, int> read_selectors(Reader& parent, const std::string& key, const std::set<std::string>& allowed) {
    std::map<std::string, int> out;
    if (!parent.has(key)) return out;
    Reader r(parent.raw(key), parent.path(key));
    for (const std::string& k : allowed) {
        const int max = definition_counts().at(k);
        if (r.has(k)) out[k] = r.integer(k, 1, 0, max);
    }
    r.done();
    return out;
}

// true or false only switches the captcha on or off, keeping the default kind and code. An object
// sets shown to true unless it says otherwise, so writing an object turns the captcha on.
CaptchaKnob read_captcha(Reader& parent, const std::string& key) {
    CaptchaKnob c;
    if (!parent.has(key)) return c;
    const Json& v = parent.raw(key);
    if (v.is_boolean()) {
        c.shown = v.get<bool>();
        return c;
    }
    Reader r(v, parent.path(key));
    c.shown = r.flag("shown", true);
    c.kind = r.choice("kind", c.kind, {"checkbox", "code"});
    c.code = r.text("code", c.code);
    // The length check runs for both kinds, so an empty code is refused even when kind is
    // checkbox.
    if (c.code.empty() || c.code.size() > 12) r.fail("code", "must have 1 to 12 characters");
    r.done();
    return c;
}

// The search form and the case page read different keys. The search page takes "shown" (default
// true), while the case page takes "on_case_page" and "after_download" (both default false), so a
// case modal written with "shown" is refused by done().
CertificateModalKnob read_modal(Reader& parent, const std::string& key, bool search_page) {
    CertificateModalKnob m;
    if (!parent.has(key)) return m;
    const Json& v = parent.raw(key);
    if (v.is_boolean()) {
        (search_page ? m.on_search_page : m.on_case_page) = v.get<bool>();
        return m;
    }
    Reader r(v, parent.path(key));
    if (search_page) {
        m.on_search_page = r.flag("shown", true);
    } else {
        m.on_case_page = r.flag("on_case_page", false);
        m.after_download = r.flag("after_download", false);
    }
    m.closes_with = r.choice("closes_with", m.closes_with, {"escape", "button", "overlay", "double_click", "script"});
    m.delay_ms = r.integer("delay_ms", 0, 0, MAX_DELAY_MS);
    r.done();
    return m;
}

// Every knob is optional. Missing knobs take either the struct's initial value or a literal that
// the range check allows. delays, transfer and eproc are nested objects, each checked by its own
// Reader and done() before the scenario's own done().
Scenario read_scenario(Reader& parent) {
    Scenario s;
    if (!parent.has("scenario")) return s;
    Reader r(parent.raw("scenario"), parent.path("scenario"));
    s.not_found = r.flag("not_found", false);
    s.not_found_message = r.text("not_found_message", s.not_found_message);
    s.results = r.integer("results", 1, 1, 50);
    s.results_plain_numbers = r.flag("results_plain_numbers", false);
    s.captcha = read_captcha(r, "captcha");
    s.split_number_form = r.flag("split_number_form", false);
    s.selectors = read_selectors(r, "selectors", CASE_SELECTOR_KEYS);
    s.certificate_modal = read_modal(r, "certificate_modal", false);
    s.options_dialog = r.choice("options_dialog", s.options_dialog, {"shown", "inline", "absent"});
    s.options_dialog_delay_ms = r.integer("options_dialog_delay_ms", 0, 0, MAX_DELAY_MS);
    s.save_button_delay_ms = r.integer("save_button_delay_ms", 0, 0, MAX_DELAY_MS);
    s.preparing_ms = r.integer("preparing_ms", s.preparing_ms, 0, MAX_DELAY_MS);
    s.single_pdf_refused = r.flag("single_pdf_refused", false);
    s.always_zip = r.flag("always_zip", false);
    s.empty_download = r.flag("empty_download", false);
    s.direct_download_redirects_to_login = r.flag("direct_download_redirects_to_login", false);
    s.html_in_place_of_case_file = r.flag("html_in_place_of_case_file", false);
    s.html_in_place_of_recording = r.flag("html_in_place_of_recording", false);
    s.notice = r.text("notice", "");
    s.recordings_collapsed = r.flag("recordings_collapsed", false);
    s.recordings_expander = r.choice("recordings_expander", s.recordings_expander, {"hides", "flips"});
    s.duplicate_recording_links = r.flag("duplicate_recording_links", false);
    // -1 (the fallback) means the session never expires.
    s.session_expires_after_requests = r.integer("session_expires_after_requests", -1, -1, 10000);
    // 200 MiB, 209715200 bytes, still fits in int, so integer() can check this range.
    s.pdf_min_bytes = static_cast<std::size_t>(r.integer("pdf_min_bytes", 0, 0, 200 * 1024 * 1024));
    if (r.has("delays")) {
        Reader d(r.raw("delays"), r.path("delays"));
        s.delays.search_ms = d.integer("search_ms", 0, 0, MAX_DELAY_MS);
        s.delays.case_page_ms = d.integer("case_page_ms", 0, 0, MAX_DELAY_MS);
        s.delays.viewer_ms = d.integer("viewer_ms", 0, 0, MAX_DELAY_MS);
        s.delays.download_ms = d.integer("download_ms", 0, 0, MAX_DELAY_MS);
        d.done();
    }
    if (r.has("transfer")) {
        Reader t(r.raw("transfer"), r.path("transfer"));
        s.transfer.chunk_bytes = static_cast<std::size_t>(t.integer("chunk_bytes", 0, 0, 64 * 1024 * 1024));
        s.transfer.chunk_pause_ms = t.integer("chunk_pause_ms", 0, 0, MAX_DELAY_MS);
        s.transfer.drop_case_file_after_bytes = t.integer("drop_case_file_after_bytes", -1, -1, 200 * 1024 * 1024);
        s.transfer.drop_recording_after_bytes = t.integer("drop_recording_after_bytes", -1, -1, 200 * 1024 * 1024);
        t.done();
    }
    if (r.has("eproc")) {
        Reader e(r.raw("eproc"), r.path("eproc"));
        s.eproc.case_in_new_tab = e.flag("case_in_new_tab", true);
        s.eproc.tree_in_new_tab = e.flag("tree_in_new_tab", false);
        s.eproc.mark_all = e.choice("mark_all", s.eproc.mark_all, {"function", "link", "image"});
        s.eproc.confirm_dialog = e.flag("confirm_dialog", false);
        s.eproc.print_opens_window = e.flag("print_opens_window", true);
        s.eproc.print_url = e.choice("print_url", s.eproc.print_url, {"relative", "absolute"});
        s.eproc.print_delay_ms = e.integer("print_delay_ms", 0, 0, MAX_DELAY_MS);
        s.eproc.case_tab_delay_ms = e.integer("case_tab_delay_ms", 0, 0, MAX_DELAY_MS);
        e.done();
    }
    r.done();
    return s;
}

std::string year_of(const std::string& digits) { return digits.substr(9, 4); }

// Any key other than "2g" gets the first-instance list. Every date is placed in the case's own
// year.
std::vector<Document> default_documents(const std::string& instance, const std::string& year) {
    if (instance == "2g") {
        return {{"Apelação", 4, false, year + "-08-14", ""},
                {"Contrarrazões de Apelação", 3, false, year + "-09-02", ""},
                {"Parecer da Procuradoria", 1, true, year + "-09-20", ""},
                {"Acórdão", 3, false, year + "-11-07", ""}};
    }
    return {{"Petição Inicial", 3, false, year + "-02-06", ""},
            {"Procuração", 1, true, year + "-02-06", ""},
            {"Documentos Diversos", 2, true, year + "-02-06", ""},
            {"Despacho", 1, false, year + "-02-20", ""},
            {"Contestação", 3, false, year + "-04-11", ""},
            {"Decisão", 1, false, year + "-06-03", ""}};
}

// Movements are listed newest first. The hearing movement with recordings goes between the
// decision and the contestação, and only when hearing is true.
std::vector<Movement> default_movements(const std::string& instance, const std::string& year, bool hearing) {
    if (instance == "2g") {
        return {{year + "-11-07", "Julgado - Acórdão registrado: negaram provimento ao recurso. V. U.", false},
                {year + "-10-15", "Inclusão em pauta de julgamento virtual", false},
                {year + "-09-20", "Parecer da Procuradoria-Geral de Justiça juntado", false},
                {year + "-08-30", "Conclusos ao Relator", false},
                {year + "-08-20", "Distribuído por Sorteio - 5ª Câmara de Direito Privado", false}};
    }
    std::vector<Movement> out = {
        {year + "-07-18", "Conclusos para Sentença", false},
        {year + "-06-03", "Decisão Proferida - saneamento e organização do processo", false},
    };
    if (hearing) {
        out.push_back({year + "-05-22", "Audiência de Instrução e Julgamento Realizada - gravação audiovisual disponível", true});
    }
    out.insert(out.end(), {{year + "-04-11", "Juntada de Petição de Contestação", false},
                           {year + "-03-14", "Certidão de Citação Positiva juntada", false},
                           {year + "-02-20", "Despacho Proferido - cite-se", false},
                           {year + "-02-07", "Distribuído Livremente (por Sorteio)", false},
                           {year + "-02-06", "Petição Inicial recebida", false}});
    return out;
}

// The first party's lawyer is the configured user. This is why parse reads the settings before the
// cases.
std::vector<Party> default_parties(const PortalSettings& settings) {
    return {{"Reqte", "JOÃO CARLOS PEREIRA", {settings.user.name}},
            {"Reqdo", "BANCO EXEMPLAR S.A.", {"RENATA MOURA LIMA", "OTÁVIO BRANDÃO NETO"}}};
}

InstanceData read_instance(const Json& j, const std::string& path, const std::string& key, const std::string& digits,
                           bool hearing, const PortalSettings& settings) {
    Reader r(j, path);
    const std::string year = year_of(digits);
    InstanceData in;
    in.key = key;
    // Most defaults below depend on whether this is the second instance.
    const bool second = key == "2g";
    in.case_class = r.text("class", second ? "Apelação Cível" : "Procedimento Comum Cível");
    in.subject = r.text("subject", "Indenização por Dano Moral");
    in.court = r.text("court", second ? "Seção de Direito Privado" : "Foro Central Cível");
    in.division = r.text("division", second ? "5ª Câmara de Direito Privado" : "12ª Vara Cível");
    in.judge = r.text("judge", second ? "Des. Ricardo Albuquerque Neves" : "Dra. Helena Vasconcelos Prado");
    in.area = r.text("area", "Cível");
    in.value = r.text("value", "R$ 48.750,00");
    // Read before the documents and movements, because they use it as their default date.
    in.distribution_date = r.text("distribution_date", year + (second ? "-08-20" : "-02-07"));
    if (r.has("parties")) {
        const Json& parties = r.raw("parties");
        if (!parties.is_array()) r.fail("parties", "must be a list");
        for (std::size_t i = 0; i < parties.size(); ++i) {
            Reader p(parties[i], r.path("parties") + "[" + std::to_string(i) + "]");
            Party party;
            party.role = p.text("role", "Parte");
            party.name = p.text("name", "");
            if (p.has("lawyers")) {
                for (const Json& l : p.raw("lawyers")) party.lawyers.push_back(l.get<std::string>());
            }
            p.done();
            in.parties.push_back(std::move(party));
        }
    } else {
        in.parties = default_parties(settings);
    }
    if (r.has("documents")) {
        const Json& docs = r.raw("documents");
        // An empty list is refused, so a given documents list always leaves at least one document.
        if (!docs.is_array() || docs.empty()) r.fail("documents", "must be a non-empty list");
        for (std::size_t i = 0; i < docs.size(); ++i) {
            Reader d(docs[i], r.path("documents") + "[" + std::to_string(i) + "]");
            Document doc;
            // A missing title is numbered from 1, for example "Documento 3" for index 2.
            doc.title = d.text("title", "Documento " + std::to_string(i + 1));
            doc.pages = d.integer("pages", 1, 1, 2000);
            doc.scanned = d.flag("scanned", false);
            doc.date = d.text("date", in.distribution_date);
            doc.signer = d.text("signer", "");
            d.done();
            in.documents.push_back(std::move(doc));
        }
    } else {
        in.documents = default_documents(key, year);
    }
    if (r.has("movements")) {
        const Json& movs = r.raw("movements");
        if (!movs.is_array()) r.fail("movements", "must be a list");
        for (std::size_t i = 0; i < movs.size(); ++i) {
            Reader m(movs[i], r.path("movements") + "[" + std::to_string(i) + "]");
            Movement mv;
            mv.date = m.text("date", in.distribution_date);
            mv.text = m.text("text", "");
            mv.with_recordings = m.flag("recordings", false);
            m.done();
            in.movements.push_back(std::move(mv));
        }
        bool any = false;
        for (const auto& mv : in.movements) any = any || mv.with_recordings;
        // When the case has recordings but no given movement carries them, a hearing movement
        // dated on the distribution date is put at the top so that the recordings have a place to
        // be listed. An empty movements list ends up holding only that movement.
        if (hearing && !any) {
            in.movements.insert(in.movements.begin(),
                                {in.distribution_date, "Audiência de Instrução e Julgamento Realizada", true});
        }
    } else {
        in.movements = default_movements(key, year, hearing);
    }
    r.done();
    return in;
}

Case read_case(const std::string& number, const Json& j, const PortalSettings& settings) {
    Case c;
    // The key may be written formatted or as bare digits; only its 20 digits matter.
    c.digits = digits_of(number);
    if (c.digits.size() != 20) {
        throw std::runtime_error("cases file: case '" + number + "' is not a unified case number of 20 digits");
    }
    c.number = format_case_number(c.digits);
    // Error paths use the formatted number, whichever form the file used.
    const std::string path = "cases." + c.number;
    Reader r(j, path);
    c.portal = r.choice("portal", "esaj", {"esaj", "eproc"});
    // Read and discarded so that done() accepts a description.
    r.text("description", "");
    if (r.has("recordings")) {
        const Json& recs = r.raw("recordings");
        if (!recs.is_array()) r.fail("recordings", "must be a list");
        for (std::size_t i = 0; i < recs.size(); ++i) {
            Reader rr(recs[i], r.path("recordings") + "[" + std::to_string(i) + "]");
            Recording rec;
            rec.file = rr.text("file", "");
            // The file name must be non-empty and must contain neither slash nor backslash.
            if (rec.file.empty() || rec.file.find_first_of("/\\") != std::string::npos) {
                rr.fail("file", "must be a plain file name");
            }
            rec.label = rr.text("label", "Gravação " + std::to_string(i + 1) + " - " + rec.file);
            rec.server_path = rr.text("server_path", "\\\\midias01\\gravacoes\\" + year_of(c.digits) + "\\" +
                                                         c.digits + "\\" + rec.file);
            rec.seconds = rr.number("seconds", 2.0, 0.1, 600.0);
            rec.empty = rr.flag("empty", false);
            rec.hearing = rr.integer("hearing", 0, 0, 1000);
            rr.done();
            c.recordings.push_back(std::move(rec));
        }
    }
    // Any recording marks the case as having a hearing, but only the first instance receives the
    // flag.
    const bool hearing = !c.recordings.empty();
    if (r.has("instances")) {
        Reader in(r.raw("instances"), r.path("instances"));
        // Only "1g" and "2g" are consulted, so any other instance key is refused by in.done().
        for (const char* key : {"1g", "2g"}) {
            if (in.has(key)) c.instances[key] = read_instance(in.raw(key), in.path(key), key, c.digits,
                                                               hearing && std::string(key) == "1g", settings);
        }
        in.done();
        if (c.instances.empty()) r.fail("instances", "must hold \"1g\" or \"2g\"");
    } else {
        // Without an instances block, a first instance is built from an empty object, so every
        // default applies. The path is still given so that messages can name it.
        c.instances["1g"] = read_instance(Json::object(), path + ".instances.1g", "1g", c.digits, hearing, settings);
    }
    if (c.portal == "eproc" && c.instances.count("1g") == 0) {
        r.fail("instances", "of an eproc case must hold \"1g\"");
    }
    c.scenario = read_scenario(r);
    r.done();
    return c;
}

// Writes into s in place. Each missing setting keeps the value s already holds.
void read_settings(const Json& j, PortalSettings& s) {
    Reader r(j, "settings");
    if (r.has("user")) {
        Reader u(r.raw("user"), r.path("user"));
        s.user.name = u.text("name", s.user.name);
        s.user.cpf = u.text("cpf", s.user.cpf);
        s.user.oab = u.text("oab", s.user.oab);
        u.done();
    }
    s.esaj_login_sign = r.choice("esaj_login_sign", s.esaj_login_sign, {"full", "text", "none"});
    if (r.has("search_form")) {
        Reader f(r.raw("search_form"), r.path("search_form"));
        s.search_form.split_number_form = f.flag("split_number_form", false);
        s.search_form.captcha = read_captcha(f, "captcha");
        s.search_form.certificate_modal = read_modal(f, "certificate_modal", true);
        s.search_form.selectors = read_selectors(f, "selectors", SEARCH_FORM_SELECTOR_KEYS);
        s.search_form.not_found_message = f.text("not_found_message", s.search_form.not_found_message);
        f.done();
    }
    if (r.has("eproc_panel")) {
        Reader e(r.raw("eproc_panel"), r.path("eproc_panel"));
        s.eproc_panel.login_sign = e.choice("login_sign", s.eproc_panel.login_sign, {"full", "text", "none"});
        s.eproc_panel.otp = e.flag("otp", false);
        s.eproc_panel.selectors = read_selectors(e, "selectors", EPROC_PANEL_SELECTOR_KEYS);
        e.done();
    }
    r.done();
}

// 32-bit FNV-1a of the digits. The hash depends only on the case number, so a case's codes are the
// same on every run.
std::uint32_t fnv1a(const std::string& s) {
    std::uint32_t h = 2166136261u;
    for (char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

// A key the file does not set means definition 1.
int lookup_selector(const std::map<std::string, int>& m, const std::string& key) {
    auto it = m.find(key);
    return it == m.end() ? 1 : it->second;
}

}  // namespace

int Scenario::selector(const std::string& key) const { return lookup_selector(selectors, key); }
int SearchFormSettings::selector(const std::string& key) const { return lookup_selector(selectors, key); }
int EprocPanelSettings::selector(const std::string& key) const { return lookup_selector(selectors, key); }

const InstanceData* Case::instance(const std::string& key) const {
    auto it = instances.find(key);
    return it == instances.end() ? nullptr : &it->second;
}

std::string Case::code(const std::string& instance_key, int result_index) const {
    char buf[32];
    // Example: first instance, hash 0x00ABCDEF, result index 2 gives "1H00ABCDEF002": the prefix,
    // eight uppercase hex digits and a three-digit index. With results capped at 50, codes stay 13
    // characters.
    std::snprintf(buf, sizeof buf, "%s%08X%03d", instance_key == "2g" ? "RI" : "1H", fnv1a(digits), result_index);
    return buf;
}

CaseBook CaseBook::parse(const std::string& json_text) {
    Json j;
    try {
        // A JSON syntax error is rethrown as runtime_error, the same type as the other file
        // errors.
        j = Json::parse(json_text);
    } catch (const Json::parse_error& e) {
        throw std::runtime_error(std::string("cases file: not valid JSON: ") + e.what());
    }
    CaseBook book;
    Reader top(j, "(top)");
    // The settings are read before the cases whatever their order in the file, because default
    // parties need the user's name.
    if (top.has("settings")) read_settings(top.raw("settings"), book.settings_);
    if (top.has("cases")) {
        const Json& cases = top.raw("cases");
        if (!cases.is_object()) top.fail("cases", "must be an object keyed by case number");
        // nlohmann::json's default object keeps keys sorted, so cases_ follows the order of the
        // key strings rather than the order written in the file.
        for (const auto& [number, data] : cases.items()) {
            Case c = read_case(number, data, book.settings_);
            for (const Case& other : book.cases_) {
                // Duplicates are compared by digits, so the same case written once formatted and
                // once bare is refused.
                if (other.digits == c.digits) throw std::runtime_error("cases file: case '" + number + "' appears twice");
            }
            book.cases_.push_back(std::move(c));
        }
    }
    // Read and discarded so that done() accepts a comment.
    top.text("comment", "");
    top.done();
    // Built only after cases_ is complete, because push_back may reallocate and would move the
    // cases that these pointers refer to. Each instance gets one code per result index, 0 to
    // results-1.
    for (const Case& c : book.cases_) {
        for (const auto& [key, data] : c.instances) {
            for (int i = 0; i < c.scenario.results; ++i) book.codes_[c.code(key, i)] = CaseRef{&c, key, i};
        }
    }
    return book;
}

CaseBook CaseBook::load_file(const std::string& path) {
    // Binary mode hands the bytes to the parser unchanged.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cases file: cannot read " + path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse(text);
}

CaseBook CaseBook::shipped_default() { return parse(std::string(embedded_file("default_cases.json").value())); }

const Case* CaseBook::find(const std::string& number_or_digits) const {
    // Accepts a formatted number or bare digits, and does a linear scan; an unknown case gives
    // nullptr.
    const std::string d = digits_of(number_or_digits);
    for (const Case& c : cases_) {
        if (c.digits == d) return &c;
    }
    return nullptr;
}

std::optional<CaseRef> CaseBook::find_code(const std::string& code) const {
    auto it = codes_.find(code);
    if (it == codes_.end()) return std::nullopt;
    return it->second;
}

}  // namespace kestrovan::portal_sim
