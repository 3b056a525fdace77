/*
 * Post-processes PDFs already on disk without starting a browser. It parses the options, gathers
 * PDFs from the named files and folders, queues each one on a PdfPipeline with the chosen steps,
 * and prints every log line and every file's outcome as a JSON event line on stdout. Problems with
 * the input end with one stderr line and EXIT_BAD_INPUT before any processing starts. A first
 * interrupt becomes a stop request to the pipeline; a second ends the process with status 130.
 */
#include "cli/postprocess_mode.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "backend/automation/env_settings.h"
#include "backend/automation/process_log.h"
#include "backend/common/log.h"
#include "backend/postprocess/pipeline.h"
#include "cli/cli_options.h"
#include "cli/cli_runner.h"

namespace kestrovan::cli {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr const char* DESCRIPTION =
    "kestrovan-cli --postprocess: aplica o pós-processamento a PDFs de autos que já estão no disco (baixados\n"
    "antes ou copiados à mão): corte da tarja de assinatura, compressão, exportação TXT e JSON com OCR.\n"
    "Pastas são percorridas com as subpastas. Cada linha do pós-processamento sai como evento JSON na saída\n"
    "padrão, {\"event\": \"LOG\", \"payload\": [NIVEL, MENSAGEM]}, e o resultado de cada arquivo como\n"
    "{\"event\": \"POSTPROCESS_FILE\", ...}.\n"
    "Saída 0 quando todo arquivo foi processado como pedido; 1 quando algum não foi; 2 para entrada inválida.";

// How often the wait loop in run_postprocess wakes up to check for an interrupt and for live
// workers, so a Ctrl-C is noticed within about this long.
constexpr std::chrono::milliseconds WAIT_STEP{100};

// Set only by on_postprocess_interrupt; run_postprocess reads it through the pointer that
// postprocess_main passes in.
std::atomic<bool> g_interrupted{false};

// There is no reading phase here, so a first signal only sets the flag. exchange returns the
// previous value, so only a repeated signal exits at once.
extern "C" void on_postprocess_interrupt(int) {
    if (g_interrupted.exchange(true)) std::_Exit(130);  // a second Ctrl-C ends at once
}

// Returns EXIT_BAD_INPUT so callers can write `return bad_input(...)`. collect_pdfs drops that
// value and returns nullopt, which postprocess_main turns into the same status.
int bad_input(std::ostream& err, const std::string& message) {
    err << "kestrovan-cli: " << message << std::endl;
    return EXIT_BAD_INPUT;
}

// u8string holds char8_t, so its UTF-8 bytes are copied one by one into a std::string for messages
// and JSON.
std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Casts to unsigned char before tolower so bytes above 127 are not passed as negative values; for
// example "Autos.PDF" matches ".pdf".
bool ends_with_ci(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const auto a = static_cast<unsigned char>(text[text.size() - suffix.size() + i]);
        const auto b = static_cast<unsigned char>(suffix[i]);
        if (std::tolower(a) != std::tolower(b)) return false;
    }
    return true;
}

// A PDF of a folder: "*.pdf" in any case, leaving out the temporary files of
// an interrupted rewrite ("X.tmp.pdf") and of atomic writes (".X.tmp").
bool is_case_pdf(const fs::path& file) {
    const std::string name = utf8(file.filename());
    // name.front() is reached only after the ".pdf" test passed, so name is never empty there;
    // "1_a.tmp.pdf" and ".x.pdf" are both left out.
    return ends_with_ci(name, ".pdf") && !ends_with_ci(name, ".tmp.pdf") && name.front() != '.';
}

// A safe case number: digits, dots and hyphens only, with at least one digit.
bool looks_like_case_number(std::string_view text) {
    // A text made only of separators, such as "..-", has no digit and is rejected by the final
    // return.
    if (text.empty()) return false;
    bool digit = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c != '.' && c != '-') {
            return false;
        }
    }
    return digit;
}

}  // namespace

// Checks every argument, so "--postprocess" anywhere picks this mode before main installs its own
// signal handlers.
bool wants_postprocess_mode(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--postprocess" || arg.rfind("--postprocess=", 0) == 0) return true;
    }
    return false;
}

