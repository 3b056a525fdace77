// Environment settings (their parsing tables), system-key normalisation, court
// hosts, and AdaptiveTimeouts (speed classes at the 3 s / 8 s edges, truncation).
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "backend/automation/settings.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace kestrovan;

namespace {

using test::ScopedEnv;

// An empty optional: ScopedEnv then removes the variable for its scope instead of setting it to
// "". The two differ, for example in download-only mode.
const std::optional<std::string> UNSET;

// A navigation that "took" a given time, failed, or threw.
class FakeTimer : public NavigationTimer {
public:
    // Records the URL and timeout it receives so tests can check what detect_connection_speed
    // passes in. It can also throw, to exercise the exception path.
    explicit FakeTimer(std::optional<double> seconds, bool throws = false) : seconds_(seconds), throws_(throws) {}
    std::optional<double> navigate_timed(const std::string& url, int timeout_ms) override {
        url_ = url;
        timeout_ms_ = timeout_ms;
        if (throws_) throw std::runtime_error("Timeout 20000ms exceeded");
        // nullopt stands for a navigation that failed without throwing.
        return seconds_;
    }
    std::string url_;
    int timeout_ms_ = 0;

private:
    std::optional<double> seconds_;
    bool throws_;
};

}  // namespace

// Values are trimmed and case-insensitive; 1, true, yes and on give true, and any other set value,
// even "" or "2", gives false. The default is passed as !expected so it can never produce the
// expected result by accident; only an unset variable falls back to it.
TEST(EnvSettings, BooleanRule) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"1", true},   {"true", true}, {"YES", true},  {" on ", true}, {"On", true},
        {"off", false}, {"", false},    {"0", false},   {"2", false},   {"no", false},
    };
    for (const auto& [value, expected] : cases) {
        ScopedEnv env("KV_TEST_BOOL", value);
        EXPECT_EQ(_env_bool("KV_TEST_BOOL", !expected), expected) << *value;
    }
    ScopedEnv env("KV_TEST_BOOL", UNSET);
    EXPECT_TRUE(_env_bool("KV_TEST_BOOL", true));
    EXPECT_FALSE(_env_bool("KV_TEST_BOOL", false));
}

// The worker count is clamped to 1..4; an empty, unset or non-numeric value gives 2, and " 3 " is
// trimmed to 3. A 20-digit value lands on 4, so overflow counts as large rather than invalid.
TEST(EnvSettings, IntegerRuleAndWorkerClamp) {
    const std::pair<std::optional<std::string>, int> workers[] = {
        {"9", 4}, {"4", 4}, {"3", 3}, {"1", 1}, {"0", 1}, {"-5", 1}, {"two", 2}, {" 3 ", 3}, {"", 2}, {UNSET, 2},
        {"99999999999999999999", 4},
    };
    for (const auto& [value, expected] : workers) {
        ScopedEnv env("KESTROVAN_POST_PROCESS_WORKERS", value);
        EXPECT_EQ(post_process_worker_count(), expected) << value.value_or("<unset>");
    }
    // Trailing junk such as "12x" rejects the whole value and returns the default 7, while a
    // leading minus sign parses.
    ScopedEnv env("KV_TEST_INT", "12x");
    EXPECT_EQ(_env_int("KV_TEST_INT", 7), 7);
    ScopedEnv env2("KV_TEST_INT2", "-12");
    EXPECT_EQ(_env_int("KV_TEST_INT2", 7), -12);
}

// Unset or blank gives home/Downloads/KESTROVAN_DOWNLOADS. A relative path is joined to home, "~"
// expands to home, and surrounding spaces are trimmed.
TEST(EnvSettings, DefaultDownloadRoot) {
    const fs::path home = "/home/ana";
    const auto dflt = home / "Downloads" / "KESTROVAN_DOWNLOADS";
    EXPECT_EQ(parse_default_download_root(std::nullopt, home), dflt);
    EXPECT_EQ(parse_default_download_root("   ", home), dflt);
    EXPECT_EQ(parse_default_download_root("Docs/Autos", home), home / "Docs/Autos");
    EXPECT_EQ(parse_default_download_root("~/Autos", home), home / "Autos");
    EXPECT_EQ(parse_default_download_root(" ~ ", home), home);
    EXPECT_EQ(parse_default_download_root("/srv/autos ", home), fs::path("/srv/autos"));

    ScopedEnv h("HOME", "/home/bia");
    ScopedEnv r("KESTROVAN_DEFAULT_DOWNLOAD_ROOT", "~/Autos");
    // Settings are read on reload, so both HOME and the root variable must be set before this call
    // for "~/Autos" to become /home/bia/Autos.
    reload_engine_settings();
    EXPECT_EQ(engine_settings().DEFAULT_DOWNLOAD_ROOT, fs::path("/home/bia/Autos"));
}

