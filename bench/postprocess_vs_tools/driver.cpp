// Driver of the post-processing benchmark (run.sh): makes the input PDFs, and
// runs our own text extraction (with OCR or native) and compression on them,
// one operation per process so that run.sh times ours and the reference tools
// the same way. Also scores an OCR text against the known source text.
//
//   driver make-inputs DIR      scan10.pdf (+ scan10_known.txt), text200.pdf, scanheavy.pdf
//   driver ocr PDF OUT.txt      extraction with OCR, as a post-processing job runs it
//   driver text PDF OUT.txt     extraction of a text PDF: with the per-page OCR check, as a
//                               job runs it ("text"), or native text only ("text-native")
//   driver compress IN OUT      compression at quality "alta" into OUT
//   driver recall KNOWN OCR     word recall of OCR against KNOWN (multiset of words)
//   driver psnr A.pgm B.pgm     peak signal-to-noise ratio of B against A (8-bit binary PGMs
//                               of one size, as `pdftoppm -gray` writes them), in dB: as
//                               rendered, then at the best alignment within 2 pixels
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "backend/postprocess/page_render.h"
#include "backend/postprocess/pdf_compress.h"
#include "backend/postprocess/text_extraction.h"
#include "tests/support/pdf_fixtures.h"

namespace fs = std::filesystem;
namespace pdf = kestrovan::test::pdf;
namespace pp = kestrovan::postprocess;

