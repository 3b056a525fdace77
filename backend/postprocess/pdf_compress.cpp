// Shrinks a PDF with qpdf: it loads the file, re-encodes its images at a JPEG quality picked from
// a level name, and writes everything into a temporary file beside the input. Files that qpdf had
// to recover, whether while loading or while writing, are left as they were. The temporary file
// then replaces the output or is deleted, depending on its size. The optional outcome pointer
// reports which of these paths was taken.
#define POINTERHOLDER_TRANSITION 4
#include "backend/postprocess/pdf_compress.h"

#include <exception>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "backend/common/formats.h"
#include "backend/postprocess/pdf_images.h"
#include "backend/postprocess/pdf_rewrite.h"
#include "backend/postprocess/pdf_signature.h"

namespace kestrovan::postprocess {

namespace fs = std::filesystem;

// Unknown or misspelled levels fall back to 85, the same as "alta", so a typo never lowers image
// quality.
int _jpeg_quality_for(std::string_view qualidade) {
    if (qualidade == "alta") return 85;
    if (qualidade == "media") return 60;
    if (qualidade == "baixa") return 40;
    return 85;
}

namespace {

void log_line(const LogFn& logger_func, std::string_view lvl, const std::string& message) {
    if (logger_func) logger_func(lvl, message);
}

}  // namespace

fs::path comprimir_pdf(const fs::path& pdf_path, const std::optional<fs::path>& output_path,
                       std::string_view qualidade, const LogFn& logger_func, RewriteOutcome* outcome) {
    // With no outcome pointer, the writes go to a local that is thrown away, so every path below
    // can assign result without checking.
    RewriteOutcome ignored;
    RewriteOutcome& result = outcome ? *outcome : ignored;
    // Starts as failed, so any exit that sets nothing else reports failure.
    result = RewriteOutcome::failed;
    const fs::path output = output_path.value_or(pdf_path);
    const fs::path temp = _temp_pdf_path(pdf_path);
    const std::string name = _utf8_name(pdf_path);
    const int jpeg_quality = _jpeg_quality_for(qualidade);
    log_line(logger_func, level::INFO, "Comprimindo PDF: " + name + " (qualidade: " + std::string(qualidade) + ")");
    bool temp_started = false;
    try {
        {
            // Closed at the end of this block, before the rename.
            QPDF pdf;
            pdf.setSuppressWarnings(true);
            pdf.processFile(_library_path(pdf_path).c_str());
            if (_pdf_was_recovered(pdf)) {
                _warn_damaged_pdf(name, logger_func);
                result = RewriteOutcome::damaged;
                return pdf_path;
            }
            _warn_if_signed(pdf, name, logger_func);

            const int replaced = _recomprimir_imagens_pdf(pdf, jpeg_quality, logger_func, name);
            if (replaced > 0) log_line(logger_func, level::INFO, "Imagens recomprimidas: " + std::to_string(replaced));
            // qpdf drops unreferenced objects on write but has no pass that
            // merges identical objects.
            _process_debug("Fusao de objetos identicos indisponivel no qpdf; etapa ignorada: " + name);

            // Set just before the writer is made, so the catch deletes the temporary file only
            // once this run may have begun writing it.
            temp_started = true;
            const std::string temp_name = _library_path(temp);
            QPDFWriter writer(pdf, temp_name.c_str());
            writer.setCompressStreams(true);             // Flate every unfiltered stream
            writer.setDecodeLevel(qpdf_dl_generalized);  // LZW, ASCII85... decoded and Flated again
            // Streams already Flate-compressed are kept as they are rather than decoded and
            // compressed again.
            writer.setRecompressFlate(false);
            writer.setObjectStreamMode(qpdf_o_generate);
            writer.setPreserveUnreferencedObjects(false);
            writer.write();
            // Objects read only while writing can still turn out damaged.
            if (_pdf_was_recovered(pdf)) {
                _remove_quietly(temp);
                _warn_damaged_pdf(name, logger_func);
                result = RewriteOutcome::damaged;
                return pdf_path;
            }
        }
        // The sizes compared are those of the input and the temporary file; a file already at a
        // separate output path plays no part.
        const auto original_size = fs::file_size(pdf_path);
        const auto compressed_size = fs::file_size(temp);
        if (compressed_size < original_size) {
            _replace_with_temp(temp, output);
            // For example, 10,000,000 bytes down to 7,500,000 gives 100 * 2,500,000 / 10,000,000 =
            // 25.0, logged as "-25.0%". Since compressed_size < original_size, original_size is
            // above zero and the division is defined.
            const double reducao =
                100.0 * static_cast<double>(original_size - compressed_size) / static_cast<double>(original_size);
            log_line(logger_func, level::SUCCESS,
                     "PDF comprimido: " + _utf8_name(output) + " (" + formats::one_decimal(_megabytes(original_size)) +
                         "MB → " + formats::one_decimal(_megabytes(compressed_size)) + "MB, -" +
                         formats::one_decimal(reducao) + "%)");
            result = RewriteOutcome::rewritten;
        } else {
            _remove_quietly(temp);
            log_line(logger_func, level::INFO, "PDF já está otimizado: " + name);
            result = RewriteOutcome::unchanged;
        }
        return output;
    } catch (const std::exception& e) {
        // On any exception the input is left untouched and pdf_path is returned.
        if (temp_started) _remove_quietly(temp);
        log_line(logger_func, level::ERROR, std::string("Erro ao comprimir PDF: ") + e.what());
        result = RewriteOutcome::failed;
        return pdf_path;
    }
}

}  // namespace kestrovan::postprocess
