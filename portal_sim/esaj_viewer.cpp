// e-SAJ "Pasta Digital": the case-file viewer that opens in a new tab, the
// file it saves (one PDF, or a ZIP with one PDF per document) and the
// hearing recordings. All of them need a session: without the cookie the
// browser is sent to the login page.
#include "portal_sim/case_documents.h"
#include "portal_sim/http_util.h"
#include "portal_sim/page_context.h"
#include "portal_sim/legal_text.h"
#include "portal_sim/routes.h"

namespace kestrovan::portal_sim {

namespace {

// The verification host is the eproc host only for portal "eproc"; any other portal gets the e-SAJ
// host. The lawyer name is the configured user.
DocumentStyle style_for(const Exchange& ex, const std::string& portal) {
    DocumentStyle s;
    s.portal = portal;
    s.verification_host = portal == "eproc" ? ex.site.hosts.eproc : ex.site.hosts.esaj;
    s.lawyer = ex.settings().user.name;
    s.font_file = ex.site.font_file;
    return s;
}

// Documents chosen in the viewer ("0,2,3"); all when the list is empty.
std::vector<std::size_t> chosen_documents(const std::string& list, std::size_t count) {
    std::vector<std::size_t> out;
    std::size_t pos = 0;
    while (pos < list.size()) {
        std::size_t end = list.find(',', pos);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(pos, end - pos);
        if (!item.empty() && digits_of(item) == item && item.size() < 6) {
            const auto index = static_cast<std::size_t>(std::stoul(item));
            if (index < count) out.push_back(index);
        }
        pos = end + 1;
    }
    // This also covers a list in which every item was invalid.
    if (out.empty()) {
        for (std::size_t i = 0; i < count; ++i) out.push_back(i);
    }
    return out;
}

// Direct downloads (HTTP clients, no Sec-Fetch headers) may be refused as if
// the session had expired, to exercise a client's fallback to the browser.
bool refuse_direct(const Exchange& ex, const Case& c) {
    // ex.browser is false when the request carried neither Sec-Fetch header.
    return c.scenario.direct_download_redirects_to_login && !ex.browser;
}

// The session is checked before the case lookup, so without one even an unknown code redirects to
// login. With "start logged in", a session may be created here.
void viewer_page(Exchange& ex) {
    const auto ref = ex.book->find_code(ex.param("cdProcesso"));
    const auto session = ex.esaj_session_or_auto();
    if (!session) {
        ex.redirect(ex.esaj_login_url(ex.url_here()));
        return;
    }
    if (!ref) {
        ex.not_found("Pasta digital não encontrada");
        return;
    }
    const Case& c = *ref->c;
    const InstanceData& in = *c.instance(ref->instance);
    const Scenario& s = c.scenario;
    ex.delay(s.delays.viewer_ms);
    nlohmann::json ctx = esaj_context(ex, session);
    ctx["numero"] = c.number;
    ctx["grau"] = ref->instance == "2g" ? "2º Grau" : "1º Grau";
    ctx["classe"] = in.case_class;
    const std::vector<int> folios = first_pages(in);
    nlohmann::json docs = nlohmann::json::array();
    for (std::size_t i = 0; i < in.documents.size(); ++i) {
        const Document& d = in.documents[i];
        // A document whose first sheet is 5 shows "5" when it has 1 page and "5-7" when it has 3
        // pages.
        const int last = folios[i] + d.pages - 1;
        docs.push_back({{"indice", i},
                        {"titulo", d.title},
                        {"data", brazilian_date(d.date)},
                        {"paginas", d.pages},
                        {"folhas", folios[i] == last ? std::to_string(last)
                                                     : std::to_string(folios[i]) + "-" + std::to_string(last)},
                        {"digitalizado", d.scanned},
                        {"trecho", paragraphs_for(d.title, 0)}});
    }
    ctx["documentos"] = docs;
    int total_pages = 0;
    for (const Document& d : in.documents) total_pages += d.pages;
    ctx["total_paginas"] = total_pages;
    // These keys carry their own v_ prefix, unlike the keys used on the search pages.
    for (const char* key : {"v_btn_selecionar", "v_btn_salvar", "v_opcao_unico_pdf", "v_opcao_zip", "v_btn_continuar",
                            "v_btn_download_final"}) {
        set_variant(ctx, key, s.selector(key));
    }
    nlohmann::json config;
    config["codigo"] = c.code(ref->instance, ref->result_index);
    config["numero"] = c.number;
    // The download address is relative and uses the same code as the page, so save_document
    // resolves the same case and instance.
    config["downloadUrl"] = "/pastadigital/pg/salvarDocumento.do?cdProcesso=" + c.code(ref->instance, ref->result_index);
    config["salvarAtrasoMs"] = s.save_button_delay_ms;
    config["dialogoOpcoes"] = s.options_dialog;
    config["dialogoOpcoesAtrasoMs"] = s.options_dialog_delay_ms;
    config["preparandoMs"] = s.preparing_ms;
    config["pdfUnicoRecusado"] = s.single_pdf_refused;
    // These entries repeat four of the selector picks above inside the script config.
    config["variantes"] = {{"continuar", s.selector("v_btn_continuar")},
                           {"salvarDocumento", s.selector("v_btn_download_final")},
                           {"opcaoPdf", s.selector("v_opcao_unico_pdf")},
                           {"opcaoZip", s.selector("v_opcao_zip")}};
    ctx["config_json"] = json_for_script(config.dump());
    ctx["salvar_atrasado"] = s.save_button_delay_ms > 0;
    ex.page("esaj_viewer.html", ctx);
}

void save_document(Exchange& ex) {
    const auto ref = ex.book->find_code(ex.param("cdProcesso"));
    // This handler reads the plain session and never auto-creates one, so "start logged in" does
    // not apply to it. Refusing direct downloads can only apply when the code was found.
    if (!ex.session(Realm::ESAJ) || (ref && refuse_direct(ex, *ref->c))) {
        ex.redirect(ex.esaj_login_url(ex.url_here()));
        return;
    }
    if (!ref) {
        ex.not_found("Documento não encontrado");
        return;
    }
    const Case& c = *ref->c;
    const InstanceData& in = *c.instance(ref->instance);
    ex.delay(c.scenario.delays.download_ms);
    const std::vector<std::size_t> docs = chosen_documents(ex.param("documentos"), in.documents.size());
    // A scenario that refuses the single PDF forces ZIP even when a PDF was asked for. The same
    // happens with always_zip.
    const bool zip = ex.param("formato") == "zip" || c.scenario.always_zip || c.scenario.single_pdf_refused;
    const std::string base = "Autos " + c.number + " - " + (ref->instance == "2g" ? "2º" : "1º") + " Grau";
    const DocumentStyle style = style_for(ex, "esaj");
    // The HTML page takes precedence over both formats and keeps the .zip or .pdf name that was
    // expected.
    if (c.scenario.html_in_place_of_case_file) {
        send_html_in_place_of_file(ex, c.number, base + (zip ? ".zip" : ".pdf"));
        return;
    }
    if (zip) {
        // empty_download sends a zero-byte body under the same headers and name. The connection
        // may still be dropped after drop_case_file_after_bytes bytes.
        std::string bytes = c.scenario.empty_download ? std::string() : build_case_zip(c, in, docs, style);
        ex.send_file("autos_zip", c.number, base + ".zip", "application/zip", std::move(bytes), c.scenario.transfer,
                     c.scenario.transfer.drop_case_file_after_bytes);
    } else {
        std::string bytes = c.scenario.empty_download ? std::string() : build_case_pdf(c, in, docs, style);
        ex.send_file("autos_pdf", c.number, base + ".pdf", "application/pdf", std::move(bytes), c.scenario.transfer,
                     c.scenario.transfer.drop_case_file_after_bytes);
    }
}

std::string content_type_of(const std::string& file) {
    // The suffix test ignores case, so ".MP3" counts as ".mp3". A name with none of these endings,
    // including one without an extension, is sent as audio/wav.
    const std::string lower = to_lower_ascii(file);
    auto ends = [&](const char* ext) {
        const std::string e(ext);
        return lower.size() >= e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0;
    };
    if (ends(".mp3")) return "audio/mpeg";
    if (ends(".mp4")) return "video/mp4";
    if (ends(".wma")) return "audio/x-ms-wma";
    return "audio/wav";
}

}  // namespace

// The recording named by the last component of the gravacaoAudiencia path.
void serve_recording(Exchange& ex, const Case* c, bool session_ok, const std::string& login_url) {
    // The session and direct-download checks come first. An unknown case therefore redirects when
    // there is no session and gets 404 only when there is one.
    if (!session_ok || (c != nullptr && refuse_direct(ex, *c))) {
        ex.redirect(login_url);
        return;
    }
    const std::string path = ex.param("gravacaoAudiencia");
    const std::size_t cut = path.find_last_of("/\\");
    // Both separators are accepted: "a/b\\c.mp3" gives "c.mp3".
    const std::string file = cut == std::string::npos ? path : path.substr(cut + 1);
    if (c == nullptr) {
        ex.not_found("Gravação não encontrada");
        return;
    }
    for (const Recording& r : c->recordings) {
        // The name must match exactly, case included, and the first matching recording wins. The
        // download delay applies only once a match is found.
        if (r.file == file) {
            ex.delay(c->scenario.delays.download_ms);
            if (c->scenario.html_in_place_of_recording) {
                send_html_in_place_of_file(ex, c->number, r.file);
                return;
            }
            ex.send_file("recording", c->number, r.file, content_type_of(r.file), build_recording(r),
                         c->scenario.transfer, c->scenario.transfer.drop_recording_after_bytes);
            return;
        }
    }
    ex.not_found("Gravação não encontrada");
}

void send_html_in_place_of_file(Exchange& ex, const std::string& case_number, const std::string& file_name) {
    // The page a portal shows when it cannot hand the file over (a lost
    // session on a server that does not redirect, a busy document server).
    const std::string page =
        "<!DOCTYPE html>\n<html lang=\"pt-br\"><head><meta charset=\"utf-8\"><title>Erro</title></head><body>"
        "<h1>Não foi possível concluir a operação</h1>"
        "<p>Sua sessão pode ter expirado ou o documento está temporariamente indisponível. "
        "Tente novamente mais tarde.</p></body></html>\n";
    // The page goes out through send_file with status 200 and an attachment under the expected
    // name. A client sees a normal download and must inspect the content to notice it is an error
    // page.
    ex.send_file("html_page", case_number, file_name, "text/html; charset=utf-8", page);
}

std::string build_case_pdf_for(const Exchange& ex, const Case& c, const InstanceData& in,
                               const std::vector<std::size_t>& docs) {
    // This always uses the eproc style, so the verification host is the eproc host.
    return build_case_pdf(c, in, docs, style_for(ex, "eproc"));
}

std::vector<std::size_t> parse_document_list(const std::string& list, std::size_t count) {
    return chosen_documents(list, count);
}

bool serve_esaj_viewer(Exchange& ex) {
    const std::string& p = ex.path;
    if (p == "/pastadigital/pg/abrirPastaProcessoDigital.do") {
        viewer_page(ex);
        return true;
    }
    if (p == "/pastadigital/pg/salvarDocumento.do") {
        save_document(ex);
        return true;
    }
    // Both recording routes exist only under /cpopg and share one handler.
    if (p == "/cpopg/abrirGravacaoAudiencia.do" || p == "/cpopg/baixarMidiaAudiencia.do") {
        const auto ref = ex.book->find_code(ex.param("processo.codigo"));
        serve_recording(ex, ref ? ref->c : nullptr, ex.session(Realm::ESAJ).has_value(),
                        ex.esaj_login_url(ex.url_here()));
        return true;
    }
    return false;
}

}  // namespace kestrovan::portal_sim