// The two readers differ: the engine is true only when unset or set to a true word, while the
// window is false only for "0" or "no". So "off" and "" give engine false but window true.
TEST(EnvSettings, DownloadOnlyModeInTheEngineAndInTheWindow) {
    struct Case {
        std::optional<std::string> value;
        bool engine;
        bool window;
    };
    const Case cases[] = {
        {UNSET, true, true}, {"on", true, true},   {"yes", true, true},  {"1", true, true},
        {"0", false, false}, {"no", false, false}, {"off", false, true}, {"", false, true},
    };
    for (const auto& c : cases) {
        ScopedEnv env("KESTROVAN_DOWNLOAD_ONLY_MODE", c.value);
        reload_engine_settings();
        EXPECT_EQ(engine_settings().DOWNLOAD_ONLY_MODE, c.engine) << c.value.value_or("<unset>");
        EXPECT_EQ(app_download_only_mode(), c.window) << c.value.value_or("<unset>");
    }
    // Each ScopedEnv restores the variable at the end of its iteration; this reload makes the
    // cached settings match the restored environment for later tests.
    reload_engine_settings();
}

// Unlike the boolean rule, no trimming is done and "on" is not accepted, so " 1" and "1 " are
// false.
TEST(EnvSettings, DebugModeIsNotTrimmed) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {UNSET, false}, {"1", true}, {"TRUE", true}, {"yes", true}, {"on", false}, {" 1", false}, {"1 ", false},
    };
    for (const auto& [value, expected] : cases) {
        ScopedEnv env("KESTROVAN_DEBUG", value);
        reload_engine_settings();
        EXPECT_EQ(engine_settings().DEBUG_MODE, expected) << value.value_or("<unset>");
    }
    reload_engine_settings();
}

TEST(EnvSettings, ScriptDirIsTheExecutableFolderAndBlockedFlagsAreInOrder) {
    EXPECT_TRUE(fs::exists(engine_settings().SCRIPT_DIR / "test_settings"));
    EXPECT_EQ(std::vector<std::string>(_DOWNLOAD_ONLY_BLOCKED_FLAGS.begin(), _DOWNLOAD_ONLY_BLOCKED_FLAGS.end()),
              (std::vector<std::string>{"export_txt", "export_json", "anonimizar", "classificar", "cortar_assinatura",
                                        "comprimir_pdf"}));
}

TEST(EnvSettings, NormalizeSystemKey) {
    EXPECT_EQ(_normalize_system_key(" EPROC "), "eproc");
    EXPECT_EQ(_normalize_system_key("esaj"), "esaj");
    EXPECT_EQ(_normalize_system_key(std::nullopt), "esaj");
    EXPECT_EQ(_normalize_system_key(""), "esaj");
    EXPECT_EQ(_normalize_system_key("   "), "esaj");
    EXPECT_EQ(_normalize_system_key("pje"), "esaj");
}

TEST(CourtHostSettings, DefaultsAndOverrides) {
    {
        ScopedEnv a("KESTROVAN_COURT_DOMAIN", UNSET), b("KESTROVAN_ESAJ_HOST", UNSET),
            c("KESTROVAN_EPROC_BASE_URL", UNSET), d("KESTROVAN_SSO_HOST", UNSET);
        reload_court_hosts();
        const CourtHosts& h = court_hosts();
        EXPECT_EQ(h.court_domain, "tjsp.jus.br");
        EXPECT_EQ(h.esaj_host, "esaj.tjsp.jus.br");
        EXPECT_EQ(h.esaj_origin, "https://esaj.tjsp.jus.br");
        EXPECT_EQ(h.eproc_base_url, "https://eproc1g.tjsp.jus.br/eproc/");
        EXPECT_EQ(h.eproc_host, "eproc1g.tjsp.jus.br");
        EXPECT_EQ(h.eproc_origin, "https://eproc1g.tjsp.jus.br");
        EXPECT_EQ(h.sso_host, "sso.tjsp.jus.br");
        EXPECT_FALSE(h.webpki_install_url.empty());
        EXPECT_FALSE(h.chrome_download_url.empty());
        EXPECT_FALSE(h.pjeoffice_info_url.empty());
    }
    {
        ScopedEnv a("KESTROVAN_COURT_DOMAIN", " Court.Localhost "), b("KESTROVAN_ESAJ_HOST", "esaj.court.localhost:8123"),
            c("KESTROVAN_EPROC_BASE_URL", "http://eproc.court.localhost:8124/eproc/"),
            d("KESTROVAN_SSO_HOST", "sso.court.localhost"), e("KESTROVAN_WEBPKI_INSTALL_URL", "http://x/webpki");
        reload_court_hosts();
        const CourtHosts& h = court_hosts();
        EXPECT_EQ(h.court_domain, "court.localhost");
        EXPECT_EQ(h.esaj_host, "esaj.court.localhost");
        EXPECT_EQ(h.esaj_origin, "https://esaj.court.localhost:8123");
        EXPECT_EQ(h.eproc_host, "eproc.court.localhost");
        EXPECT_EQ(h.eproc_origin, "http://eproc.court.localhost:8124");
        EXPECT_EQ(h.sso_host, "sso.court.localhost");
        EXPECT_EQ(h.webpki_install_url, "http://x/webpki");
    }
    // Runs after both scopes have restored the variables, so later tests see the default hosts
    // again.
    reload_court_hosts();
    // Host and origin lowercase the scheme and host and drop the userinfo, path, query and
    // fragment; only the origin keeps the port. IPv6 hosts keep their brackets.
    EXPECT_EQ(url_host("HTTPS://User@Esaj.X:8080/p?q#f"), "esaj.x");
    EXPECT_EQ(url_origin("HTTPS://User@Esaj.X:8080/p?q#f"), "https://esaj.x:8080");
    EXPECT_EQ(url_host("http://[::1]:9/x"), "[::1]");
}

