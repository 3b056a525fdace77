/*
 * Runs six independent checks, in a fixed order, against an EnvironmentProbe and reports each
 * finding as a log line; nothing on the machine is changed. Each check is wrapped so that a
 * std::exception it throws is swallowed and the next check still runs. EnvironmentProbe::machine
 * fills the probe from the live machine: the engine's discovery functions, filesystem tests and a
 * local TCP connect. The lambdas that need the host share one HostEnvironment snapshot.
 */
#include "app/environment_check.h"

#include <array>
#include <memory>
#include <system_error>

#include <QHostAddress>
#include <QTcpSocket>

#include "backend/automation/court_hosts.h"
#include "backend/automation/discovery.h"
#include "backend/automation/discovery_host.h"
#include "backend/automation/native_messaging.h"
#include "backend/common/formats.h"

namespace kestrovan::app {

namespace fs = std::filesystem;

namespace {

// Treats a variable set to an empty string as unset, so callers skip it or take their fallback
// instead of building a path on empty text.
std::optional<std::string> non_empty(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// The folder that holds the extension folder found: the extension id inside a
// Chrome profile, the program's own folder for the stable copy.
std::string websigner_holder_name(const std::string& found) {
    // A trailing separator leaves no filename, so the path first steps up once. For example,
    // "/p/ext/ver/" becomes "/p/ext/ver", and the name returned is "ext".
    fs::path folder(found);
    if (!folder.has_filename()) folder = folder.parent_path();
    return folder.parent_path().filename().string();
}

void check_browser_channel(const EnvironmentProbe& probe, const LogFn& log) {
    // A probe without a browser_channel function gets the bundled-Chromium message, as does any
    // channel other than chrome or msedge.
    const auto channel = probe.browser_channel ? probe.browser_channel() : std::nullopt;
    if (channel && *channel == "chrome") {
        log(level::SUCCESS, "Google Chrome detectado");
    } else if (channel && *channel == "msedge") {
        log(level::INFO, "Microsoft Edge detectado (Chrome nao encontrado)");
    } else {
        log(level::INFO, "Chromium proprio da automacao disponivel (usado quando nao ha Chrome ou Edge)");
    }
}

void check_chrome_outside_path(const EnvironmentProbe& probe, const LogFn& log) {
    bool candidate_exists = false;
    for (const char* variable : {"PROGRAMFILES", "PROGRAMFILES(X86)", "LOCALAPPDATA"}) {
        const auto folder = non_empty(probe.get_env(variable));
        if (!folder) continue;
        const fs::path candidate = fs::path(*folder) / "Google" / "Chrome" / "Application" / "chrome.exe";
        if (probe.file_exists(candidate)) candidate_exists = true;
    }
    // Reported only when a standard Chrome install exists under one of the three folders but
    // "chrome" is not on the search path, and only at debug level.
    if (candidate_exists && !probe.on_search_path("chrome")) {
        log(level::DEBUG, "Chrome encontrado fora do PATH (normal: a automacao localiza o Chrome sozinha)");
    }
}

void check_websigner(const EnvironmentProbe& probe, const fs::path& program_folder, const LogFn& log) {
    // The copy bundled in the program folder wins; the discovery lookup runs only when it is
    // absent.
    if (probe.file_exists(program_folder / "extensions" / "websigner" / "manifest.json")) {
        log(level::SUCCESS, "WebSigner embutido (certificado digital pronto)");
        return;
    }
    const auto found = probe.websigner_extension_path ? probe.websigner_extension_path() : std::nullopt;
    if (found && !found->empty()) {
        log(level::INFO, "WebSigner encontrado: " + websigner_holder_name(*found));
    } else {
        log(level::WARNING, "WebSigner nao encontrado. Certificado digital pode nao funcionar.");
    }
}

void check_webpki(const EnvironmentProbe& probe, const LogFn& log) {
    // A probe without a webpki_native function counts as not installed.
    if (probe.webpki_native && probe.webpki_native()) {
        log(level::INFO, "WebPKI nativo instalado");
        return;
    }
    log(level::WARNING, "WebPKI nativo nao encontrado");
    log(level::INFO, "  Instale em: " + probe.webpki_install_url);
}

void check_pje_office(const EnvironmentProbe& probe, const LogFn& log) {
    // Unset or empty variables fall back to the default Windows folders, so all four candidates
    // still get a full path.
    const std::string program_files = non_empty(probe.get_env("PROGRAMFILES")).value_or("C:\\Program Files");
    const std::string program_files_x86 =
        non_empty(probe.get_env("PROGRAMFILES(X86)")).value_or("C:\\Program Files (x86)");
    struct Candidate {
        const std::string* base;
        const char* folder;
        const char* exe;
    };
    const std::array<Candidate, 4> candidates = {{
        {&program_files, "PJeOffice Pro", "pjeoffice-pro.exe"},
        {&program_files, "PJeOffice", "pjeoffice.exe"},
        {&program_files_x86, "PJeOffice Pro", "pjeoffice-pro.exe"},
        {&program_files_x86, "PJeOffice", "pjeoffice.exe"},
    }};
    // Pro before plain, 64-bit folder before x86; the first file found is reported and ends the
    // search.
    for (const auto& c : candidates) {
        if (probe.file_exists(fs::path(*c.base) / c.folder / c.exe)) {
            log(level::SUCCESS, std::string("PJe Office encontrado: ") + c.folder);
            return;
        }
    }
    log(level::WARNING, "PJe Office nao encontrado");
    log(level::INFO, "  Necessario para assinatura digital de documentos");
    log(level::INFO, "  Instale em: " + probe.pjeoffice_info_url);
}

void check_debug_port(const EnvironmentProbe& probe, const LogFn& log) {
    // Silent when nothing listens on the port; a probe without port_open also counts as closed.
    if (!probe.port_open || !probe.port_open(CDP_DEBUG_PORT, CDP_PROBE_LIMIT)) return;
    log(level::SUCCESS, "Chrome em modo debug detectado (porta 9223)");
    log(level::INFO, "Conexao CDP disponivel com extensoes/certificado");
}

// Each step is on its own: a failure inside one never keeps the next from running.
template <typename Step>
void guarded(Step&& step) {
    // Only std::exception is caught here; anything else thrown still leaves run_environment_check.
    try {
        step();
    } catch (const std::exception&) {
    }
}

}  // namespace

void run_environment_check(const EnvironmentProbe& probe, const fs::path& program_folder, const LogFn& log) {
    guarded([&] { check_browser_channel(probe, log); });
    guarded([&] { check_chrome_outside_path(probe, log); });
    guarded([&] { check_websigner(probe, program_folder, log); });
    guarded([&] { check_webpki(probe, log); });
    guarded([&] { check_pje_office(probe, log); });
    guarded([&] { check_debug_port(probe, log); });
}

bool local_port_open(int port, std::chrono::milliseconds limit) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port));
    // Blocks the calling thread for at most `limit` while the connection is tried.
    const bool connected = socket.waitForConnected(static_cast<int>(limit.count()));
    // abort drops the socket at once, without a graceful close.
    socket.abort();
    return connected;
}

EnvironmentProbe EnvironmentProbe::machine() {
    EnvironmentProbe probe;
    // One snapshot of the host is taken here. The env, search-path and WebSigner lambdas hold it
    // by shared_ptr, so the probe stays usable after this returns.
    const auto host = std::make_shared<HostEnvironment>(HostEnvironment::current());
    probe.browser_channel = [] { return _browser_channel(); };
    probe.get_env = [host](std::string_view name) { return host->env(name); };
    // The error_code overload turns an unreadable path into false instead of an exception.
    probe.file_exists = [](const fs::path& path) {
        std::error_code ec;
        return fs::exists(path, ec);
    };
    probe.on_search_path = [host](std::string_view name) { return !host->find_on_path(name).empty(); };
    probe.websigner_extension_path = [host] { return get_websigner_extension_path(*host, install_paths()); };
    probe.webpki_native = [] { return check_webpki_native(); };
    probe.port_open = local_port_open;
    probe.webpki_install_url = court_hosts().webpki_install_url;
    probe.pjeoffice_info_url = court_hosts().pjeoffice_info_url;
    return probe;
}

}  // namespace kestrovan::app
