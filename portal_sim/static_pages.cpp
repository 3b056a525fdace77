// Styles, scripts and images of the pages, the captcha image, and an index
// page on 127.0.0.1 that lists the portals and the cases they know.
#include <cstdint>

#include "portal_sim/embedded_files.h"
#include "portal_sim/http_util.h"
#include "portal_sim/page_context.h"
#include "portal_sim/routes.h"

namespace kestrovan::portal_sim {

namespace {

// Maps a file name to the Content-Type it is served with, matched on the extension at the end; an
// empty result means the file is not served. The name must be longer than its extension, so a bare
// ".css" gives "".
std::string mime_of(const std::string& name) {
    auto ends = [&](const char* ext) {
        const std::string e(ext);
        return name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
    };
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".js")) return "application/javascript; charset=utf-8";
    if (ends(".svg")) return "image/svg+xml";
    return "";
}

// A distorted rendering of the captcha characters as an SVG image.
std::string captcha_svg(const std::string& text) {
    std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"160\" height=\"56\" viewBox=\"0 0 160 56\">"
        "<rect width=\"160\" height=\"56\" fill=\"#eef1f4\"/>";
    // Seeds the generator from the characters, so the same text always gives the same image: the
    // noise lines and the rotations depend only on `text`.
    std::uint32_t state = 7;
    for (char c : text) state = state * 31u + static_cast<unsigned char>(c);
    // Each call advances the state one linear congruential step and takes the bits from 16 up,
    // reduced modulo `mod`, so next(160) lies in 0..159.
    auto next = [&state](std::uint32_t mod) {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) % mod);
    };
    for (int i = 0; i < 6; ++i) {
        svg += "<line x1=\"" + std::to_string(next(160)) + "\" y1=\"" + std::to_string(next(56)) + "\" x2=\"" +
               std::to_string(next(160)) + "\" y2=\"" + std::to_string(next(56)) +
               "\" stroke=\"#9aa7b4\" stroke-width=\"1.5\"/>";
    }
    // Spreads the characters over 130 pixels from x=14. With 5 characters the step is 26, so they
    // sit at x 14, 40, 66, 92 and 118. An empty text draws no characters, and the zero keeps the
    // division from running.
    const int step = text.empty() ? 0 : 130 / static_cast<int>(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int x = 14 + static_cast<int>(i) * step;
        // Tilts each character by -20..19 degrees about a point near its middle.
        const int rot = next(40) - 20;
        svg += "<text x=\"" + std::to_string(x) + "\" y=\"38\" font-family=\"DejaVu Sans, sans-serif\" "
               "font-size=\"26\" font-weight=\"bold\" fill=\"#33475b\" transform=\"rotate(" +
               std::to_string(rot) + " " + std::to_string(x + 8) + " 30)\">" + html_escape(std::string(1, text[i])) +
               "</text>";
    }
    svg += "</svg>";
    return svg;
}

// The "I am not a robot" seal shown next to the check box.
std::string seal_svg() {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"56\" height=\"56\" viewBox=\"0 0 56 56\">"
           "<circle cx=\"28\" cy=\"28\" r=\"24\" fill=\"#e8f0fb\" stroke=\"#3c6fb0\" stroke-width=\"3\"/>"
           "<path d=\"M18 29 l7 7 l14 -16\" fill=\"none\" stroke=\"#3c6fb0\" stroke-width=\"4\"/></svg>";
}

}  // namespace

// Answers static files, the captcha image and the favicon. It returns false only when the path is
// none of these, so the caller can try other routes, and true whenever it has set a response, a
// 404 included.
bool serve_assets(Exchange& ex) {
    const std::string& p = ex.path;
    // The same embedded files are reachable under each of the three prefixes. A path under a
    // prefix never falls through to the captcha checks, even when the file is missing.
    for (const char* prefix : {"/esaj/recursos/", "/eproc/recursos/", "/recursos/"}) {
        const std::string pre(prefix);
        if (p.rfind(pre, 0) != 0) continue;
        const std::string name = p.substr(pre.size());
        const std::string mime = mime_of(name);
        // Only names with a known extension are looked up, so other embedded files are never
        // served through these paths.
        const auto body = mime.empty() ? std::nullopt : embedded_file(name);
        if (!body) {
            ex.not_found();
            return true;
        }
        ex.res.status = 200;
        ex.res.set_header("Cache-Control", "max-age=300");
        ex.res.set_content(std::string(*body), mime);
        return true;
    }
    // Without a "texto" parameter both paths give the seal image; otherwise they draw the text,
    // cut to its first 12 characters.
    if (p == "/captcha/imagem.do" || p == "/seguranca/verificacao.do") {
        const std::string text = ex.param("texto");
        ex.res.status = 200;
        ex.res.set_header("Cache-Control", "no-store");
        ex.res.set_content(text.empty() ? seal_svg() : captcha_svg(text.substr(0, 12)), "image/svg+xml");
        return true;
    }
    // Answers with 204 and no body.
    if (p == "/favicon.ico") {
        ex.res.status = 204;
        return true;
    }
    return false;
}

// Builds the index page from the site's hosts and the request's case book: links to each portal's
// entry paths, the court domain, whether the portal starts logged in, and one row per case.
bool serve_landing(Exchange& ex) {
    nlohmann::json ctx;
    const Hosts& h = ex.site.hosts;
    ctx["esaj"] = h.esaj_origin() + "/esaj/portal.do";
    ctx["cpopg"] = h.esaj_origin() + "/cpopg/open.do";
    ctx["cposg"] = h.esaj_origin() + "/cposg/open.do";
    ctx["eproc"] = h.eproc_origin() + "/eproc/";
    ctx["dominio"] = h.court_domain;
    ctx["logado"] = ex.site.start_logged_in;
    nlohmann::json cases = nlohmann::json::array();
    for (const Case& c : ex.book->cases()) {
        std::string instances;
        // Joins the instance keys with ", " in the order the map yields them.
        for (const auto& [key, data] : c.instances) instances += (instances.empty() ? "" : ", ") + key;
        const Scenario& s = c.scenario;
        std::string knobs;
        // Appends a label for each scenario setting that is on; a case with none is labelled
        // "comum".
        auto add = [&knobs](bool on, const char* what) {
            if (on) knobs += (knobs.empty() ? "" : ", ") + std::string(what);
        };
        add(s.not_found, "não encontrado");
        add(s.results > 1, "lista de resultados");
        add(s.captcha.shown, "captcha");
        add(s.split_number_form, "número dividido");
        add(s.certificate_modal.on_case_page || s.certificate_modal.after_download, "modal de certificado");
        add(s.always_zip || s.single_pdf_refused, "ZIP em vez de PDF");
        add(s.empty_download, "download vazio");
        add(!s.selectors.empty(), "seletores alternativos");
        cases.push_back({{"numero", c.number}, {"portal", c.portal == "eproc" ? "eproc" : "e-SAJ"},
                         {"instancias", instances}, {"gravacoes", c.recordings.size()},
                         {"cenario", knobs.empty() ? "comum" : knobs}});
    }
    ctx["processos"] = cases;
    ex.page("landing.html", ctx);
    return true;
}

}  // namespace kestrovan::portal_sim