std::optional<int> parse_postprocess_options(int argc, const char* const* argv, PostprocessOptions& options,
                                             std::ostream& out, std::ostream& err) {
    CLI::App app{DESCRIPTION, "kestrovan-cli --postprocess"};
    std::vector<std::string> named;
    std::vector<std::string> more;
    app.add_option("--postprocess", named,
                   "PDFs e pastas a processar (pastas com as subpastas; arquivos .tmp.pdf ficam de fora).")
        ->required()
        ->option_text("FILE_OR_FOLDER...");
    // The positional inputs are appended after the --postprocess values, so the processing order
    // follows the command line.
    app.add_option("inputs", more, "Mais PDFs e pastas.")->option_text("FILE_OR_FOLDER");
    app.add_flag("--crop-signature", options.crop_signature,
                 "Corta a tarja de assinatura da margem direita (8 mm). Um PDF já cortado não é cortado de novo.");
    app.add_flag("--compress", options.compress, "Comprime o PDF, recomprimindo as imagens grandes (qualidade alta).");
    app.add_flag("--export-txt", options.export_txt,
                 "Gera o .txt ao lado do PDF, com OCR nas páginas digitalizadas (um .txt existente é mantido).");
    app.add_flag("--export-json", options.export_json,
                 "Gera o .json ao lado do PDF, com texto e tabelas (um .json existente é mantido).");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        // CLI11 messages can span lines; newlines become spaces so the error stays a single stderr
        // line.
        std::string message = e.what();
        std::replace(message.begin(), message.end(), '\n', ' ');
        return bad_input(err, message);
    }
    options.inputs = std::move(named);
    options.inputs.insert(options.inputs.end(), more.begin(), more.end());
    if (options.inputs.empty()) return bad_input(err, "--postprocess precisa de ao menos um PDF ou pasta");
    // At least one step must be chosen, otherwise the run would only rewrite nothing.
    if (!options.crop_signature && !options.compress && !options.export_txt && !options.export_json) {
        return bad_input(err,
                         "nenhum pós-processamento pedido (use --crop-signature, --compress, --export-txt ou "
                         "--export-json)");
    }
    // nullopt means "go on"; any value is the exit status the caller returns as is.
    return std::nullopt;
}

std::optional<std::vector<fs::path>> collect_pdfs(const std::vector<std::string>& inputs, std::ostream& err) {
    std::vector<fs::path> found;
    std::set<fs::path> seen;
    // Keys are canonical paths, falling back to absolute ones when canonicalisation fails. A file
    // named directly and again through its folder is therefore queued once. found stores the key,
    // and run_postprocess matches its outcomes against these exact paths.
    auto add = [&](const fs::path& file) {
        std::error_code ec;
        fs::path key = fs::weakly_canonical(file, ec);
        if (ec) key = fs::absolute(file, ec);
        if (seen.insert(key).second) found.push_back(key);
    };
    for (const std::string& input : inputs) {
        // Builds the path from the argument's UTF-8 bytes so non-ASCII names map to the right
        // file.
        const fs::path path(std::u8string(input.begin(), input.end()));
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        // A missing path fails status with ec set and falls through to the "not found" branch.
        if (fs::is_regular_file(status)) {
            add(path);
        } else if (fs::is_directory(status)) {
            std::vector<fs::path> in_folder;
            fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
            if (ec) {
                bad_input(err, "não foi possível ler a pasta " + input + ": " + ec.message());
                return std::nullopt;
            }
            // increment(ec) is used instead of ++ so a read error is reported as bad input rather
            // than thrown.
            for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
                if (ec) break;
                std::error_code type_ec;
                // An entry whose type cannot be read is skipped silently, since type_ec is never
                // checked.
                if (it->is_regular_file(type_ec) && is_case_pdf(it->path())) in_folder.push_back(it->path());
            }
            if (ec) {
                bad_input(err, "não foi possível ler a pasta " + input + ": " + ec.message());
                return std::nullopt;
            }
            // Files inside a folder are sorted so each run processes them in the same order.
            std::sort(in_folder.begin(), in_folder.end());
            for (const auto& file : in_folder) add(file);
        } else {
            bad_input(err, "arquivo ou pasta não encontrado: " + input);
            return std::nullopt;
        }
    }
    // For example, a folder holding only .tmp.pdf files ends here as bad input.
    if (found.empty()) {
        bad_input(err, "nenhum PDF encontrado em " + std::to_string(inputs.size()) + " entrada(s)");
        return std::nullopt;
    }
    return found;
}

// Example: "12.3-4_autos.pdf" has stem "12.3-4_autos" and gives "12.3-4". A stem without '_' is
// tested whole, because find returns npos.
std::string case_number_of(const fs::path& pdf) {
    // Case files are named "{safe case number}_{suffix}.pdf".
    const std::string stem = utf8(pdf.stem());
    const std::string head = stem.substr(0, stem.find('_'));
    if (looks_like_case_number(head)) return head;
    // Otherwise the case folder: the PDF's folder or one of the two above it
    // (case folder / module folder / file).
    fs::path folder = pdf.parent_path();
    // Checks the PDF's folder and at most two folders above it, stopping at the root. If none
    // qualifies, the returned empty string is what gets queued.
    for (int up = 0; up < 3 && !folder.empty() && folder != folder.root_path(); ++up) {
        const std::string name = utf8(folder.filename());
        if (looks_like_case_number(name)) return name;
        folder = folder.parent_path();
    }
    return {};
}

