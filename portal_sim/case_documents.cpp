/*
 * Produces the downloadable case files: the selected documents of one instance as a single PDF, as
 * a ZIP holding one PDF per document, and hearing recordings as a WAV tone. first_pages assigns
 * folder folio numbers, and add_document turns each document into text pages or scanned image
 * pages. Every page gets the court heading or folio, plus a vertical signature strip whose
 * verification code is a hash of the case digits and document title. That hash also seeds the scan
 * noise and the tone frequency, so rebuilding the same case yields the same codes, noise and
 * pitch.
 */
#include "portal_sim/case_documents.h"

#include <algorithm>
#include <cstdint>

#include "portal_sim/gray_image.h"
#include "portal_sim/legal_text.h"
#include "portal_sim/pdf_writer.h"
#include "portal_sim/wav_writer.h"
#include "portal_sim/zip_writer.h"

namespace kestrovan::portal_sim {

namespace {

// Page geometry in PDF points: body text runs from x 72 to 523, a 451 pt measure.
constexpr double LEFT = 72.0;
constexpr double RIGHT = 523.0;
constexpr double BODY_SIZE = 10.5;
constexpr double LEADING = 15.0;

// Handles ASCII and the UTF-8 pairs C3 A0..C3 BE, lowering the second byte by 0x20; for example é
// (C3 A9) becomes É (C3 89). Byte 0xB7 is excluded, and other multi-byte sequences pass through
// unchanged.
std::string upper(std::string s) {
    // Upper-case ASCII and the two-byte Latin-1 lower-case letters (à..þ).
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b >= 'a' && b <= 'z') {
            s[i] = static_cast<char>(b - 32);
        } else if (b == 0xC3 && i + 1 < s.size()) {
            auto c = static_cast<unsigned char>(s[i + 1]);
            if (c >= 0xA0 && c <= 0xBE && c != 0xB7) s[i + 1] = static_cast<char>(c - 0x20);
            // Skips the continuation byte so it is never tested as an ASCII letter on the next
            // pass.
            ++i;
        }
    }
    return s;
}

std::string brazilian_date(const std::string& iso) {
    // Anything shorter than a full YYYY-MM-DD prefix is returned as is; otherwise YYYY-MM-DD
    // becomes DD/MM/YYYY, and any time part is dropped.
    if (iso.size() < 10) return iso;
    return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4);
}

std::string signer_of(const Document& doc, const InstanceData& instance, const DocumentStyle& style) {
    // An explicit signer wins; otherwise titles naming a court ruling are signed by the judge in
    // capitals, and all other documents by the style's lawyer.
    if (!doc.signer.empty()) return doc.signer;
    for (const char* word : {"Decisão", "Despacho", "Sentença", "Acórdão"}) {
        if (doc.title.find(word) != std::string::npos) return upper(instance.judge);
    }
    return style.lawyer;
}