// Under 3 s is fast, from 3 s up to but not including 8 s is normal, and from 8 s on is slow.
// Detection navigates with a 20000 ms timeout. A failed or throwing navigation gives slow and
// overwrites the previous class.
TEST(AdaptiveTimeouts, SpeedClassesAtTheEdges) {
    EXPECT_EQ(classify_connection_speed(0.0), "fast");
    EXPECT_EQ(classify_connection_speed(2.999), "fast");
    EXPECT_EQ(classify_connection_speed(3.0), "normal");
    EXPECT_EQ(classify_connection_speed(7.999), "normal");
    EXPECT_EQ(classify_connection_speed(8.0), "slow");

    test::TempDir dir;
    ConfigManager cfg(dir / "config.ini");
    AdaptiveTimeouts timeouts(cfg);
    EXPECT_EQ(timeouts.connection_speed, "normal");
    const std::pair<double, const char*> cases[] = {{2.5, "fast"}, {3.0, "normal"}, {8.0, "slow"}, {7.99, "normal"}};
    for (const auto& [seconds, expected] : cases) {
        FakeTimer timer(seconds);
        EXPECT_EQ(timeouts.detect_connection_speed(timer, "https://esaj.tjsp.jus.br/esaj"), expected);
        EXPECT_EQ(timeouts.connection_speed, expected);
        EXPECT_EQ(timer.url_, "https://esaj.tjsp.jus.br/esaj");
        EXPECT_EQ(timer.timeout_ms_, 20000);
    }
    FakeTimer failed(std::nullopt);
    timeouts.connection_speed = "fast";
    EXPECT_EQ(timeouts.detect_connection_speed(failed, "u"), "slow");
    FakeTimer throws(1.0, true);
    timeouts.connection_speed = "fast";
    EXPECT_EQ(timeouts.detect_connection_speed(throws, "u"), "slow");
}

// The class multiplies a base per operation: fast ×0.8, normal ×1.0, slow ×2.0. page_load's base
// of 30000 gives 24000/30000/60000, and an unknown operation uses 15000.
TEST(AdaptiveTimeouts, TimeoutTableAndTruncation) {
    test::TempDir dir;
    ConfigManager cfg(dir / "config.ini");
    AdaptiveTimeouts timeouts(cfg);
    struct Row {
        const char* op;
        long long fast, normal, slow;
    };
    const Row rows[] = {
        {"page_load", 24000, 30000, 60000},         {"element_wait", 12000, 15000, 30000},
        {"button_enable", 16000, 20000, 40000},     {"download_execute", 1440000, 1800000, 3600000},
        {"unknown", 12000, 15000, 30000},
    };
    for (const auto& r : rows) {
        timeouts.connection_speed = "fast";
        EXPECT_EQ(timeouts.get(r.op), r.fast) << r.op;
        timeouts.connection_speed = "normal";
        EXPECT_EQ(timeouts.get(r.op), r.normal) << r.op;
        timeouts.connection_speed = "slow";
        EXPECT_EQ(timeouts.get(r.op), r.slow) << r.op;
    }
    timeouts.connection_speed = "warp";  // an unknown class multiplies by 1.0
    EXPECT_EQ(timeouts.get("page_load"), 30000);

    // A configured base replaces the built-in one: 12346 × 0.8 = 9876.8, which is truncated to
    // 9876, not rounded.
    ASSERT_TRUE(cfg.save({{"Timeouts", {{"page_load", "12346"}}}}));
    AdaptiveTimeouts configured(cfg);
    configured.connection_speed = "fast";
    EXPECT_EQ(configured.get("page_load"), 9876);  // 9876.8 truncated
}