int run_postprocess(const PostprocessOptions& options, const std::vector<fs::path>& pdfs, std::ostream& out,
                    std::ostream& err, const std::atomic<bool>* interrupted) {
    std::mutex out_mutex;
    // Lines are built outside the lock and written under it, so lines from concurrent callers
    // never interleave; the flush gives readers each event at once.
    auto print = [&](const std::string& name, const ordered_json& payload) {
        const std::string line = event_json_line(name, payload);
        std::lock_guard lock(out_mutex);
        out << line << '\n' << std::flush;
    };
    const LogFn log = [&](std::string_view lvl, std::string_view message) {
        process_log::write(lvl, message);
        print("LOG", ordered_json::array({std::string(lvl), std::string(message)}));
    };
    // Read by the pipeline through the stop predicate below; set only once an interrupt has been
    // seen.
    std::atomic<bool> stop{false};
    std::mutex outcomes_mutex;
    std::map<fs::path, bool> outcomes;  // file -> processed as asked

    // The user asked for these steps by name: download-only mode, which
    // switches post-processing off for download runs, does not apply.
    postprocess::PdfPipeline pool(log, [&] { return stop.load(); }, false, post_process_worker_count());
    // Records whether each path ended as asked; if a path is reported twice, the last report wins.
    pool.set_job_observer([&](const postprocess::PdfJobOutcome& outcome) {
        ordered_json payload = ordered_json::object();
        payload["pdf_path"] = utf8(outcome.pdf_path);
        payload["ok"] = outcome.ok();
        payload["found"] = outcome.found;
        payload["failed_steps"] = outcome.failed_steps;
        payload["stopped"] = outcome.stopped;
        print("POSTPROCESS_FILE", payload);
        std::lock_guard lock(outcomes_mutex);
        outcomes[outcome.pdf_path] = outcome.ok();
    });

    ordered_json job_options = ordered_json::object();
    job_options["cortar_assinatura"] = options.crop_signature;
    job_options["comprimir_pdf"] = options.compress;
    job_options["export_txt"] = options.export_txt;
    job_options["export_json"] = options.export_json;

    // The processor is started before any file is queued, and each PDF carries the case number
    // taken from its name or folders.
    pool._start_pdf_processor();
    for (const auto& pdf : pdfs) pool._enqueue_pdf_for_processing(pdf, case_number_of(pdf), job_options);
    bool stop_announced = false;
    // Waits in WAIT_STEP slices while the queue reports work left. The interrupt message is
    // printed once, and the loop stops early when no worker is alive to empty the queue.
    while (pool.pdf_processing_queue().wait_until_finished(WAIT_STEP) > 0) {
        if (interrupted && interrupted->load() && !stop_announced) {
            err << "kestrovan-cli: interrompido; o OCR em andamento será encerrado e os arquivos restantes "
                   "terminados sem OCR."
                << std::endl;
            stop = true;
            stop_announced = true;
        }
        if (pool.workers_alive() == 0) break;  // nobody left to finish the queue
    }
    pool._stop_pdf_processor(false);

    // A file with no recorded outcome, for example one left unprocessed when the workers died,
    // counts as not processed.
    std::size_t processed = 0;
    {
        std::lock_guard lock(outcomes_mutex);
        for (const auto& pdf : pdfs) {
            auto it = outcomes.find(pdf);
            if (it != outcomes.end() && it->second) ++processed;
        }
    }
    err << "kestrovan-cli: " << processed << " de " << pdfs.size() << " PDF(s) processado(s) como pedido."
        << std::endl;
    // pdfs is never empty here, because collect_pdfs rejects an empty result, so EXIT_ALL_OK
    // always means at least one file was processed.
    return processed == pdfs.size() ? EXIT_ALL_OK : EXIT_SOME_FAILED;
}

int postprocess_main(int argc, const char* const* argv) {
    PostprocessOptions options;
    if (auto status = parse_postprocess_options(argc, argv, options, std::cout, std::cerr)) return *status;
    const auto pdfs = collect_pdfs(options.inputs, std::cerr);
    if (!pdfs) return EXIT_BAD_INPUT;
    // Events go to stdout as JSON lines; stderr keeps the runner's own
    // messages and the process log's warnings and errors.
    process_log::set_console_level("WARNING");
    // Handlers are installed only after the input is validated, so during parsing and collection
    // an interrupt keeps its default behaviour.
    std::signal(SIGINT, on_postprocess_interrupt);
    std::signal(SIGTERM, on_postprocess_interrupt);
    try {
        return run_postprocess(options, *pdfs, std::cout, std::cerr, &g_interrupted);
    } catch (const std::exception& e) {
        std::cerr << "kestrovan-cli: erro inesperado: " << e.what() << std::endl;
        return EXIT_SOME_FAILED;
    }
}

}  // namespace kestrovan::cli
