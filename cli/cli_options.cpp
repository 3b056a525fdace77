/*
 * Parses kestrovan-cli's arguments with CLI11 into a CliOptions the caller passes in, then checks
 * the combinations and ranges the parser cannot check itself. Options bound straight to fields
 * keep the caller's defaults when they are absent. System, modules and format go through local
 * strings first, so they are trimmed, lower-cased or split and validated before being stored. Help
 * and version print on `out` and give 0. Each rejection writes one line beginning "kestrovan-cli:
 * " on `err` and gives EXIT_BAD_INPUT. An absent result means the run goes on.
 */
#include "cli/cli_options.h"

#include <algorithm>
#include <ostream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "backend/common/formats.h"
#include "backend/common/version.h"

namespace kestrovan::cli {

namespace {

// Shown by --help; it lists the exit statuses that this parser and the runner return.
constexpr const char* DESCRIPTION =
    "kestrovan-cli: baixa, sem janela, os autos e mídias de uma lista de processos dos portais e-SAJ ou eproc.\n"
    "Abre o navegador (o login é feito à mão, como na janela), espera a sessão, enfileira um download por\n"
    "processo e escreve cada evento do motor como uma linha JSON na saída padrão:\n"
    "  {\"event\": NOME, \"payload\": DADOS}\n"
    "Saída 0 quando todo processo terminou ok; 1 quando algum falhou ou a sessão não foi confirmada;\n"
    "2 para entrada inválida (lista ausente, ilegível ou vazia; relatório de --retry-failed ilegível ou de outro\n"
    "formato; sistema, módulo ou formato desconhecido).";

// Splits on commas, trims each item and drops empty ones, so " autos_1g, ,midias," gives
// {"autos_1g","midias"}. Items are neither lower-cased nor de-duplicated here.
std::vector<std::string> split_modules(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        const auto trimmed = formats::trim(item);
        if (!trimmed.empty()) out.emplace_back(trimmed);
    }
    return out;
}

// The common shape of every rejection: one prefixed line, flushed by endl, then the bad-input
// status for the caller to return at once.
int bad_input(std::ostream& err, const std::string& message) {
    err << "kestrovan-cli: " << message << std::endl;
    return EXIT_BAD_INPUT;
}

}  // namespace

