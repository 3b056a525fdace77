// The machine-side launch steps on a real disk: the automation profile's crash
// marker and lock files, the native host manifest copies and their registry
// keys (through the registry interface), the temporary profiles and the
// remote-debugging port probe.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "backend/automation/launch_plan.h"
#include "backend/automation/launch_steps.h"
#include "tests/support/test_support.h"

namespace kestrovan {
namespace {

namespace fs = std::filesystem;

// Collects every log call in arrival order as level and message pairs, so a test can check both
// that a line is present and how many lines came in all.
struct Lines {
    std::vector<std::pair<std::string, std::string>> all;
    LogFn fn() {
        // The lambda captures this, so the Lines object must outlive every call made through the
        // returned function.
        return [this](std::string_view level, std::string_view message) {
            all.emplace_back(std::string(level), std::string(message));
        };
    }
    bool has(const std::string& level, const std::string& message) const {
        for (const auto& [l, m] : all) {
            if (l == level && m == message) return true;
        }
        return false;
    }
};

class MemoryRegistry final : public Registry {
public:
    bool key_exists(RegistryRoot root, std::string_view key) override {
        return values.count({root, std::string(key)}) > 0;
    }
    std::optional<std::string> read_string(RegistryRoot root, std::string_view key, std::string_view) override {
        const auto it = values.find({root, std::string(key)});
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    bool write_default_string(RegistryRoot root, std::string_view key, std::string_view value,
                              std::string* error) override {
        // Any key path containing "recusado" fails with "Acesso negado", which drives the warning
        // path of register_native_host_manifests.
        if (std::string(key).find("recusado") != std::string::npos) {
            if (error) *error = "Acesso negado";
            return false;
        }
        // A second write to the same root and key overwrites the first, so the map holds one value
        // per key.
        values[{root, std::string(key)}] = std::string(value);
        return true;
    }
    std::map<std::pair<RegistryRoot, std::string>, std::string> values;
};

// With the crash check on and the marker present, the whole profile content goes but the folder
// itself stays, empty.
TEST(AutomationProfile, CrashMarkerClearsTheProfileAndLockFilesGo) {
    test::TempDir dir;
    const fs::path profile = dir / "ChromeProfile_Automation";
    test::write_file(profile / "Default" / "Preferences", "{}");
    test::write_file(profile / std::string(CRASH_MARKER), "x");
    // A dangling symlink reports false from fs::exists, so its removal has to go by the link's own
    // status, not by its target.
    fs::create_symlink("host-12345", profile / "SingletonLock");  // dangling, as Chrome leaves it
    test::write_file(profile / "SingletonCookie", "1");
    Lines lines;
    prepare_automation_profile(profile, true, lines.fn());
    EXPECT_TRUE(lines.has("INFO", "Perfil de automação com dados de crash detectado. Limpando..."));
    EXPECT_TRUE(fs::is_directory(profile));
    EXPECT_TRUE(fs::is_empty(profile));
}

TEST(AutomationProfile, WithoutCrashMarkerOnlyTheLockFilesGo) {
    test::TempDir dir;
    const fs::path profile = dir / "perfil";
    test::write_file(profile / "Default" / "Preferences", "{}");
    fs::create_symlink("host-1", profile / "SingletonLock");
    fs::create_symlink("/tmp/nao-existe/socket", profile / "SingletonSocket");
    test::write_file(profile / "SingletonCookie", "1");
    test::write_file(profile / std::string(CRASH_MARKER), "x");
    Lines lines;
    // With the check off, no log line is written even though a marker file is present.
    prepare_automation_profile(profile, /*check_crash_marker=*/false, lines.fn());
    EXPECT_TRUE(lines.all.empty());
    EXPECT_TRUE(fs::exists(profile / "Default" / "Preferences"));
    for (auto name : PROFILE_LOCK_FILES) {
        std::error_code ec;
        // symlink_status is used so a dangling link left behind would still count as existing and
        // fail the check.
        EXPECT_FALSE(fs::exists(fs::symlink_status(profile / std::string(name), ec))) << name;
    }
    // A profile path whose parent folder is also missing is created, parents included.
    prepare_automation_profile(dir / "novo" / "perfil", true, lines.fn());
    EXPECT_TRUE(fs::is_directory(dir / "novo" / "perfil"));
}

TEST(NativeHostManifests, CopiedInFolderOrderWithoutReplacingAndRegistered) {
    test::TempDir dir;
    const fs::path a = dir / "a";
    const fs::path b = dir / "b";
    test::write_file(a / "br.com.softplan.webpki.json", R"({"name": "br.com.softplan.webpki", "path": "a"})");
    test::write_file(a / "leiame.txt", "not a manifest");
    test::write_file(b / "br.com.softplan.webpki.json", R"({"name": "outro", "path": "b"})");
    test::write_file(b / "quebrado.json", "{nao e json");
    test::write_file(b / "sem-nome.json", R"({"path": "c"})");
    test::write_file(b / "recusado.json", R"({"name": "recusado.host"})");
    const fs::path profile = dir / "perfil";
    test::write_file(profile / "NativeMessagingHosts" / "ja.json", R"({"name": "ja.existente"})");

    // Worked count: from a, only the .json file (leiame.txt is not one); from b, quebrado,
    // sem-nome and recusado, since b's webpki file shares a's file name and is skipped; the
    // missing third folder adds nothing. 1 + 3 = 4. Unparsable and nameless manifests are still
    // copied.
    EXPECT_EQ(copy_native_host_manifests(profile, {a, b, dir / "nao-existe"}), 4);  // b's webpki copy is skipped
    const fs::path hosts = profile / "NativeMessagingHosts";
    // The copy holds a's "path", so the earlier folder in the list wins a name clash.
    EXPECT_NE(test::read_file(hosts / "br.com.softplan.webpki.json").find("\"a\""), std::string::npos);
    EXPECT_FALSE(fs::exists(hosts / "leiame.txt"));
    EXPECT_EQ(copy_native_host_manifests(profile, {a, b}), 0);  // nothing new the second time

    MemoryRegistry registry;
    Lines lines;
    // Registration walks the profile's NativeMessagingHosts folder, so the pre-existing ja.json is
    // registered alongside the copied files.
    register_native_host_manifests(profile, registry, lines.fn());
    // Builds the CURRENT_USER key under which Chrome's native messaging host entries are expected,
    // one per manifest "name".
    const auto key = [](const std::string& name) {
        return std::make_pair(RegistryRoot::CURRENT_USER, "SOFTWARE\\Google\\Chrome\\NativeMessagingHosts\\" + name);
    };
    ASSERT_EQ(registry.values.count(key("br.com.softplan.webpki")), 1u);
    // The stored value is the absolute path of the copied manifest, not the source file.
    EXPECT_EQ(fs::path(registry.values[key("br.com.softplan.webpki")]), fs::absolute(hosts / "br.com.softplan.webpki.json"));
    EXPECT_EQ(registry.values.count(key("ja.existente")), 1u);
    // Only two keys: quebrado.json cannot be parsed, sem-nome.json has no name, and the
    // recusado.host write was refused.
    EXPECT_EQ(registry.values.size(), 2u);
    EXPECT_TRUE(lines.has("INFO", "Registry configurado: br.com.softplan.webpki"));
    EXPECT_TRUE(lines.has("WARNING", "Falha ao registrar recusado.host: Acesso negado"));
    bool read_error = false;
    for (const auto& [level, message] : lines.all) {
        // rfind with position 0 is a starts-with test; the rest of the message carries the
        // parser's error text, which is not pinned.
        if (level == "WARNING" && message.rfind("Erro ao ler manifest quebrado.json: ", 0) == 0) read_error = true;
    }
    EXPECT_TRUE(read_error);
    EXPECT_EQ(lines.all.size(), 4u);  // nothing for the manifest without a name
}

TEST(NativeHostManifests, FailedCopyThrows) {
    test::TempDir dir;
    test::write_file(dir / "a" / "h.json", "{}");
    // A regular file stands where the profile folder should be, so creating the hosts folder under
    // it fails and the filesystem_error propagates instead of a count being returned.
    test::write_file(dir / "perfil", "a file where the profile folder should be");
    EXPECT_THROW(copy_native_host_manifests(dir / "perfil", {dir / "a"}), fs::filesystem_error);
}

TEST(TemporaryProfiles, NewFolderWithThePrefix) {
    test::TempDir dir;
    const fs::path one = make_temporary_profile(FALLBACK_PROFILE_PREFIX, dir.path());
    const fs::path two = make_temporary_profile(FALLBACK_PROFILE_PREFIX, dir.path());
    EXPECT_NE(one, two);
    EXPECT_TRUE(fs::is_directory(one));
    EXPECT_EQ(one.parent_path(), dir.path());
    // A starts-with check: the fallback prefix must yield names beginning "kestrovan_fallback_".
    EXPECT_EQ(one.filename().string().rfind("kestrovan_fallback_", 0), 0u);
    // A missing parent folder is not created; the call throws instead.
    EXPECT_THROW(make_temporary_profile("x_", dir / "nao-existe"), fs::filesystem_error);
}

TEST(DebugPortProbe, OpenAndClosedPorts) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // The zeroed address leaves port 0, so bind lets the system pick a free loopback port, which
    // getsockname then reads back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // A listening socket accepts connections into its backlog without any accept call, so the
    // probe's connect succeeds.
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    EXPECT_TRUE(_is_local_debug_port_open("127.0.0.1", port, 1.0));
    ::close(fd);
    // Once the listener is closed the same port refuses the connection and the probe reports
    // false.
    EXPECT_FALSE(_is_local_debug_port_open("127.0.0.1", port, 1.0));
    // A name that cannot be resolved also yields false rather than an exception, within the short
    // 0.2 timeout.
    EXPECT_FALSE(_is_local_debug_port_open("nome.invalido.", port, 0.2));
}

}  // namespace
}  // namespace kestrovan