namespace {

// Sentences of Portuguese court prose; pages are made of them in a
// pseudo-random order so that no two pages are alike.
const std::vector<std::string> SENTENCES = {
    "Vistos e examinados os autos, passo a decidir.",
    "Trata-se de ação de cobrança ajuizada pela autora em face da ré, ambas qualificadas.",
    "A requerida foi regularmente citada e apresentou contestação tempestiva.",
    "Alega a autora que firmou contrato de prestação de serviços não adimplido pela ré.",
    "Em réplica, a autora reiterou os termos da petição inicial e juntou documentos.",
    "As partes foram intimadas a especificar as provas que pretendiam produzir.",
    "É o relatório. Fundamento e decido.",
    "O feito comporta julgamento antecipado, nos termos do artigo 355 do Código de Processo Civil.",
    "A preliminar de ilegitimidade passiva não merece acolhimento, pelas razões expostas.",
    "No mérito, o pedido é procedente, pois a dívida restou comprovada pelos documentos.",
    "A testemunha ouvida em audiência confirmou a versão apresentada pela requerente.",
    "Não há nos autos prova de pagamento ou de qualquer fato extintivo do direito.",
    "Ante o exposto, julgo procedente o pedido para condenar a ré ao pagamento da quantia.",
    "O valor será corrigido monetariamente desde o vencimento e acrescido de juros de mora.",
    "Condeno a requerida ao pagamento das custas processuais e dos honorários advocatícios.",
    "Fixo os honorários em dez por cento sobre o valor atualizado da condenação.",
    "Publique-se, registre-se e intimem-se as partes desta decisão.",
    "Certifico que o prazo para recurso decorreu sem manifestação das partes.",
    "Juntada de petição da parte autora requerendo o cumprimento de sentença.",
    "Expeça-se mandado de penhora e avaliação de bens do executado.",
    "O oficial de justiça certificou que não localizou bens penhoráveis no endereço.",
    "Defiro o pedido de pesquisa de ativos financeiros pelo sistema eletrônico.",
    "A audiência de conciliação restou infrutífera, ausente proposta de acordo.",
    "Manifeste-se a parte contrária sobre os documentos juntados, no prazo legal.",
    "Recebo o recurso de apelação em seus regulares efeitos devolutivo e suspensivo.",
    "Remetam-se os autos ao Tribunal de Justiça com as homenagens de estilo.",
    "Acordam os desembargadores, em votação unânime, negar provimento ao recurso.",
    "A sentença deve ser mantida por seus próprios e jurídicos fundamentos.",
};

// Lines of about 70 characters made of the sentences chosen by `seed`.
std::vector<std::string> page_lines(std::uint32_t seed, int count) {
    std::vector<std::string> lines;
    std::string current;
    std::uint32_t state = seed * 2654435761u + 12345u;
    while (static_cast<int>(lines.size()) < count) {
        state = state * 1664525u + 1013904223u;
        const std::string& sentence = SENTENCES[(state >> 8) % SENTENCES.size()];
        std::size_t pos = 0;
        while (pos < sentence.size()) {
            std::size_t end = sentence.find(' ', pos);
            if (end == std::string::npos) end = sentence.size();
            const std::string word = sentence.substr(pos, end - pos);
            if (!current.empty() && current.size() + 1 + word.size() > 70) {
                lines.push_back(current);
                current.clear();
                if (static_cast<int>(lines.size()) == count) break;
            }
            current += (current.empty() ? "" : " ") + word;
            pos = end + 1;
        }
    }
    return lines;
}

// A scan of `source`'s page: rendered at `dpi` in grey with a light grain, as
// a flatbed scanner gives it, stored as a JPEG at `quality`.
void add_scanned_page(pdf::Document& out, const pp::PdfPages& source, int index, double dpi, int quality,
                      std::uint32_t seed) {
    pp::RasterImage bitmap = source.render_gray(index, dpi);
    std::uint32_t state = seed * 2246822519u + 7u;
    for (auto& px : bitmap.pixels) {
        state = state * 1664525u + 1013904223u;
        const int grain = static_cast<int>((state >> 24) % 17) - 8;
        px = static_cast<unsigned char>(std::clamp(static_cast<int>(px) + grain, 0, 255));
    }
    const double w = bitmap.width * 72.0 / dpi;
    const double h = bitmap.height * 72.0 / dpi;
    pdf::Page page;
    page.media_box = std::array<double, 4>{0, 0, w, h};
    page.images.push_back({out.images.size(), 0, 0, w, h, false});
    out.images.push_back(pdf::jpeg_image(bitmap, quality));
    out.pages.push_back(page);
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A text PDF of `pages` pages of `lines_per_page` lines; returns its text.
std::string write_text_pdf(const fs::path& path, int pages, int lines_per_page, std::uint32_t seed) {
    std::vector<pdf::Page> list;
    std::string text;
    for (int p = 0; p < pages; ++p) {
        const auto lines = page_lines(seed + static_cast<std::uint32_t>(p), lines_per_page);
        for (const auto& line : lines) text += line + "\n";
        list.push_back(pdf::text_page(lines));
    }
    pdf::Document doc = pdf::document_of(std::move(list));
    doc.compressed = true;
    pdf::write_pdf(doc, path);
    return text;
}

int make_inputs(const fs::path& dir) {
    fs::create_directories(dir);
    // 10 scanned pages at 300 dpi, and the text they show.
    const std::string known = write_text_pdf(dir / "scan10_source.pdf", 10, 40, 1000);
    write_text(dir / "scan10_known.txt", known);
    {
        pp::PdfPages source(dir / "scan10_source.pdf");
        pdf::Document scan;
        for (int i = 0; i < 10; ++i) add_scanned_page(scan, source, i, 300, 80, static_cast<std::uint32_t>(i + 1));
        pdf::write_pdf(scan, dir / "scan10.pdf");
    }
    // 200 pages of native text.
    write_text_pdf(dir / "text200.pdf", 200, 45, 5000);
    // 12 scanned pages at 300 dpi stored at a scanner's high JPEG quality.
    write_text_pdf(dir / "scanheavy_source.pdf", 12, 40, 9000);
    {
        pp::PdfPages source(dir / "scanheavy_source.pdf");
        pdf::Document scan;
        for (int i = 0; i < 12; ++i) add_scanned_page(scan, source, i, 300, 95, static_cast<std::uint32_t>(i + 50));
        pdf::write_pdf(scan, dir / "scanheavy.pdf");
    }
    return 0;
}

int extract(const fs::path& in, const fs::path& out, bool enable_ocr) {
    const pp::ExtractionRecord record = pp::extract_text_from_pdf_with_ocr(in, {}, enable_ocr);
    std::string text;
    for (const auto& page : record.pages_text) text += page + "\n\f";
    write_text(out, text);
    std::cout << "pages: " << record.total_pages << " ocr_pages: " << record.ocr_count << "\n";
    return 0;
}

int compress(const fs::path& in, const fs::path& out) {
    std::error_code ec;
    fs::remove(out, ec);
    pp::comprimir_pdf(in, out, "alta");
    if (!fs::exists(out)) fs::copy_file(in, out);  // nothing smaller could be made
    return 0;
}

// Lower-case words of letters and digits (UTF-8 letters kept; the upper-case
// Latin-1 letters lowered).
std::map<std::string, int> words_of(const std::string& text) {
    std::map<std::string, int> counts;
    std::string word;
    auto flush = [&] {
        if (!word.empty()) ++counts[word];
        word.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (std::isalnum(c)) {
                word += static_cast<char>(std::tolower(c));
            } else {
                flush();
            }
        } else if (c == 0xC3 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9E && next != 0x97) next = static_cast<unsigned char>(next + 0x20);
            word += static_cast<char>(c);
            word += static_cast<char>(next);
            ++i;
        } else if (c >= 0xC0) {
            // Other letters: kept as they are, with their continuation bytes.
            word += static_cast<char>(c);
            while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) word += text[++i];
        } else {
            flush();
        }
    }
    flush();
    return counts;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int recall(const fs::path& known_path, const fs::path& ocr_path) {
    const auto known = words_of(read_all(known_path));
    const auto found = words_of(read_all(ocr_path));
    long total = 0, matched = 0;
    for (const auto& [word, n] : known) {
        total += n;
        const auto it = found.find(word);
        if (it != found.end()) matched += std::min(n, it->second);
    }
    std::printf("recall: %.4f (%ld of %ld words)\n", total ? static_cast<double>(matched) / static_cast<double>(total) : 0.0,
                matched, total);
    return 0;
}

