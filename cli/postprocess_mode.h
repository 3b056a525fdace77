// kestrovan-cli --postprocess FILE_OR_FOLDER...: the post-processing pool run
// over case-file PDFs already on disk (downloaded earlier, or by hand), with
// the same steps a download run applies: signature-strip crop, compression,
// TXT and JSON exports with OCR. No browser and no portal are involved.
#pragma once

#include <atomic>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kestrovan::cli {

// True when the arguments ask for this mode (one of them is --postprocess).
bool wants_postprocess_mode(int argc, const char* const* argv);

struct PostprocessOptions {
    std::vector<std::string> inputs;  // PDF files and folders (searched recursively)
    bool crop_signature = false;
    bool compress = false;
    bool export_txt = false;
    bool export_json = false;
};

// Parses and checks the arguments of this mode. Absent when the run should go
// on; otherwise the exit status (0 after --help, 2 after a one-line message
// on `err`).
std::optional<int> parse_postprocess_options(int argc, const char* const* argv, PostprocessOptions& options,
                                             std::ostream& out, std::ostream& err);

// The PDFs named by `inputs`: each file as given, each folder's *.pdf files at
// any depth (temporary files of a rewrite left out), without repetitions, in
// a stable order. Absent after a one-line message on `err` when an input
// does not exist or is neither a file nor a folder.
std::optional<std::vector<std::filesystem::path>> collect_pdfs(const std::vector<std::string>& inputs,
                                                               std::ostream& err);

// The case number a stored case file belongs to, as its name or its case
// folder shows it (the safe case number that begins the file names and names
// the case folder); empty when neither does.
std::string case_number_of(const std::filesystem::path& pdf);

// Runs the pool over the PDFs: every pool line is printed on `out` as a LOG
// event line, and each file's outcome as a POSTPROCESS_FILE event line.
// `interrupted` (may be null) asks the pool to stop. Returns 0 when every
// file was processed as asked, 1 otherwise.
int run_postprocess(const PostprocessOptions& options, const std::vector<std::filesystem::path>& pdfs,
                    std::ostream& out, std::ostream& err, const std::atomic<bool>* interrupted);

// The whole mode as main() calls it: parse, collect, run. Installs its own
// Ctrl-C handling (first: stop the pool; second: end at once).
int postprocess_main(int argc, const char* const* argv);

}  // namespace kestrovan::cli