// `options` is written in place while parsing, so after a non-absent result it may already hold
// some parsed values.
std::optional<int> parse_cli_options(int argc, const char* const* argv, CliOptions& options, std::ostream& out,
                                     std::ostream& err) {
    CLI::App app{DESCRIPTION, "kestrovan-cli"};
    // The default module list as text. It is split and checked after parsing even when --modules
    // is not given.
    std::string modules_text = "autos_1g";
    // Stays empty unless --system appears, so options.system stays absent and the runner reads the
    // config instead.
    std::string system_text;
    // Starts from the caller's format, so an absent --format keeps it; it is still trimmed,
    // lower-cased and checked below.
    std::string format_text = options.format;

    app.add_option("--cases", options.cases_file,
                   "Arquivo com um número de processo por linha (UTF-8); '-' lê da entrada padrão, e um pipe "
                   "(/dev/stdin, <(comando)) também serve. Linhas repetidas (mesmo número) viram um só processo; "
                   "linhas sem dígitos são ignoradas, cada uma avisada na saída de erro.")
        ->option_text("FILE");
    // Binding to an optional engages it whenever the option appears, even with an empty value,
    // which a check below rejects.
    app.add_option("--retry-failed", options.retry_failed,
                   "No lugar de --cases: repete os processos que não terminaram bem no relatório de sessão indicado "
                   "(Relatorio_Sessao_*.json, gravado na pasta de download ao fim de cada execução): autos com erro, "
                   "erro registrado num download, processo interrompido ou sem nenhum arquivo. Sistema, módulos e "
                   "pasta vêm das outras opções, como numa lista comum.")
        ->option_text("REPORT.json");
    app.add_option("--system", system_text,
                   "Portal: esaj ou eproc. Padrão: System.target de backend/config.ini (esaj quando ausente).")
        ->option_text("esaj|eproc");
    app.add_option("--download-dir", options.download_dir,
                   "Pasta de download. Uma pasta relativa fica dentro da raiz padrão (KESTROVAN_DEFAULT_DOWNLOAD_ROOT, "
                   "~/Downloads/KESTROVAN_DOWNLOADS). Padrão: Paths.downloads_dir da configuração, ou Downloads.")
        ->option_text("DIR");
    app.add_option("--modules", modules_text,
                   "Módulos, separados por vírgula: autos_1g (autos do 1º grau), autos_2g (autos do 2º grau, só "
                   "e-SAJ), midias (gravações de audiência). Padrão: autos_1g.")
        ->option_text("LIST");
    app.add_option("--format", format_text,
                   "Formato dos autos: pdf (um PDF com todos os documentos) ou zip (um arquivo por documento). "
                   "Padrão: pdf.")
        ->option_text("pdf|zip");
    app.add_flag("--single-folder", options.single_folder,
                 "Salva todos os arquivos direto na pasta de download, sem uma pasta por processo.");
    app.add_flag("--crop-signature", options.crop_signature,
                 "Corta a tarja de assinatura da margem direita dos PDFs baixados (exige "
                 "KESTROVAN_DOWNLOAD_ONLY_MODE=0).");
    app.add_flag("--compress", options.compress,
                 "Comprime os PDFs baixados, recomprimindo as imagens (exige KESTROVAN_DOWNLOAD_ONLY_MODE=0).");
    app.add_flag("--export-txt", options.export_txt,
                 "Gera um .txt com o texto de cada PDF baixado, com OCR nas páginas digitalizadas (exige "
                 "KESTROVAN_DOWNLOAD_ONLY_MODE=0).");
    app.add_flag("--export-json", options.export_json,
                 "Gera um .json com o texto e as tabelas de cada PDF baixado (exige KESTROVAN_DOWNLOAD_ONLY_MODE=0).");
    app.add_flag("--skip-existing", options.skip_existing,
                 "Pula os processos cuja pasta já tem um PDF ou ZIP de mais de 1024 bytes.");
    app.add_option("--profile", options.profile,
                   "Pasta de perfil do navegador. Padrão: Chrome.user_data_dir da configuração (vazio quando ausente).")
        ->option_text("DIR");
    app.add_option("--program-dir", options.program_dir,
                   "Pasta do programa, que contém backend/config.ini. Padrão: a pasta deste executável.")
        ->option_text("DIR");
    app.add_flag("--headless", options.headless,
                 "Abre o navegador sem janela (execuções sem ninguém à frente; o login à mão exige janela).");
    app.add_flag("--demo", options.demo,
                 "Usa o portal simulado local (127.0.0.1, nomes em .localhost) no lugar dos portais do tribunal, "
                 "para demonstração; a configuração do programa não é alterada. Com --headless a sessão já começa "
                 "logada; com janela, o login do portal simulado aceita qualquer usuário e senha.");
    app.add_flag("--demo-logged-in", options.demo_logged_in,
                 "Com --demo: o portal simulado já começa com a sessão logada também com janela.");
    // The field is a double, so fractional seconds such as 1.5 are accepted; the bounds are
    // checked after parsing.
    app.add_option("--login-wait", options.login_wait_seconds,
                   "Segundos dados para o login à mão quando o navegador abre sem sessão (no máximo 86400). "
                   "Padrão: 120.")
        ->option_text("SECONDS");
    app.add_option("--login-check-interval", options.login_check_interval_seconds,
                   "Durante a espera do login, a sessão é verificada a cada tantos segundos (cada verificação "
                   "recarrega a página do portal); 0 verifica só ao fim da espera. No máximo 3600. Padrão: 10.")
        ->option_text("SECONDS");

    app.add_flag("--strict-numbers", options.strict_numbers,
                 "Recusa a lista (saída 2) quando algum número de processo tem dígito verificador inválido; sem esta "
                 "opção, o número é apenas apontado na saída de erro e pesquisado mesmo assim.");
    app.set_version_flag("--version", "kestrovan-cli " + std::string(PROGRAM_VERSION), "Mostra a versão e sai.");

    try {
        // CLI11 reports help, version and every parse failure by throwing. Help and version derive
        // from ParseError, so they must be caught before the general ParseError below.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        // Help ends the run with status 0 before any of the checks below.
        return 0;
    } catch (const CLI::CallForVersion&) {
        out << "kestrovan-cli " << PROGRAM_VERSION << std::endl;
        return 0;
    } catch (const CLI::ParseError& e) {
        std::string message = e.what();
        // CLI11 messages can span several lines; newlines become spaces so the rejection stays one
        // line on `err`.
        std::replace(message.begin(), message.end(), '\n', ' ');
        return bad_input(err, message);
    }

    // Exactly one input source is allowed: both at once is rejected here, neither of them just
    // below.
    if (options.retry_failed && !options.cases_file.empty()) {
        return bad_input(err, "use --cases ou --retry-failed, não os dois");
    }
    if (!options.retry_failed && options.cases_file.empty()) {
        return bad_input(err, "informe a lista de processos (--cases ARQUIVO) ou um relatório de sessão "
                              "(--retry-failed RELATORIO.json)");
    }
    // An empty path passes the two checks above because the optional is engaged.
    if (options.retry_failed && options.retry_failed->empty()) {
        return bad_input(err, "--retry-failed precisa do caminho de um relatório de sessão (.json)");
    }
    if (!system_text.empty()) {
        // " ESAJ " is accepted and stored as "esaj"; the error message quotes the text as it was
        // typed.
        const std::string key = formats::to_lower_ascii(formats::trim(system_text));
        if (key != "esaj" && key != "eproc") return bad_input(err, "sistema desconhecido '" + system_text + "' (use esaj ou eproc)");
        options.system = key;
    }
    // Always replaces the vector's default with the parsed list, including when --modules was not
    // given.
    options.modules = split_modules(modules_text);
    if (options.modules.empty()) return bad_input(err, "nenhum módulo informado em --modules");
    // Names are compared exactly after trimming, so "Autos_1G" is rejected. Repeated names pass;
    // the runner only asks whether each name is present.
    for (const auto& module : options.modules) {
        if (module != "autos_1g" && module != "autos_2g" && module != "midias") {
            return bad_input(err, "módulo desconhecido '" + module + "' (use autos_1g, autos_2g, midias)");
        }
    }
    // " ZIP" becomes "zip"; an empty value fails the check below.
    options.format = formats::to_lower_ascii(formats::trim(format_text));
    if (options.format != "pdf" && options.format != "zip") {
        return bad_input(err, "formato desconhecido '" + format_text + "' (use pdf ou zip)");
    }
    // NaN, negative, infinite and huge values all fail these comparisons.
    if (!(options.login_wait_seconds >= 0.0 && options.login_wait_seconds <= MAX_LOGIN_WAIT_SECONDS)) {
        return bad_input(err, "--login-wait precisa ser um número de segundos entre 0 e " +
                                  formats::fixed(MAX_LOGIN_WAIT_SECONDS, 0));
    }
    // Zero is allowed; it means the session is checked only when the login wait ends.
    if (!(options.login_check_interval_seconds >= 0.0 &&
          options.login_check_interval_seconds <= MAX_LOGIN_CHECK_INTERVAL_SECONDS)) {
        return bad_input(err, "--login-check-interval precisa ser um número de segundos entre 0 e " +
                                  formats::fixed(MAX_LOGIN_CHECK_INTERVAL_SECONDS, 0));
    }
    // --demo-logged-in alone is rejected rather than ignored. It is checked last, so the earlier
    // errors are reported first.
    if (options.demo_logged_in && !options.demo) return bad_input(err, "--demo-logged-in só vale junto com --demo");
    // Every check passed; `options` is complete for the runner.
    return std::nullopt;
}

}  // namespace kestrovan::cli
