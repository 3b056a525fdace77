// The Windows and macOS branches of the e-SAJ LOGIN run on this machine with
// the launch itself refused (no browser is started): what each branch checks,
// copies, registers and asks the layer to launch, and how the refused launch
// ends the command. Also e-SAJ on other systems never attaches to a browser
// listening on the debugging port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "backend/automation/launch_plan.h"
#include "backend/automation/launch_steps.h"
#include "tests/integration/test_session_fixture.h"

namespace kestrovan::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// In-memory registry keyed by root and key path. Reads ignore the value name and return the stored
// default string, and every write succeeds without filling the error text.
class MemoryRegistry final : public Registry {
public:
    bool key_exists(RegistryRoot root, std::string_view key) override { return values.count({root, std::string(key)}) > 0; }
    std::optional<std::string> read_string(RegistryRoot root, std::string_view key, std::string_view) override {
        const auto it = values.find({root, std::string(key)});
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    bool write_default_string(RegistryRoot root, std::string_view key, std::string_view value, std::string*) override {
        values[{root, std::string(key)}] = std::string(value);
        return true;
    }
    std::map<std::pair<RegistryRoot, std::string>, std::string> values;
};

TEST_F(SessionTest, WindowsBranchChecksWebPkiCopiesAndRegistersManifestsThenFallsBack) {
    // Windows paths come from LOCALAPPDATA and PROGRAMFILES, both pointed into the temporary home
    // so nothing on this machine is touched.
    machine.platform = Platform::WINDOWS;
    machine.env["LOCALAPPDATA"] = (machine.home.path() / "LocalAppData").string();
    machine.env["PROGRAMFILES"] = (machine.home.path() / "Program Files").string();
    const fs::path extension = machine.install_websigner();
    // A native host manifest where the Windows branch looks for the WebPKI component; the test
    // expects it copied into the profile and registered.
    write_file(machine.home.path() / "Program Files" / "Softplan" / "WebSigner" / "br.com.softplan.webpki.json",
               R"({"name": "br.com.softplan.webpki", "path": "webpki.exe"})");
    MemoryRegistry registry;
    // Three refusals cover the first launch, the second one on the same profile and the last
    // resort, so no browser starts.
    recorder->fail_next = 3;
    int webpki_checks = 0;
    make_session("esaj", [&](BrowserSessionEnvironment& env) {
        // The registry is set through adjust, so the session's environment holds it; the websigner
        // path lookup keeps its own copy taken earlier.
        env.machine.registry = &registry;
        env.webpki_native = [&webpki_checks] {
            ++webpki_checks;
            return false;
        };
        env.hosts.webpki_install_url = "https://webpki.exemplo/";
    });
    login(/*headless=*/false);

    // The automation profile lives at LOCALAPPDATA/Kestrovan/ChromeProfile_Automation, here inside
    // the temporary home.
    const fs::path profile = machine.home.path() / "LocalAppData" / "Kestrovan" / "ChromeProfile_Automation";
    // The native WebPKI check runs once per LOGIN even though the branch tries three launches.
    EXPECT_EQ(webpki_checks, 1);
    EXPECT_TRUE(logged("WARNING",
                       "⚠️ Componente WebPKI não encontrado - Login com certificado digital pode não funcionar."));
    EXPECT_TRUE(logged("INFO", "Para instalar o WebPKI, acesse: https://webpki.exemplo/"));
    EXPECT_TRUE(logged("INFO", "Native Messaging: 1 host(s) configurado(s)"));
    const std::string key = "SOFTWARE\\Google\\Chrome\\NativeMessagingHosts\\br.com.softplan.webpki";
    // Exactly one CURRENT_USER key for the host, whose default value is the copy of the manifest
    // inside the profile.
    ASSERT_EQ(registry.values.count({RegistryRoot::CURRENT_USER, key}), 1u);
    EXPECT_EQ(fs::path(registry.values[{RegistryRoot::CURRENT_USER, key}]),
              profile / "NativeMessagingHosts" / "br.com.softplan.webpki.json");
    EXPECT_TRUE(logged("INFO", "Registry configurado: br.com.softplan.webpki"));

    ASSERT_EQ(recorder->count(), 3u);
    EXPECT_EQ(recorder->at(0).user_data_dir, profile);
    EXPECT_EQ(recorder->at(0).args, esaj_websigner_launch(profile, extension.string()).args);
    EXPECT_FALSE(recorder->at(0).headless);
    EXPECT_EQ(recorder->at(1).user_data_dir, profile);
    // The last resort is compared with the arguments built for whatever folder it used, since that
    // folder is not fixed by this test.
    EXPECT_EQ(recorder->at(2).args, esaj_last_resort_launch(recorder->at(2).user_data_dir).args);
    // The last resort failing too ends the command.
    EXPECT_TRUE(logged("ERROR", "Falha crítica ao iniciar o Navegador: " + recorder->fail_text));
    EXPECT_EQ(event_names(), (Strings{"LOGIN_STATUS"}));
    EXPECT_EQ(login_statuses(), (std::vector<bool>{false}));
}

TEST_F(SessionTest, MacBranchUsesTheAutomationProfileWithOrWithoutWebSigner) {
    // Only the macOS branch is chosen; the system library folder is the one host_environment
    // places under the temporary home.
    machine.platform = Platform::MACOS;
    const fs::path mac_hosts = machine.home.path() / "SystemLibrary" / "Google" / "Chrome" / "NativeMessagingHosts";
    write_file(mac_hosts / "br.com.softplan.webpki.json", R"({"name": "br.com.softplan.webpki"})");
    // One refusal per LOGIN: the first without WebSigner, the second with it.
    recorder->fail_next = 2;
    make_session("esaj");
    const fs::path profile =
        machine.home.path() / "Library" / "Application Support" / "Kestrovan" / "ChromeProfile_Automation";

    // Without WebSigner: user name and password, still on the automation profile.
    login(/*headless=*/false, "perfil-do-usuario");
    EXPECT_TRUE(logged("INFO", "macOS detectado - Login via usuario/senha"));
    EXPECT_TRUE(logged("WARNING", "WebSigner não encontrado. Instale a extensão no Chrome para login com certificado."));
    ASSERT_EQ(recorder->count(), 1u);
    EXPECT_EQ(recorder->at(0).user_data_dir, profile);
    // With no extension the launch arguments are those of esaj_macos_launch given no extension
    // path.
    EXPECT_EQ(recorder->at(0).args, esaj_macos_launch(profile, std::nullopt).args);
    // Without WebSigner the branch logs nothing about WebPKI.
    EXPECT_TRUE(host->lines_with("WebPKI").empty());

    // With WebSigner: the system's native host manifests are copied into the profile.
    host->lines.clear();
    host->events.clear();
    const fs::path extension = machine.install_websigner();
    login(/*headless=*/false, "perfil-do-usuario");
    EXPECT_TRUE(logged("INFO", "macOS detectado - Login com certificado digital via Chromium"));
    EXPECT_TRUE(logged("INFO", "✅ WebSigner encontrado: " + extension.string()));
    EXPECT_TRUE(logged("INFO", "Native host configurado: br.com.softplan.webpki.json"));
    // The manifest placed in the system library folder is copied into the profile's
    // NativeMessagingHosts folder.
    EXPECT_TRUE(fs::exists(profile / "NativeMessagingHosts" / "br.com.softplan.webpki.json"));
    ASSERT_EQ(recorder->count(), 2u);
    EXPECT_EQ(recorder->at(1).user_data_dir, profile);
    EXPECT_EQ(recorder->at(1).args, esaj_macos_launch(profile, extension.string()).args);
    // These default flags are dropped from the launch.
    EXPECT_EQ(recorder->at(1).ignore_default_args,
              (Strings{"--enable-automation", "--no-sandbox", "--disable-extensions",
                       "--disable-component-extensions-with-background-pages"}));
    // A single false because events were cleared after the first LOGIN.
    EXPECT_EQ(login_statuses(), (std::vector<bool>{false}));  // the refused launch ends the command
}

TEST_F(SessionTest, EsajOnOtherSystemsNeverProbesTheDebuggingPort) {
    // Something listens where a user's debugging Chrome would.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 gives a free loopback port; listen with a backlog of 4 makes it accept
    // connections like a debugging browser would.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    machine.platform = Platform::OTHER;
    // The single launch is refused, so the LOGIN ends without starting a browser.
    recorder->fail_next = 1;
    // The debug port is pointed at the listening socket, so any probe of it would succeed.
    make_session("esaj", [port](BrowserSessionEnvironment& env) { env.debug_port = port; });
    login(/*headless=*/true);
    ::close(fd);
    // One recorded launch shows the session launched a browser rather than connecting to the
    // listener, which stays open until login returns.
    EXPECT_EQ(recorder->count(), 1u);  // a launch, not an attach
    // No log line mentions debug mode, so the port was not used.
    EXPECT_TRUE(host->lines_with("modo debug").empty());
    EXPECT_FALSE(session->attached());
}

}  // namespace
}  // namespace kestrovan::test