// A binary 8-bit PGM ("P5"): width, height and the pixels; throws when the
// file is something else.
struct Gray {
    int width = 0, height = 0;
    std::string pixels;
};

Gray read_pgm(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    Gray g;
    int maxval = 0;
    in >> magic >> g.width >> g.height >> maxval;
    if (!in || magic != "P5" || maxval != 255 || g.width <= 0 || g.height <= 0) {
        throw std::runtime_error("not an 8-bit binary PGM: " + path.string());
    }
    in.get();  // the single white space after the header
    g.pixels.resize(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height));
    in.read(g.pixels.data(), static_cast<std::streamsize>(g.pixels.size()));
    if (in.gcount() != static_cast<std::streamsize>(g.pixels.size())) {
        throw std::runtime_error("short PGM: " + path.string());
    }
    return g;
}

// Mean squared difference of `b` shifted by (dx, dy) against `a`, over the
// area both cover with a margin of `margin` pixels.
double mse_at(const Gray& a, const Gray& b, int dx, int dy, int margin) {
    const int w = std::min(a.width, b.width);
    const int h = std::min(a.height, b.height);
    double sum = 0;
    long long n = 0;
    for (int y = margin; y < h - margin; ++y) {
        const auto* ra = reinterpret_cast<const unsigned char*>(a.pixels.data()) +
                         static_cast<std::size_t>(y) * static_cast<std::size_t>(a.width);
        const auto* rb = reinterpret_cast<const unsigned char*>(b.pixels.data()) +
                         static_cast<std::size_t>(y + dy) * static_cast<std::size_t>(b.width);
        for (int x = margin; x < w - margin; ++x) {
            const double d = static_cast<double>(ra[x]) - static_cast<double>(rb[x + dx]);
            sum += d * d;
            ++n;
        }
    }
    return n ? sum / static_cast<double>(n) : 0;
}

double psnr_of(double mse) { return mse <= 0 ? 99.0 : std::min(99.0, 10.0 * std::log10(255.0 * 255.0 / mse)); }

// PSNR of `b` against `a` in dB (99 for identical images), twice: as rendered,
// and at the best alignment within 2 pixels either way (a writer that
// resamples an image may place it a pixel off, which costs many dB at every
// letter's edge without making the page any harder to read). Pages rendered
// from two PDFs of one page size can differ by a pixel row or column from
// rounding: the common area is compared and a larger difference is an error.
int psnr(const fs::path& a_path, const fs::path& b_path) {
    const Gray a = read_pgm(a_path);
    const Gray b = read_pgm(b_path);
    if (std::abs(a.width - b.width) > 2 || std::abs(a.height - b.height) > 2) {
        throw std::runtime_error("page sizes differ: " + std::to_string(a.width) + "x" + std::to_string(a.height) +
                                 " and " + std::to_string(b.width) + "x" + std::to_string(b.height));
    }
    constexpr int SHIFT = 2;
    const double plain = mse_at(a, b, 0, 0, SHIFT);
    double best = plain;
    for (int dy = -SHIFT; dy <= SHIFT; ++dy) {
        for (int dx = -SHIFT; dx <= SHIFT; ++dx) best = std::min(best, mse_at(a, b, dx, dy, SHIFT));
    }
    std::printf("%.2f %.2f\n", psnr_of(plain), psnr_of(best));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && args[0] == "make-inputs") return make_inputs(args[1]);
        if (args.size() == 3 && args[0] == "ocr") return extract(args[1], args[2], true);
        if (args.size() == 3 && args[0] == "text") return extract(args[1], args[2], true);
        if (args.size() == 3 && args[0] == "text-native") return extract(args[1], args[2], false);
        if (args.size() == 3 && args[0] == "compress") return compress(args[1], args[2]);
        if (args.size() == 3 && args[0] == "recall") return recall(args[1], args[2]);
        if (args.size() == 3 && args[0] == "psnr") return psnr(args[1], args[2]);
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: driver make-inputs DIR | ocr PDF OUT | text PDF OUT | text-native PDF OUT |"
                 " compress IN OUT | recall KNOWN OCR | psnr A.pgm B.pgm\n";
    return 2;
}
