#define POINTERHOLDER_TRANSITION 4
#include "backend/postprocess/pdf_rewrite.h"

#include <system_error>

#include <qpdf/QPDF.hh>
#include <spdlog/spdlog.h>

#include "backend/common/fs_util.h"

namespace kestrovan::postprocess {

namespace fs = std::filesystem;

std::string _utf8_name(const fs::path& path) {
    const std::u8string name = path.filename().u8string();
    return std::string(name.begin(), name.end());
}

std::string _library_path(const fs::path& path) {
#ifdef _WIN32
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
#else
    return path.string();
#endif
}

fs::path _temp_pdf_path(const fs::path& pdf_path) {
    fs::path temp = pdf_path;
    temp.replace_extension(".tmp.pdf");
    return temp;
}

namespace {

// The data of a finished temporary file must be on the disk before it takes
// the case file's name: otherwise a power cut just after the rename could
// leave the user's only copy empty or half written.
void flush_or_throw(const fs::path& file) {
    std::string error;
    if (!flush_file_to_disk(file, &error)) {
        throw fs::filesystem_error(error, file, std::make_error_code(std::errc::io_error));
    }
}

}  // namespace

void _replace_with_temp(const fs::path& temp, const fs::path& output) {
    flush_or_throw(temp);
    std::error_code ec;
    fs::rename(temp, output, ec);
    if (!ec) {
        flush_folder_entries(output.parent_path());
        return;
    }
    if (ec != std::errc::cross_device_link) throw fs::filesystem_error("rename", temp, output, ec);
    // Different file systems: copy next to the output first, so the output is
    // still replaced by a single rename.
    fs::path beside = output;
    beside += ".tmp.pdf";
    try {
        fs::copy_file(temp, beside, fs::copy_options::overwrite_existing);
        flush_or_throw(beside);
        fs::rename(beside, output);
    } catch (...) {
        _remove_quietly(beside);
        throw;
    }
    flush_folder_entries(output.parent_path());
    _remove_quietly(temp);
}

void _remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) _process_debug("Falha ao remover arquivo temporario " + path.string() + ": " + ec.message());
}

const char* _rewrite_outcome_name(RewriteOutcome outcome) {
    switch (outcome) {
        case RewriteOutcome::rewritten: return "rewritten";
        case RewriteOutcome::unchanged: return "unchanged";
        case RewriteOutcome::damaged: return "damaged";
        case RewriteOutcome::failed: return "failed";
    }
    return "unknown";
}

bool _pdf_was_recovered(QPDF& pdf) {
    if (!pdf.anyWarnings()) return false;
    // The process log keeps what qpdf found (getWarnings empties qpdf's list,
    // which is harmless: the answer is already known).
    for (const auto& w : pdf.getWarnings()) _process_debug(std::string("qpdf: ") + w.what());
    return true;
}

std::string _damaged_pdf_warning(const std::string& name) {
    return "PDF danificado: " + name +
           ". O arquivo precisou ser recuperado para a leitura e foi mantido sem alteração (não foi cortado nem "
           "comprimido).";
}

void _warn_damaged_pdf(const std::string& name, const LogFn& logger_func) {
    if (logger_func) logger_func(level::WARNING, _damaged_pdf_warning(name));
}

void _process_debug(std::string_view message) { spdlog::debug("{}", message); }

double _megabytes(std::uintmax_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

}  // namespace kestrovan::postprocess