std::uint32_t hash_of(const std::string& s) {
    // A 32-bit xor-then-multiply hash, so equal strings always give equal codes and seeds across
    // runs.
    std::uint32_t h = 2166136261u;
    for (char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

std::string verification_code(const Case& c, const Document& doc) {
    char buf[16];
    // Masking to 28 bits leaves at most seven hex digits, and %07X zero-pads, so the code is
    // always exactly seven upper-case characters.
    std::snprintf(buf, sizeof buf, "%07X", hash_of(c.digits + doc.title) & 0xFFFFFFFu);
    return buf;
}

std::string strip_text(const Case& c, const InstanceData& instance, const Document& doc, const DocumentStyle& style) {
    const std::string signer = signer_of(doc, instance, style);
    const std::string code = verification_code(c, doc);
    // Any portal value other than "eproc" gets the e-SAJ wording, including its fixed protocol
    // time and the "W" prefix on the code.
    if (style.portal == "eproc") {
        return "Documento eletrônico assinado por " + signer + ", nos termos da Lei 11.419/2006, em " +
               brazilian_date(doc.date) + ". Autenticidade verificável em " + style.verification_host +
               "/eproc/externo_controlador.php?acao=consulta_autenticidade_documentos, código verificador " + code +
               ", processo " + c.number + ".";
    }
    return "Este documento é cópia do original, assinado digitalmente por " + signer + " e Tribunal de Justiça do "
           "Estado de São Paulo, protocolado em " + brazilian_date(doc.date) + " às 14:32, sob o número W" + code +
           ". Para conferir o original, acesse o site https://" + style.verification_host +
           "/pastadigital/pg/abrirConferenciaDocumento.do, informe o processo " + c.number + " e código " + code + ".";
}

void draw_heading(PdfCanvas& canvas, const Case& c, const InstanceData& instance, const DocumentStyle& style,
                  int folio) {
    const std::string court = style.portal == "eproc" ? "PODER JUDICIÁRIO - TRIBUNAL DE JUSTIÇA DO ESTADO DE SÃO PAULO"
                                                      : "TRIBUNAL DE JUSTIÇA DO ESTADO DE SÃO PAULO";
    // Centered text: x = (page width − text width) / 2 at the given size and font.
    canvas.text((A4_WIDTH - text_width(court, 11, PdfFont::BOLD)) / 2, 800, 11, PdfFont::BOLD, court);
    const std::string place = upper(instance.court) + " - " + upper(instance.division);
    canvas.text((A4_WIDTH - text_width(place, 8.5, PdfFont::REGULAR)) / 2, 786, 8.5, PdfFont::REGULAR, place, 0.25);
    // The folio sits in the top right corner; scanned_page repeats the same call so both page
    // kinds number alike.
    canvas.text(490, 818, 9, PdfFont::BOLD, "fls. " + std::to_string(folio), 0.2);
    canvas.line(LEFT, 776, RIGHT, 776, 0.6, 0.5);
    canvas.text(LEFT, 758, 10, PdfFont::BOLD, "Processo nº " + c.number);
    canvas.text(LEFT, 745, 8.5, PdfFont::REGULAR, instance.case_class + " - " + instance.subject, 0.3);
}

void draw_strip(PdfCanvas& canvas, const std::string& strip) {
    // Small grey text read bottom to top in at most two lines, inside the last
    // 8 mm (22.7 pt) of the page; the font shrinks until the text fits.
    double size = 5.2;
    // The wrap width is the page height less 80 pt because the lines run vertically up the right
    // edge.
    std::vector<std::string> lines = wrap_text(strip, size, PdfFont::REGULAR, A4_HEIGHT - 80);
    // Shrinks 0.4 pt per pass: 5.2, 4.8, 4.4, 4.0, 3.6, 3.2, 2.8. The test is size > 3.0, so 2.8
    // pt is the smallest size reached.
    while (lines.size() > 2 && size > 3.0) {
        size -= 0.4;
        lines = wrap_text(strip, size, PdfFont::REGULAR, A4_HEIGHT - 80);
    }
    double x = 583;
    // Only the first two wrapped lines are drawn, 7 pt apart at x 583 and 590; text still beyond
    // two lines at the smallest size is dropped.
    for (std::size_t i = 0; i < lines.size() && i < 2; ++i, x += 7) {
        canvas.vertical_text(x, 40, size, PdfFont::REGULAR, lines[i], 0.35);
    }
}

PdfPage text_page(const Case& c, const InstanceData& instance, const Document& doc, int page, int folio,
                  const DocumentStyle& style) {
    PdfCanvas canvas;
    draw_heading(canvas, c, instance, style, folio);
    double y = 712;
    // Only the first page of a document (page index 0) carries the centered title, which costs 30
    // pt of height.
    if (page == 0) {
        const std::string title = upper(doc.title);
        canvas.text((A4_WIDTH - text_width(title, 13, PdfFont::BOLD)) / 2, y, 13, PdfFont::BOLD, title);
        y -= 30;
    }
    for (const std::string& para : paragraphs_for(doc.title, page)) {
        for (const std::string& line : wrap_text(para, BODY_SIZE, PdfFont::REGULAR, RIGHT - LEFT)) {
            // Lines that would fall below y 110 are skipped, keeping clear of the signature and
            // footer. The break leaves only this paragraph, but each later paragraph stops at its
            // first line, since y only decreases.
            if (y < 110) break;
            canvas.text(LEFT, y, BODY_SIZE, PdfFont::REGULAR, line);
            y -= LEADING;
        }
        y -= 8;
    }
    // The last page adds the place, date and signer. The max() clamps keep them at or above 96 and
    // 80 pt even when the body filled the page.
    if (page + 1 == doc.pages) {
        const std::string place = "São Paulo, " + brazilian_date(doc.date) + ".";
        canvas.text(LEFT, std::max(y - 10, 96.0), BODY_SIZE, PdfFont::REGULAR, place);
        canvas.text(LEFT, std::max(y - 28, 80.0), BODY_SIZE, PdfFont::BOLD, signer_of(doc, instance, style));
    }
    canvas.text(LEFT, 46, 7.5, PdfFont::REGULAR,
                doc.title + " - página " + std::to_string(page + 1) + " de " + std::to_string(doc.pages), 0.4);
    draw_strip(canvas, strip_text(c, instance, doc, style));
    PdfPage out;
    out.content = canvas.content();
    return out;
}

// A page photographed from paper: the text exists only as pixels.
PdfPage scanned_page(const Case& c, const InstanceData& instance, const Document& doc, int page, int folio,
                     const DocumentStyle& style, TextRasterizer& raster) {
    constexpr int DPI = 150;
    // 1240 × 1754 pixels is the A4 page at 150 DPI (595 × 150 / 72 ≈ 1240).
    GrayImage img(1240, 1754, 250);
    const auto px = [](double points) { return static_cast<int>(points * DPI / 72.0); };
    if (raster.ok()) {
        // At 150 DPI the margin is px(72) = 150 and the usable width is px(523) − 150 = 939
        // pixels; image y grows downward, unlike PDF y.
        const int margin = px(LEFT);
        const int width = px(RIGHT) - margin;
        int y = px(80);
        const std::string court = "TRIBUNAL DE JUSTIÇA DO ESTADO DE SÃO PAULO";
        raster.draw(img, (img.width - raster.measure(court, 24)) / 2, y, 24, court);
        y += 34;
        // The header stacks up: y goes from px(80) = 166 to 200, then to 230 for the case number,
        // before this call draws.
        raster.draw(img, margin, y += 30, 21, "Processo nº " + c.number);
        y += 46;
        const std::string title = upper(doc.title);
        raster.draw(img, (img.width - raster.measure(title, 27)) / 2, y, 27, title);
        y += 56;
        for (const std::string& para : paragraphs_for(doc.title, page)) {
            // Wrap by measured width at the scan's resolution.
            std::string line;
            std::size_t pos = 0;
            auto flush = [&]() {
                // Lines are drawn only above height − px(90) = 1567; later lines are cleared
                // without drawing.
                if (!line.empty() && y < img.height - px(90)) {
                    raster.draw(img, margin, y, 22, line);
                    y += 33;
                }
                line.clear();
            };
            // The loop splits on single spaces; the final word's find returns npos, so end becomes
            // para.size() and pos moves past the end to stop. A word wider than the line still
            // goes on a line of its own.
            while (pos <= para.size()) {
                std::size_t end = para.find(' ', pos);
                if (end == std::string::npos) end = para.size();
                const std::string word = para.substr(pos, end - pos);
                const std::string candidate = line.empty() ? word : line + " " + word;
                if (!line.empty() && raster.measure(candidate, 22) > width) {
                    flush();
                    line = word;
                } else {
                    line = candidate;
                }
                pos = end + 1;
            }
            flush();
            y += 16;
        }
    }
    // The noise seed includes the page number, so each page of a document gets its own, yet
    // repeatable, noise.
    add_scan_noise(img, hash_of(c.digits + doc.title + std::to_string(page)));
    PdfPage out;
    PdfImage image;
    image.width = img.width;
    image.height = img.height;
    image.data = encode_jpeg(img, 88);
    image.jpeg = true;
    out.images.push_back(std::move(image));
    PdfCanvas canvas;
    canvas.image(0, 0, 0, A4_WIDTH, A4_HEIGHT);
    // The folio and strip are drawn as real text over the image, so they remain the only text on a
    // scanned page.
    canvas.text(490, 818, 9, PdfFont::BOLD, "fls. " + std::to_string(folio), 0.2);
    if (!raster.ok()) {
        // Without a font to draw the scan, say so on the page instead of leaving it blank.
        canvas.text(LEFT, 420, 10, PdfFont::REGULAR, "Documento digitalizado: " + doc.title + " (" + c.number + ")");
    }
    draw_strip(canvas, strip_text(c, instance, doc, style));
    out.content = canvas.content();
    return out;
}

void add_document(PdfDocument& pdf, const Case& c, const InstanceData& instance, const Document& doc, int first_folio,
                  const DocumentStyle& style, TextRasterizer& raster) {
    for (int p = 0; p < doc.pages; ++p) {
        if (doc.scanned) {
            // Folios run on from the document's first folio, one per page.
            pdf.add_page(scanned_page(c, instance, doc, p, first_folio + p, style, raster));
        } else {
            pdf.add_page(text_page(c, instance, doc, p, first_folio + p, style));
        }
    }
}

}  // namespace

std::vector<int> first_pages(const InstanceData& instance) {
    std::vector<int> out;
    // Folios count from 1 across every document of the instance; page counts 3, 2 and 5 give 1, 4
    // and 6.
    int folio = 1;
    for (const Document& d : instance.documents) {
        out.push_back(folio);
        folio += d.pages;
    }
    return out;
}

std::string zip_entry_name(std::size_t index, const Document& doc) {
    char prefix[16];
    // The 1-based position is zero-padded to three digits, so index 2 gives "003 - "; above 999
    // the number simply grows longer.
    std::snprintf(prefix, sizeof prefix, "%03zu - ", index + 1);
    std::string title = doc.title;
    // Path and drive separators become hyphens, so "Petição 1/2" is stored as "Petição 1-2.pdf"
    // and not inside a folder.
    std::replace_if(title.begin(), title.end(), [](char ch) { return ch == '/' || ch == '\\' || ch == ':'; }, '-');
    return prefix + title + ".pdf";
}

std::string build_case_pdf(const Case& c, const InstanceData& instance, const std::vector<std::size_t>& documents,
                           const DocumentStyle& style) {
    // Folios come from the whole instance, so a selected subset keeps the page numbers it has in
    // the full folder.
    const std::vector<int> folios = first_pages(instance);
    // One rasterizer serves every scanned page of the request.
    TextRasterizer raster(style.font_file);
    PdfDocument pdf;
    pdf.set_info("Processo " + c.number, "Tribunal de Justiça do Estado de São Paulo",
                 instance.case_class + " - " + instance.division);
    for (std::size_t index : documents) {
        // Out-of-range indexes are skipped silently; a repeated index adds that document again.
        if (index >= instance.documents.size()) continue;
        add_document(pdf, c, instance, instance.documents[index], folios[index], style, raster);
    }
    pdf.set_minimum_size(c.scenario.pdf_min_bytes);
    return pdf.build();
}

std::string build_case_zip(const Case& c, const InstanceData& instance, const std::vector<std::size_t>& documents,
                           const DocumentStyle& style) {
    const std::vector<int> folios = first_pages(instance);
    TextRasterizer raster(style.font_file);
    ZipWriter zip;
    for (std::size_t index : documents) {
        if (index >= instance.documents.size()) continue;
        const Document& doc = instance.documents[index];
        // Each entry is its own PDF, yet its pages keep the folder-wide folios.
        PdfDocument pdf;
        pdf.set_info(doc.title + " - " + c.number, "Tribunal de Justiça do Estado de São Paulo", instance.case_class);
        add_document(pdf, c, instance, doc, folios[index], style, raster);
        zip.add(zip_entry_name(index, doc), pdf.build(), true);
    }
    return zip.finish();
}

std::string build_recording(const Recording& r) {
    if (r.empty) return {};
    // hash % 5 chooses one of five pitches: 330, 385, 440, 495 or 550 Hz, fixed per recording file
    // name.
    const double frequency = 330.0 + static_cast<double>(hash_of(r.file) % 5) * 55.0;
    return make_tone_wav(r.seconds, frequency);
}

}  // namespace kestrovan::portal_sim
