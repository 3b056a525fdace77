// The launch rules as plain values, for every operating system: profile
// folders, the user's profile folder as typed, every launch row with its
// switches in order and its suppressed switches, the native host folders, the
// registry key and the text rules of the launch paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "backend/automation/browser_session.h"
#include "backend/automation/launch_plan.h"
#include "browser/executables.h"
#include "tests/support/test_support.h"

namespace kestrovan {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Turns a fixed map into an EnvGetter. The lambda owns its moved copy of the map, so it outlives
// the caller's temporary. An unset name yields nullopt rather than an empty string.
EnvGetter env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto it = values.find(std::string(name));
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

// The automation profile follows each system's convention. On Windows it falls back to
// home/AppData/Local when LOCALAPPDATA is absent or empty. alternative_profile_folder takes no
// platform. So on macOS with "/ignorado" the alternative lands under that value, while the
// automation folder uses Library/Application Support.
TEST(LaunchFolders, AutomationAndAlternativeProfilesPerSystem) {
    const fs::path home = "/home/ana";
    struct Row {
        Platform platform;
        std::optional<std::string> local_app_data;
        std::string automation;
        std::string alternative;
    };
    const std::vector<Row> rows = {
        {Platform::WINDOWS, "C:/Users/ana/AppData/Local", "C:/Users/ana/AppData/Local/Kestrovan/ChromeProfile_Automation",
         "C:/Users/ana/AppData/Local/Kestrovan/ChromeProfile_Automation_Alt"},
        {Platform::WINDOWS, std::nullopt, "/home/ana/AppData/Local/Kestrovan/ChromeProfile_Automation",
         "/home/ana/AppData/Local/Kestrovan/ChromeProfile_Automation_Alt"},
        {Platform::WINDOWS, "", "/home/ana/AppData/Local/Kestrovan/ChromeProfile_Automation",
         "/home/ana/AppData/Local/Kestrovan/ChromeProfile_Automation_Alt"},
        {Platform::MACOS, "/ignorado", "/home/ana/Library/Application Support/Kestrovan/ChromeProfile_Automation",
         "/ignorado/Kestrovan/ChromeProfile_Automation_Alt"},
        {Platform::OTHER, std::nullopt, "/home/ana/.kestrovan/ChromeProfile_Automation",
         "/home/ana/AppData/Local/Kestrovan/ChromeProfile_Automation_Alt"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(automation_profile_folder(r.platform, home, r.local_app_data).generic_string(), r.automation);
        EXPECT_EQ(alternative_profile_folder(home, r.local_app_data).generic_string(), r.alternative);
    }
}

// Typed text is trimmed, and empty text gives the system's Chrome folder. "~" is home, and
// relative paths hang from home. $NAME and ${NAME} expand only when set, and an unknown one stays
// literal. ".." segments fold away, so "/dados/perfis/dois/../tres" becomes "/dados/perfis/tres".
// %NAME% expands only on Windows.
TEST(LaunchFolders, UserProfileAsTyped) {
    const fs::path home = "/home/ana";
    // Only PERFIS and USERPROFILE are set. The Windows row with empty text still resolves under
    // home, not under USERPROFILE.
    const auto env = env_of({{"PERFIS", "/dados/perfis"}, {"USERPROFILE", "C:/Users/ana"}});
    struct Row {
        std::string typed;
        Platform platform;
        std::string folder;
    };
    const std::vector<Row> rows = {
        {"", Platform::OTHER, "/home/ana/.config/google-chrome"},
        {"   ", Platform::MACOS, "/home/ana/Library/Application Support/Google/Chrome"},
        {"", Platform::WINDOWS, "/home/ana/AppData/Local/Google/Chrome/User Data"},
        {"  /perfis/escritorio  ", Platform::OTHER, "/perfis/escritorio"},
        {"~", Platform::OTHER, "/home/ana"},
        {"~/perfil", Platform::OTHER, "/home/ana/perfil"},
        {"perfis/um", Platform::OTHER, "/home/ana/perfis/um"},
        {"$PERFIS/um", Platform::OTHER, "/dados/perfis/um"},
        {"${PERFIS}/dois/../tres", Platform::OTHER, "/dados/perfis/tres"},
        {"$DESCONHECIDA/x", Platform::OTHER, "/home/ana/$DESCONHECIDA/x"},
        {"%PERFIS%/um", Platform::OTHER, "/home/ana/%PERFIS%/um"},
        {"%PERFIS%/um", Platform::WINDOWS, "/dados/perfis/um"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(resolve_user_profile_folder(r.typed, home, env, r.platform).generic_string(), r.folder) << r.typed;
    }
}

TEST(LaunchRows, EsajRowsHaveTheirSwitchesInOrderAndTheirSuppressedSwitches) {
    const fs::path profile = "/p/auto";
    const std::string ext = "/x/websigner";
    // Both macOS rows, with or without an extension, suppress these same four defaults.
    const Strings extension_suppressed = {"--enable-automation", "--no-sandbox", "--disable-extensions",
                                          "--disable-component-extensions-with-background-pages"};

    // With an extension path, the load and allow-only switches come right after
    // "--start-maximized". Without one, the other switches keep their order. Neither macOS row
    // sets its own timeout.
    const auto mac_ext = esaj_macos_launch(profile, ext);
    EXPECT_EQ(mac_ext.args, (Strings{"--start-maximized", "--load-extension=/x/websigner",
                                     "--disable-extensions-except=/x/websigner", "--disable-popup-blocking",
                                     "--no-first-run", "--no-default-browser-check", "--disable-features=Translate",
                                     "--disable-blink-features=AutomationControlled"}));
    EXPECT_EQ(mac_ext.ignore_default_args, extension_suppressed);
    EXPECT_FALSE(mac_ext.timeout);
    EXPECT_EQ(mac_ext.user_data_dir, profile);

    const auto mac = esaj_macos_launch(profile, std::nullopt);
    EXPECT_EQ(mac.args, (Strings{"--start-maximized", "--disable-popup-blocking", "--no-first-run",
                                 "--no-default-browser-check", "--disable-features=Translate",
                                 "--disable-blink-features=AutomationControlled"}));
    EXPECT_EQ(mac.ignore_default_args, extension_suppressed);
    EXPECT_EQ(mac.user_data_dir, profile);

    // Compared with macOS, the WebSigner row has no Translate or AutomationControlled switches and
    // ends in "--disable-gpu". It also has a 30 s timeout, and its suppressed list leaves out
    // "--no-sandbox".
    const auto websigner = esaj_websigner_launch(profile, ext);
    EXPECT_EQ(websigner.args, (Strings{"--start-maximized", "--load-extension=/x/websigner",
                                       "--disable-extensions-except=/x/websigner", "--disable-popup-blocking",
                                       "--no-first-run", "--no-default-browser-check", "--disable-gpu"}));
    // Asking for no sandbox inserts "--no-sandbox" just before "--disable-gpu" and leaves every
    // other switch where it was.
    EXPECT_EQ(esaj_websigner_launch(profile, ext, /*without_sandbox=*/true).args,
              (Strings{"--start-maximized", "--load-extension=/x/websigner", "--disable-extensions-except=/x/websigner",
                       "--disable-popup-blocking", "--no-first-run", "--no-default-browser-check", "--no-sandbox",
                       "--disable-gpu"}));
    EXPECT_EQ(websigner.ignore_default_args,
              (Strings{"--enable-automation", "--disable-extensions",
                       "--disable-component-extensions-with-background-pages"}));
    EXPECT_EQ(websigner.timeout, std::chrono::milliseconds(30000));

    // The last-resort row uses the given temporary folder as its profile, loads no extension and
    // suppresses only "--enable-automation". The sandbox flag behaves as in the WebSigner row.
    const auto last = esaj_last_resort_launch("/tmp/kestrovan_fallback_x");
    EXPECT_EQ(last.args, (Strings{"--start-maximized", "--no-first-run", "--no-default-browser-check",
                                  "--disable-popup-blocking", "--disable-gpu"}));
    EXPECT_EQ(esaj_last_resort_launch("/tmp/kestrovan_fallback_x", /*without_sandbox=*/true).args,
              (Strings{"--start-maximized", "--no-first-run", "--no-default-browser-check", "--disable-popup-blocking",
                       "--no-sandbox", "--disable-gpu"}));
    EXPECT_EQ(last.ignore_default_args, (Strings{"--enable-automation"}));
    EXPECT_EQ(last.timeout, std::chrono::milliseconds(30000));
    EXPECT_EQ(last.user_data_dir, fs::path("/tmp/kestrovan_fallback_x"));

    // Running on the user's own profile, this row also suppresses "--password-store=basic" and
    // "--use-mock-keychain", beside automation and no-sandbox. The keyring test further down
    // checks the effect on the final arguments.
    const auto user = esaj_user_profile_launch("/home/ana/perfil");
    EXPECT_EQ(user.args, (Strings{"--start-maximized", "--no-first-run", "--no-default-browser-check",
                                  "--disable-features=Translate", "--disable-blink-features=AutomationControlled",
                                  "--disable-popup-blocking"}));
    EXPECT_EQ(user.ignore_default_args, (Strings{"--enable-automation", "--no-sandbox", "--password-store=basic",
                                                 "--use-mock-keychain"}));
    EXPECT_FALSE(user.timeout);
}

TEST(LaunchRows, EprocRowsHaveTheirSwitchesInOrderAndTheirSuppressedSwitches) {
    // The extension row drops the first-run and default-browser switches of the e-SAJ rows. It
    // suppresses the same four defaults as the macOS rows.
    const auto ext = eproc_extension_launch("/p/auto", {"/x/websigner"});
    EXPECT_EQ(ext.args, (Strings{"--start-maximized", "--load-extension=/x/websigner",
                                 "--disable-extensions-except=/x/websigner", "--disable-popup-blocking"}));
    EXPECT_EQ(ext.ignore_default_args,
              (Strings{"--enable-automation", "--no-sandbox", "--disable-extensions",
                       "--disable-component-extensions-with-background-pages"}));
    // Several extension folders join into one load switch, separated by commas in the order given:
    // "/a" and "/b" give "--load-extension=/a,/b".
    EXPECT_EQ(eproc_extension_launch("/p", {"/a", "/b"}).args[1], "--load-extension=/a,/b");

    // The permissive row runs on the user's profile with the widest switch set. It ends with the
    // autoplay policy and carries four separate "--disable-features=" entries.
    const auto permissive = eproc_permissive_launch("/home/ana/perfil");
    EXPECT_EQ(permissive.args,
              (Strings{"--start-maximized", "--no-first-run", "--no-default-browser-check",
                       "--disable-features=Translate", "--disable-blink-features=AutomationControlled",
                       "--disable-dev-shm-usage", "--disable-gpu", "--disable-popup-blocking",
                       "--disable-features=ImprovedCookieControls", "--disable-features=LazyFrameLoading",
                       "--disable-features=GlobalMediaControls", "--autoplay-policy=no-user-gesture-required"}));
    // Repeated switch names stay separate entries.
    EXPECT_EQ(std::count_if(permissive.args.begin(), permissive.args.end(),
                            [](const std::string& a) { return a.rfind("--disable-features=", 0) == 0; }),
              4);
    // The same suppressed set as the e-SAJ user-profile row, so this row also keeps the system
    // keyring.
    EXPECT_EQ(permissive.ignore_default_args, (Strings{"--enable-automation", "--no-sandbox",
                                                       "--password-store=basic", "--use-mock-keychain"}));
    EXPECT_EQ(permissive.user_data_dir, fs::path("/home/ana/perfil"));

    // The crash fallback keeps only "--start-maximized" on the automation profile and suppresses
    // only "--enable-automation".
    const auto crash = eproc_crash_fallback_launch("/p/auto");
    EXPECT_EQ(crash.args, (Strings{"--start-maximized"}));
    EXPECT_EQ(crash.ignore_default_args, (Strings{"--enable-automation"}));
    EXPECT_EQ(crash.user_data_dir, fs::path("/p/auto"));

    // The alternative-profile row copies switches and suppressed defaults from the plan it is
    // given and swaps only the profile folder.
    const auto alt = eproc_alternative_profile_launch(permissive, "/alt");
    EXPECT_EQ(alt.args, permissive.args);
    EXPECT_EQ(alt.ignore_default_args, permissive.ignore_default_args);
    EXPECT_EQ(alt.user_data_dir, fs::path("/alt"));
}

// Every row a LOGIN can launch on a machine, built with the machine's sandbox
// decision as the session builds them.
std::vector<LaunchPlan> rows_for(Platform platform, bool running_as_root) {
    // Only the WebSigner and last-resort rows take the sandbox decision. Every other row is built
    // the same on every machine.
    const bool without_sandbox = sandbox_must_be_off(platform, running_as_root);
    const LaunchPlan websigner = esaj_websigner_launch("/p/auto", "/x/ws", without_sandbox);
    const LaunchPlan permissive = eproc_permissive_launch("/u");
    // Ten plans: both macOS variants, WebSigner, last resort, user profile, eproc extension,
    // permissive, crash fallback, and the alternative profile applied to the permissive and
    // extension rows.
    return {esaj_macos_launch("/p/auto", std::string("/x/ws")),
            esaj_macos_launch("/p/auto", std::nullopt),
            websigner,
            esaj_last_resort_launch("/tmp/kestrovan_fallback_x", without_sandbox),
            esaj_user_profile_launch("/u"),
            eproc_extension_launch("/p/auto", {"/x/ws"}),
            permissive,
            eproc_crash_fallback_launch("/p/auto"),
            eproc_alternative_profile_launch(permissive, "/alt"),
            eproc_alternative_profile_launch(eproc_extension_launch("/p/auto", {"/x/ws"}), "/alt")};
}

// Flags switches that weaken isolation, the sandbox or certificate checks. An argument is flagged
// on an exact match with the fixed list, or when a "--disable-features=" value contains one of
// three feature names. The name is found by substring, so a comma-separated feature list is caught
// too.
bool switches_off_a_protection(const std::string& arg) {
    for (const char* weak : {"--disable-web-security", "--allow-running-insecure-content",
                             "--disable-site-isolation-trials", "--no-sandbox", "--disable-setuid-sandbox",
                             "--ignore-certificate-errors"}) {
        if (arg == weak) return true;
    }
    if (arg.rfind("--disable-features=", 0) == 0) {
        for (const char* feature : {"IsolateOrigins", "site-per-process", "BlockInsecurePrivateNetworkRequests"}) {
            if (arg.find(feature) != std::string::npos) return true;
        }
    }
    return false;
}

// Only Platform::OTHER running as root turns the sandbox off. Root on Windows or macOS keeps it
// on, as do non-root runs anywhere.
TEST(LaunchRows, SandboxIsSwitchedOffOnlyForRootOnLinux) {
    struct Row {
        Platform platform;
        bool root;
        bool off;
    };
    const std::vector<Row> rows = {
        {Platform::OTHER, false, false}, {Platform::OTHER, true, true},   {Platform::WINDOWS, false, false},
        {Platform::WINDOWS, true, false}, {Platform::MACOS, false, false}, {Platform::MACOS, true, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(sandbox_must_be_off(r.platform, r.root), r.off)
            << static_cast<int>(r.platform) << " root=" << r.root;
    }
}

// Every switch of every row is screened on every system, both as root and not. "--no-sandbox" is
// excused only where sandbox_must_be_off requires it.
TEST(LaunchRows, NoRowSwitchesOffTheBrowsersProtections) {
    for (const Platform platform : {Platform::OTHER, Platform::WINDOWS, Platform::MACOS}) {
        for (const bool root : {false, true}) {
            for (const auto& plan : rows_for(platform, root)) {
                for (const auto& arg : plan.args) {
                    if (arg == "--no-sandbox" && sandbox_must_be_off(platform, root)) continue;
                    EXPECT_FALSE(switches_off_a_protection(arg))
                        << plan.row << " platform " << static_cast<int>(platform) << " root=" << root << ": " << arg;
                }
            }
        }
    }
}

TEST(LaunchRows, RootOnLinuxKeepsNoSandboxWhereTheRowHadIt) {
    for (const auto& plan : rows_for(Platform::OTHER, /*running_as_root=*/true)) {
        const auto count = std::count(plan.args.begin(), plan.args.end(), "--no-sandbox");
        // On root Linux, only the two rows built with the sandbox decision carry the switch,
        // exactly once and second to last.
        if (plan.row == "esaj_websigner" || plan.row == "esaj_last_resort") {
            ASSERT_EQ(count, 1) << plan.row;
            // In its old place: right before "--disable-gpu", the last switch.
            EXPECT_EQ(plan.args.end()[-2], "--no-sandbox") << plan.row;
            EXPECT_EQ(plan.args.back(), "--disable-gpu") << plan.row;
        } else {
            EXPECT_EQ(count, 0) << plan.row;  // the browser layer adds it for these when it must
        }
    }
    // Rows that kept the layer from adding "--no-sandbox" still do.
    for (const auto& plan : {esaj_user_profile_launch("/u"), eproc_permissive_launch("/u"),
                             esaj_macos_launch("/p", std::nullopt), eproc_extension_launch("/p", {"/x"})}) {
        // These rows list "--no-sandbox" among the suppressed defaults, so the layer's own copy is
        // never added to them.
        EXPECT_NE(std::find(plan.ignore_default_args.begin(), plan.ignore_default_args.end(), "--no-sandbox"),
                  plan.ignore_default_args.end())
            << plan.row;
    }
}

TEST(LaunchRows, LaunchOptionsCarryTheCommonSettingsAndNoDebuggingPort) {
    LaunchPlan plan = esaj_websigner_launch("/p/auto", "/x/ws");
    // Set explicitly so the copy into the options can be seen.
    plan.headless = false;
    // The channel name passes through and the executable path stays empty. Args and the suppressed
    // list are copied unchanged, downloads are accepted, slow motion is 25 ms, and the plan's 30 s
    // timeout is used.
    const auto with_channel = to_launch_options(plan, std::string("chrome"));
    EXPECT_EQ(with_channel.channel, "chrome");
    EXPECT_TRUE(with_channel.executable_path.empty());
    EXPECT_EQ(with_channel.user_data_dir, fs::path("/p/auto"));
    EXPECT_EQ(with_channel.args, plan.args);
    EXPECT_EQ(with_channel.ignore_default_args, plan.ignore_default_args);
    EXPECT_FALSE(with_channel.headless);
    EXPECT_TRUE(with_channel.accept_downloads);
    EXPECT_EQ(with_channel.slow_mo, std::chrono::milliseconds(25));
    EXPECT_EQ(with_channel.timeout, std::chrono::milliseconds(30000));

    // With no channel the field is empty, and a plan without its own timeout takes the browser
    // layer's default.
    const auto bundled = to_launch_options(esaj_user_profile_launch("/u"), std::nullopt);
    EXPECT_TRUE(bundled.channel.empty());
    EXPECT_EQ(bundled.timeout, browser::DEFAULT_TIMEOUT);
    // A third argument sets the executable path beside the channel.
    EXPECT_EQ(to_launch_options(plan, std::string("msedge"), "/opt/x/chrome").executable_path, "/opt/x/chrome");

    for (const auto& p : {esaj_macos_launch("/a", std::string("/e")), esaj_websigner_launch("/a", "/e"),
                          esaj_last_resort_launch("/a"), esaj_user_profile_launch("/a"),
                          eproc_extension_launch("/a", {"/e"}), eproc_permissive_launch("/a"),
                          eproc_crash_fallback_launch("/a")}) {
        // Checked by substring, so any "--remote-debugging" form in any row fails.
        for (const auto& arg : p.args) EXPECT_EQ(arg.find("--remote-debugging"), std::string::npos) << p.row;
    }
}

TEST(NativeHosts, SearchFoldersPerSystem) {
    const fs::path home = "/home/ana";
    // The Windows search order is: home Local and Roaming WebSigner folders, then PROGRAMFILES,
    // then the fixed x86 Program Files path, then Chrome's NativeMessagingHosts under its user
    // data folder. The Library root given last does not appear in this list.
    const auto windows = native_host_search_folders(Platform::WINDOWS, home,
                                                    env_of({{"PROGRAMFILES", "D:/Programas"}}), "/Library");
    Strings got;
    for (const auto& f : windows) got.push_back(f.generic_string());
    EXPECT_EQ(got, (Strings{"/home/ana/AppData/Local/Softplan/WebSigner", "/home/ana/AppData/Roaming/Softplan/WebSigner",
                            "D:/Programas/Softplan/WebSigner", "C:\\Program Files (x86)/Softplan/WebSigner",
                            "/home/ana/AppData/Local/Google/Chrome/User Data/NativeMessagingHosts"}));
    // On Platform::OTHER with PROGRAMFILES unset, the third entry falls back to "C:\Program Files"
    // with its backslash kept.
    const auto unset = native_host_search_folders(Platform::OTHER, home, env_of({}), "/Library");
    EXPECT_EQ(unset[2].generic_string(), "C:\\Program Files/Softplan/WebSigner");

    // macOS searches one folder only: Chrome's NativeMessagingHosts under the given Library root.
    const auto mac = native_host_search_folders(Platform::MACOS, home, env_of({}), "/Sistema/Library");
    ASSERT_EQ(mac.size(), 1u);
    EXPECT_EQ(mac[0].generic_string(), "/Sistema/Library/Google/Chrome/NativeMessagingHosts");

    // The host name is appended to Chrome's NativeMessagingHosts key, with backslash separators.
    EXPECT_EQ(native_host_registry_key("br.com.softplan.webpki"),
              "SOFTWARE\\Google\\Chrome\\NativeMessagingHosts\\br.com.softplan.webpki");
}

// Profile paths are judged by their text. Chrome, Chromium and Edge default folders on each system
// count, while the program's own profile and the empty string do not. The Windows-shaped path with
// forward slashes under /home is not recognised.
TEST(LaunchText, SystemChromeProfiles) {
    const std::vector<std::pair<std::string, bool>> rows = {
        {"C:\\Users\\ana\\AppData\\Local\\Google\\Chrome\\User Data", true},
        {"/home/ana/.config/google-chrome", true},
        {"/Users/ana/Library/Application Support/Google/Chrome", true},
        {"/home/ana/AppData/Local/Google/Chrome/User Data", false},
        {"/home/ana/.config/chromium", true},
        {"/home/ana/.config/microsoft-edge", true},
        {"/Users/ana/Library/Application Support/Microsoft Edge", true},
        {"/home/ana/.kestrovan/ChromeProfile_Automation", false},
        {"", false},
    };
    for (const auto& [path, system] : rows) EXPECT_EQ(_is_system_chrome_profile(path), system) << path;
}

TEST(LaunchFolders, TheUsersProfileIsWhereEachBrowserKeepsIt) {
    struct Row {
        Platform platform;
        BrowserFamily family;
        const char* folder;
    };
    const fs::path home = "/home/ana";
    const std::vector<Row> rows = {
        {Platform::OTHER, BrowserFamily::CHROME, "/home/ana/.config/google-chrome"},
        {Platform::OTHER, BrowserFamily::CHROMIUM, "/home/ana/.config/chromium"},
        {Platform::OTHER, BrowserFamily::EDGE, "/home/ana/.config/microsoft-edge"},
        {Platform::MACOS, BrowserFamily::CHROME, "/home/ana/Library/Application Support/Google/Chrome"},
        {Platform::MACOS, BrowserFamily::EDGE, "/home/ana/Library/Application Support/Microsoft Edge"},
        {Platform::MACOS, BrowserFamily::CHROMIUM, "/home/ana/Library/Application Support/Chromium"},
        {Platform::WINDOWS, BrowserFamily::CHROME, "/home/ana/AppData/Local/Google/Chrome/User Data"},
        {Platform::WINDOWS, BrowserFamily::EDGE, "/home/ana/AppData/Local/Google/Chrome/User Data"},
    };
    for (const auto& r : rows) {
        // Covers Chrome, Chromium and Edge on each system; on Windows the Edge row expects the
        // Chrome folder.
        EXPECT_EQ(default_user_profile_folder(r.platform, home, r.family).generic_string(), r.folder);
        // Empty typed text resolves to the same per-family default, and an empty EnvGetter
        // suffices here.
        EXPECT_EQ(resolve_user_profile_folder("", home, {}, r.platform, r.family).generic_string(), r.folder);
    }
    // The executable that runs decides; the channel only when none is known.
    EXPECT_EQ(browser_family(std::string("chrome"), "/usr/bin/chromium"), BrowserFamily::CHROMIUM);
    EXPECT_EQ(browser_family(std::string("chrome"), "/opt/google/chrome/chrome"), BrowserFamily::CHROME);
    EXPECT_EQ(browser_family(std::string("chrome"), ""), BrowserFamily::CHROME);
    EXPECT_EQ(browser_family(std::string("msedge"), ""), BrowserFamily::EDGE);
    EXPECT_EQ(browser_family(std::string("msedge"), "/usr/bin/microsoft-edge-stable"), BrowserFamily::EDGE);
    // With neither a channel nor a known executable, the family is Chromium.
    EXPECT_EQ(browser_family(std::nullopt, ""), BrowserFamily::CHROMIUM);
}

TEST(LaunchRows, LaunchesOnTheUsersProfileKeepTheSystemKeyring) {
    // The cookies of the user's profile are encrypted with a key in the system
    // keyring: a launch that hides the keyring shows the user logged out.
    for (const auto& plan : {esaj_user_profile_launch("/u"), eproc_permissive_launch("/u")}) {
        // Options become real browser arguments through the browser layer. For both user-profile
        // rows, neither keyring-hiding switch may appear.
        const auto options = to_launch_options(plan, std::string("chrome"));
        const auto args = browser::build_arguments(options, "/u", false);
        for (const char* hidden : {"--password-store=basic", "--use-mock-keychain"}) {
            EXPECT_EQ(std::find(args.begin(), args.end(), hidden), args.end()) << plan.row << " " << hidden;
        }
    }
    // The program's own profiles keep the layer's defaults.
    const auto own = to_launch_options(esaj_last_resort_launch("/t"), std::nullopt);
    // The program's own profile is marked for removal, and its built arguments keep
    // "--password-store=basic".
    EXPECT_TRUE(own.remove_user_data_dir);
    const auto own_args = browser::build_arguments(own, "/t", false);
    EXPECT_NE(std::find(own_args.begin(), own_args.end(), "--password-store=basic"), own_args.end());
}

TEST(LaunchText, BrowserNotFoundErrorsAndCuts) {
    // Detection works on error text. A missing executable, "No such file" or "not found" counts; a
    // launch timeout does not.
    EXPECT_TRUE(is_browser_not_found_error("Executable doesn't exist at /opt/google/chrome/chrome"));
    EXPECT_TRUE(is_browser_not_found_error("spawn: No such file or directory"));
    EXPECT_TRUE(is_browser_not_found_error("Browser was not found: chromium-156"));
    EXPECT_FALSE(is_browser_not_found_error("Timeout 30000ms exceeded while launching the browser"));

    EXPECT_EQ(channel_label(std::string("msedge")), "msedge");
    // Without a channel the label names the bundled Chromium.
    EXPECT_EQ(channel_label(std::nullopt), "chromium bundled");

    EXPECT_EQ(cut_text("abcdef", 3), "abc");
    EXPECT_EQ(cut_text("ab", 3), "ab");
    // cut_text counts UTF-8 characters, so keeping two accented letters keeps four bytes.
    EXPECT_EQ(cut_text("ãéíõú", 2), "ãé");  // characters, not bytes
    // The limit cuts 500 ASCII characters to 300.
    EXPECT_EQ(cut_text(std::string(500, 'x'), FIRST_FAILURE_TEXT_LIMIT).size(), 300u);
}

// Candidates come in a fixed order: the stable path, then extensions/websigner under the resource
// folder when packaged, then the same under the application root. Only the first usable candidate
// is chosen.
TEST(EprocExtensions, FirstUsableCandidateOnly) {
    test::TempDir dir;
    const fs::path stable = dir / "stable";
    const fs::path packaged = dir / "res" / "extensions" / "websigner";
    const fs::path root = dir / "root" / "extensions" / "websigner";
    for (const auto& f : {stable, packaged, root}) test::write_file(f / "manifest.json", "{}");
    InstallPaths install;
    install.packaged = true;
    install.resource_folder = dir / "res";
    install.application_root = dir / "root";

    const auto candidates = eproc_extension_candidates(stable.string(), install);
    EXPECT_EQ(candidates, (Strings{stable.string(), packaged.string(), root.string()}));
    const auto usable = [](const fs::path& f) { return fs::is_regular_file(f / "manifest.json"); };
    // All three manifests exist, yet only the stable folder is returned.
    EXPECT_EQ(choose_eproc_extensions(candidates, usable), (Strings{stable.string()}));

    // Without its manifest the stable folder is unusable, so the packaged candidate wins.
    fs::remove(stable / "manifest.json");
    EXPECT_EQ(choose_eproc_extensions(candidates, usable), (Strings{packaged.string()}));

    install.packaged = false;
    // The packaged manifest still exists but the root is chosen, so a non-packaged install leaves
    // the resource folder out of the candidates.
    EXPECT_EQ(choose_eproc_extensions(eproc_extension_candidates(std::nullopt, install), usable),
              (Strings{root.string()}));
    fs::remove(root / "manifest.json");
    // With no usable candidate the result is empty, not an error.
    EXPECT_TRUE(choose_eproc_extensions(eproc_extension_candidates(std::nullopt, install), usable).empty());
}

// A ".localhost" host, or "localhost" itself, maps host:port to 127.0.0.1. An https origin without
// a port gets 443. Real court origins give no entries.
TEST(LaunchText, LoopbackNamesOfTheSimulatedPortalResolveToLoopback) {
    CourtHosts hosts;
    hosts.esaj_origin = "http://esaj.tjsp.localhost:8123";
    hosts.eproc_origin = "http://eproc1g.tjsp.localhost:8123";
    EXPECT_EQ(loopback_resolutions(hosts), (Strings{"esaj.tjsp.localhost:8123:127.0.0.1",
                                                    "eproc1g.tjsp.localhost:8123:127.0.0.1"}));
    hosts.eproc_origin = "https://localhost";
    EXPECT_EQ(loopback_resolutions(hosts), (Strings{"esaj.tjsp.localhost:8123:127.0.0.1", "localhost:443:127.0.0.1"}));
    hosts.esaj_origin = "https://esaj.tjsp.jus.br";
    hosts.eproc_origin = "https://eproc1g.tjsp.jus.br";
    EXPECT_TRUE(loopback_resolutions(hosts).empty());
}

}  // namespace
}  // namespace kestrovan
