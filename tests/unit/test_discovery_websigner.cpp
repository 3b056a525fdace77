// WebSigner extension lookup (stable copy, installation copy without
// _metadata, Chrome profiles) and the WebPKI native messaging host checks and
// manifest copies, against a fake machine in a temporary folder.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "backend/automation/discovery.h"
#include "backend/automation/native_messaging.h"
#include "tests/unit/test_discovery_fakes.h"

namespace kestrovan {
namespace {

namespace fs = std::filesystem;
using test::FakeMachine;

// Each test gets a new fixture and therefore a new temporary machine. InstallPaths and the
// environment are rebuilt on every find, so files and variables added halfway through a test are
// seen by the next lookup.
class WebSigner : public ::testing::Test {
protected:
    // An unpacked extension of the given version at `folder`.
    fs::path extension(const fs::path& folder, const std::string& version, bool with_metadata = false) {
        // The version is written into background.js so that tests can tell which copy ended up
        // where by reading that file back.
        test::write_file(folder / "manifest.json", R"({"name":"WebSigner","version":")" + version + R"("})");
        test::write_file(folder / "js/background.js", "// " + version);
        if (with_metadata) test::write_file(folder / "_metadata/verified_contents.json", "[]");
        return folder;
    }
    // Packaged: the resource and program folders are tmp/res. Unpacked: there is no resource
    // folder, and the program folder is SCRIPT_DIR, tmp/app/bin. Both cases put the installation
    // copy at tmp/app/extensions/websigner.
    InstallPaths paths(bool packaged) {
        InstallPaths p;
        p.packaged = packaged;
        p.SCRIPT_DIR = m.tmp / "app/bin";
        p.application_root = m.tmp / "app";
        p.resource_folder = packaged ? m.tmp / "res" : fs::path();
        p.program_folder = packaged ? p.resource_folder : p.SCRIPT_DIR;
        return p;
    }
    std::optional<std::string> find(Platform platform, bool packaged = false) {
        return get_websigner_extension_path(m.env(platform), paths(packaged));
    }
    fs::path stable(Platform platform) {
        // The stable folder is asked of the discovery code rather than hard-coded, using the home
        // and LOCALAPPDATA that the fake environment reports.
        return stable_websigner_folder(platform, m.home(), m.env(platform).env("LOCALAPPDATA"));
    }
    FakeMachine m;
};

TEST_F(WebSigner, StableFolderWithManifestIsReturnedAsIs) {
    // The stable copy is 1.0.0 and the installation copy is 2.0.0; the read-back below shows that
    // a stable folder with a manifest is not overwritten.
    extension(stable(Platform::OTHER), "1.0.0");
    extension(m.tmp / "app/extensions/websigner", "2.0.0");
    EXPECT_EQ(find(Platform::OTHER), stable(Platform::OTHER).string());
    EXPECT_EQ(test::read_file(stable(Platform::OTHER) / "js/background.js"), "// 1.0.0");
}

TEST_F(WebSigner, BrokenStableFolderIsReplacedByTheInstallationCopyWithoutMetadata) {
    const fs::path target = stable(Platform::OTHER);
    // The folder exists but has no manifest.json, which makes it count as broken.
    test::write_file(target / "leftover.txt", "half copy");  // no manifest.json
    extension(m.tmp / "app/extensions/websigner", "2.0.0", true);

    EXPECT_EQ(find(Platform::OTHER), target.string());
    EXPECT_TRUE(fs::exists(target / "manifest.json"));
    EXPECT_EQ(test::read_file(target / "js/background.js"), "// 2.0.0");
    EXPECT_FALSE(fs::exists(target / "leftover.txt"));
    EXPECT_FALSE(fs::exists(target / "_metadata"));
    EXPECT_TRUE(fs::exists(m.tmp / "app/extensions/websigner/_metadata"));  // the source is untouched
}

TEST_F(WebSigner, PackagedResourceCopyComesBeforeTheApplicationRoot) {
    // With LOCALAPPDATA at tmp/lad, the Windows stable folder is lad/Kestrovan/websigner. The "//
    // 3.0.0" read-back shows the res copy was taken over the app copy.
    m.vars["LOCALAPPDATA"] = (m.tmp / "lad").string();
    extension(m.tmp / "res/extensions/websigner", "3.0.0");
    extension(m.tmp / "app/extensions/websigner", "2.0.0");
    EXPECT_EQ(find(Platform::WINDOWS, true), (m.tmp / "lad/Kestrovan/websigner").string());
    EXPECT_EQ(test::read_file(m.tmp / "lad/Kestrovan/websigner/js/background.js"), "// 3.0.0");
}

TEST_F(WebSigner, FailedCopyGivesTheSourceWhenUnpacked) {
    const fs::path source = extension(m.tmp / "app/extensions/websigner", "2.0.0");
    // A plain file at home/.kestrovan stops the stable folder from being created beneath it, so
    // the copy fails.
    test::write_file(m.home() / ".kestrovan", "a file where the folder should be");
    EXPECT_EQ(find(Platform::OTHER, false), source.string());
}

TEST_F(WebSigner, FailedCopiesWhenPackagedTryTheNextSourceThenNothing) {
    extension(m.tmp / "res/extensions/websigner", "3.0.0");
    extension(m.tmp / "app/extensions/websigner", "2.0.0");
    test::write_file(m.home() / ".kestrovan", "a file where the folder should be");
    // Both packaged sources fail to copy and no path is returned, not even a source folder.
    EXPECT_EQ(find(Platform::OTHER, true), std::nullopt);
}

TEST_F(WebSigner, FolderWithoutManifestIsNotASource) {
    // No manifest.json: nothing is found and no stable folder is made.
    test::write_file(m.tmp / "app/extensions/websigner/js/background.js", "x");
    EXPECT_EQ(find(Platform::OTHER), std::nullopt);
    EXPECT_FALSE(fs::exists(stable(Platform::OTHER)));
}

TEST_F(WebSigner, ChromeProfilesAreNotSearchedOnOtherSystems) {
    const std::string id(WEBSIGNER_EXTENSION_ID);
    // Profiles exist under both the Windows-style and the macOS-style home layouts, and the OTHER
    // platform ignores both.
    extension(m.home() / "AppData/Local/Google/Chrome/User Data/Default/Extensions" / id / "1.0.0_0", "1.0.0");
    extension(m.home() / "Library/Application Support/Google/Chrome/Default/Extensions" / id / "1.0.0_0", "1.0.0");
    EXPECT_EQ(find(Platform::OTHER), std::nullopt);
}

TEST_F(WebSigner, MacProfileVersionInDescendingTextOrderInPlace) {
    const fs::path ext =
        m.home() / "Library/Application Support/Google/Chrome/Default/Extensions" / std::string(WEBSIGNER_EXTENSION_ID);
    // Version folders are compared as text in descending order: "1.9.0_0" comes before "1.10.0_0"
    // because '9' > '1', so the numerically older 1.9.0 is chosen.
    extension(ext / "1.10.0_0", "1.10.0");
    extension(ext / "1.9.0_0", "1.9.0", true);
    EXPECT_EQ(find(Platform::MACOS), (ext / "1.9.0_0").string());
    EXPECT_TRUE(fs::exists(ext / "1.9.0_0/_metadata"));  // found in a profile: not stripped
    EXPECT_FALSE(fs::exists(stable(Platform::MACOS)));    // nor copied
}

TEST_F(WebSigner, MacCandidatesInOrder) {
    const std::string id(WEBSIGNER_EXTENSION_ID);
    const fs::path support = m.home() / "Library/Application Support";
    // An extension folder with no version folder inside is skipped and the search goes on.
    m.mkdir(support / "Kestrovan-Chrome/Default/Extensions" / id);  // empty: passed over
    extension(support / "Google/Chrome/Profile 2/Extensions" / id / "5.0_0", "5");
    extension(m.home() / ".quillmar_profile_1/Default/Extensions" / id / "9.0_0", "9");
    // This and the two checks that follow show the precedence: Kestrovan-Chrome Default first,
    // then Profile 1, then Profile 2, and .quillmar_profile_1 after those.
    EXPECT_EQ(find(Platform::MACOS), (support / "Google/Chrome/Profile 2/Extensions" / id / "5.0_0").string());

    extension(support / "Google/Chrome/Profile 1/Extensions" / id / "4.0_0", "4");
    EXPECT_EQ(find(Platform::MACOS), (support / "Google/Chrome/Profile 1/Extensions" / id / "4.0_0").string());

    extension(support / "Kestrovan-Chrome/Default/Extensions" / id / "1.0_0", "1");
    EXPECT_EQ(find(Platform::MACOS), (support / "Kestrovan-Chrome/Default/Extensions" / id / "1.0_0").string());
}

TEST_F(WebSigner, MacOlderAutomationProfiles) {
    const std::string id(WEBSIGNER_EXTENSION_ID);
    // The .quillmar profile alone is enough to be found when nothing earlier matches.
    extension(m.home() / ".quillmar_profile_1/Default/Extensions" / id / "9.0_0", "9");
    EXPECT_EQ(find(Platform::MACOS), (m.home() / ".quillmar_profile_1/Default/Extensions" / id / "9.0_0").string());
}

TEST_F(WebSigner, WindowsProfilesUnderTheHomeFolder) {
    const std::string id(WEBSIGNER_EXTENSION_ID);
    m.vars["LOCALAPPDATA"] = (m.tmp / "lad").string();
    // Under LOCALAPPDATA instead of the home folder: not searched.
    extension(m.tmp / "lad/Google/Chrome/User Data/Default/Extensions" / id / "8.0_0", "8");
    EXPECT_EQ(find(Platform::WINDOWS), std::nullopt);

    const fs::path user_data = m.home() / "AppData/Local/Google/Chrome/User Data";
    extension(user_data / "Profile 3/Extensions" / id / "2.0_0", "2");
    EXPECT_EQ(find(Platform::WINDOWS), (user_data / "Profile 3/Extensions" / id / "2.0_0").string());
    // Once both exist, Default wins over Profile 3.
    extension(user_data / "Default/Extensions" / id / "1.0_0", "1");
    EXPECT_EQ(find(Platform::WINDOWS), (user_data / "Default/Extensions" / id / "1.0_0").string());
}

// ----- WebPKI native host -------------------------------------------------------

TEST(WebPki, NeverOnOtherSystems) {
    // The manifests on both macOS paths and the registry key are all present, yet OTHER still
    // reports false.
    FakeMachine m;
    m.touch(m.home() / "Library/Application Support/Google/Chrome/NativeMessagingHosts/br.com.softplan.webpki.json");
    m.touch(m.tmp / "Library/Google/Chrome/NativeMessagingHosts/br.com.softplan.webpki.json");
    m.registry.keys.insert({RegistryRoot::CURRENT_USER,
                            "SOFTWARE\\Google\\Chrome\\NativeMessagingHosts\\br.com.softplan.webpki"});
    EXPECT_FALSE(check_webpki_native(m.env(Platform::OTHER)));
}

TEST(WebPki, MacUserOrSystemManifest) {
    for (const bool user : {true, false}) {
        FakeMachine m;
        EXPECT_FALSE(check_webpki_native(m.env(Platform::MACOS)));
        // Either the user manifest under home or the system one under mac_system_library
        // (tmp/Library) is enough, and an empty file counts.
        m.touch(user ? m.home() / "Library/Application Support/Google/Chrome/NativeMessagingHosts/"
                                  "br.com.softplan.webpki.json"
                     : m.tmp / "Library/Google/Chrome/NativeMessagingHosts/br.com.softplan.webpki.json");
        EXPECT_TRUE(check_webpki_native(m.env(Platform::MACOS)));
    }
}

TEST(WebPki, WindowsRegistryKeyOfEitherRoot) {
    const std::string key = "SOFTWARE\\Google\\Chrome\\NativeMessagingHosts\\br.com.softplan.webpki";
    for (const RegistryRoot root : {RegistryRoot::CURRENT_USER, RegistryRoot::LOCAL_MACHINE}) {
        FakeMachine m;
        EXPECT_FALSE(check_webpki_native(m.env(Platform::WINDOWS)));
        m.registry.keys.insert({root, key});
        EXPECT_TRUE(check_webpki_native(m.env(Platform::WINDOWS)));
        // When the registry throws RegistryUnavailable the check reports false, and the exception
        // does not reach the test.
        m.registry.unusable = true;
        EXPECT_FALSE(check_webpki_native(m.env(Platform::WINDOWS)));
    }
    FakeMachine m;
    // Without any registry the Windows check is false.
    EXPECT_FALSE(check_webpki_native(m.env(Platform::WINDOWS, false)));
}

// ----- Manifests copied into a profile -------------------------------------------

class NativeHosts : public ::testing::Test {
protected:
    void SetUp() override {
        // The system folder is mac_system_library/Google/Chrome/NativeMessagingHosts. It holds two
        // .json manifests and one non-JSON file. The signer manifest is given mode 0640 so that
        // the copied permissions can be compared against a mode that is not the default.
        system_hosts = m.mkdir(m.tmp / "Library/Google/Chrome/NativeMessagingHosts");
        test::write_file(system_hosts / "br.com.softplan.webpki.json", R"({"name":"br.com.softplan.webpki"})");
        test::write_file(system_hosts / "com.other.signer.json", R"({"name":"com.other.signer"})");
        test::write_file(system_hosts / "README.txt", "not a manifest");
        ::chmod((system_hosts / "com.other.signer.json").c_str(), 0640);
    }
    LogFn collect() {
        // Each log call is stored as "LEVEL message", so whole lines can be compared.
        return [this](std::string_view level, std::string_view message) {
            lines.push_back(std::string(level) + " " + std::string(message));
        };
    }
    FakeMachine m;
    fs::path system_hosts;
    std::vector<std::string> lines;
};

TEST_F(NativeHosts, CopiesMissingManifestsByteForByteWithPermissions) {
    const fs::path profile = m.tmp / "profile";
    // The profile already has its own webpki manifest, "mine", which must survive the setup.
    test::write_file(profile / "NativeMessagingHosts/br.com.softplan.webpki.json", "mine");

    setup_native_messaging_hosts(profile, collect(), m.env(Platform::MACOS));

    EXPECT_EQ(test::read_file(profile / "NativeMessagingHosts/br.com.softplan.webpki.json"), "mine");
    EXPECT_EQ(test::read_file(profile / "NativeMessagingHosts/com.other.signer.json"),
              test::read_file(system_hosts / "com.other.signer.json"));
    EXPECT_FALSE(fs::exists(profile / "NativeMessagingHosts/README.txt"));
    EXPECT_EQ(fs::status(profile / "NativeMessagingHosts/com.other.signer.json").permissions(),
              fs::status(system_hosts / "com.other.signer.json").permissions());
    // Only the copied manifest is logged. The existing one is skipped without a message, and
    // README.txt is never copied.
    EXPECT_EQ(lines, std::vector<std::string>{"INFO Native host configurado: com.other.signer.json"});

    lines.clear();
    // Both manifests now exist, so a second run logs nothing.
    setup_native_messaging_hosts(profile, collect(), m.env(Platform::MACOS));
    EXPECT_TRUE(lines.empty());
}

TEST_F(NativeHosts, CreatesTheFolderAndWorksWithoutALogFunction) {
    const fs::path profile = m.tmp / "fresh/profile";
    // An empty LogFn must not be called, and the missing profile folders are created.
    setup_native_messaging_hosts(profile, LogFn{}, m.env(Platform::MACOS));
    EXPECT_TRUE(fs::exists(profile / "NativeMessagingHosts/br.com.softplan.webpki.json"));
    EXPECT_TRUE(fs::exists(profile / "NativeMessagingHosts/com.other.signer.json"));
}

TEST_F(NativeHosts, FailedCopyIsLoggedAndTheNextFileTried) {
    const fs::path profile = m.tmp / "profile";
    m.mkdir(system_hosts / "broken.json");  // a folder: cannot be copied as a file
    setup_native_messaging_hosts(profile, collect(), m.env(Platform::MACOS));
    // The expected lines follow file-name order: "br.com…" sorts before "broken.json" because '.'
    // < 'o'.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "INFO Native host configurado: br.com.softplan.webpki.json");
    // rfind with position 0 is a prefix test, because the failure reason after the colon is not
    // fixed.
    EXPECT_EQ(lines[1].rfind("WARNING Falha ao copiar broken.json: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "INFO Native host configurado: com.other.signer.json");
}

TEST_F(NativeHosts, NothingOnOtherSystems) {
    const fs::path profile = m.tmp / "profile";
    // Neither Windows nor OTHER copies anything; even the profile folder is not created.
    setup_native_messaging_hosts(profile, collect(), m.env(Platform::WINDOWS));
    setup_native_messaging_hosts(profile, collect(), m.env(Platform::OTHER));
    EXPECT_FALSE(fs::exists(profile));
    EXPECT_TRUE(lines.empty());
}

// Only a string "name" at the top level of a JSON object counts. A missing key gives nullopt; a
// top level that is not an object, or text that does not parse, gives nullopt and fills error; a
// missing file gives nullopt.
TEST(NativeHostName, ReadsTheTopLevelName) {
    test::TempDir tmp;
    test::write_file(tmp / "a.json", R"({"name":"br.com.softplan.webpki","path":"x"})");
    test::write_file(tmp / "b.json", R"({"path":"x"})");
    test::write_file(tmp / "c.json", "[1]");
    test::write_file(tmp / "d.json", "{broken");
    EXPECT_EQ(native_host_name(tmp / "a.json"), "br.com.softplan.webpki");
    EXPECT_EQ(native_host_name(tmp / "b.json"), std::nullopt);
    std::string error;
    EXPECT_EQ(native_host_name(tmp / "c.json", &error), std::nullopt);
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_EQ(native_host_name(tmp / "d.json", &error), std::nullopt);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(native_host_name(tmp / "missing.json"), std::nullopt);
}

}  // namespace
}  // namespace kestrovan
