// Selector cache: hits by URL pattern, expiry by age with an injected clock,
// eviction of the entry stored longest ago, statistics and log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/esaj/selector_cache.h"

using kestrovan::SelectorDefinition;
using kestrovan::TextMatcher;
using kestrovan::esaj::SelectorCache;
using kestrovan::esaj::url_pattern;

namespace {

struct Fixture {
    double now = 1000.0;
    std::vector<std::pair<std::string, std::string>> lines;

    SelectorCache make(std::size_t max_size = 100, double ttl = 300.0) {
        return SelectorCache(
            max_size, ttl, [this] { return now; },
            [this](std::string_view level, std::string_view message) {
                lines.emplace_back(std::string(level), std::string(message));
            });
    }
    bool logged(const std::string& level, const std::string& message) const {
        for (const auto& l : lines) {
            if (l.first == level && l.second == message) return true;
        }
        return false;
    }
};

const SelectorDefinition CSS_PASTA = SelectorDefinition::css("#linkPasta");
const SelectorDefinition ROLE_LINK =
    SelectorDefinition::role("link", TextMatcher::pattern("Visualizar Autos|Pasta Digital"));
const std::string CPOPG_URL = "https://esaj.tjsp.jus.br/cpopg/show.do?processo.codigo=1";

}  // namespace

TEST(UrlPattern, HostAndFirstPathSegment) {
    struct Case {
        const char* url;
        const char* pattern;
    };
    const Case cases[] = {
        {"https://esaj.tjsp.jus.br/cpopg/show.do?processo.codigo=1", "esaj.tjsp.jus.br/cpopg"},
        {"https://esaj.tjsp.jus.br/cpopg/open.do", "esaj.tjsp.jus.br/cpopg"},
        {"https://esaj.tjsp.jus.br/cposg/open.do", "esaj.tjsp.jus.br/cposg"},
        {"http://127.0.0.1:8080/pastadigital/abrir.do#x", "127.0.0.1:8080/pastadigital"},
        {"https://esaj.tjsp.jus.br", "esaj.tjsp.jus.br/"},
        {"https://esaj.tjsp.jus.br/", "esaj.tjsp.jus.br/"},
        {"https://esaj.tjsp.jus.br?x=1", "esaj.tjsp.jus.br/"},
        {"https://user:secret@esaj.tjsp.jus.br/sajcas/login", "esaj.tjsp.jus.br/sajcas"},
        {"", ""},
        {"about:blank", ""},
        {"not a url", ""},
        {"https:///cpopg", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(url_pattern(c.url), c.pattern) << c.url;
}

TEST(SelectorCache, HitOnTheSameUrlPatternMissOnAnother) {
    Fixture f;
    auto cache = f.make();
    cache.set("visualizar_autos", CSS_PASTA, CPOPG_URL);

    EXPECT_EQ(cache.get("visualizar_autos", "https://esaj.tjsp.jus.br/cpopg/open.do"), CSS_PASTA);
    EXPECT_TRUE(f.logged("DEBUG", "Cache hit: visualizar_autos (hits: 1)"));

    EXPECT_FALSE(cache.get("visualizar_autos", "https://esaj.tjsp.jus.br/cposg/open.do").has_value());
    EXPECT_TRUE(f.logged("DEBUG", "Cache miss (url mismatch): visualizar_autos"));
    EXPECT_FALSE(cache.get("visualizar_autos", "https://outro.host/cpopg/open.do").has_value());
    // A mismatch leaves the entry in place for pages of its own pattern.
    EXPECT_EQ(cache.get("visualizar_autos", CPOPG_URL), CSS_PASTA);
    EXPECT_EQ(cache.peek("visualizar_autos")->hits, 2);

    // A pattern is compared as it is; an empty URL matches any entry.
    EXPECT_EQ(cache.get("visualizar_autos", "esaj.tjsp.jus.br/cpopg"), CSS_PASTA);
    EXPECT_FALSE(cache.get("visualizar_autos", "esaj.tjsp.jus.br/cposg").has_value());
    EXPECT_EQ(cache.get("visualizar_autos", ""), CSS_PASTA);

    EXPECT_FALSE(cache.get("btn_consultar", CPOPG_URL).has_value());
}

TEST(SelectorCache, EntryWithoutPatternMatchesEveryPage) {
    Fixture f;
    auto cache = f.make();
    cache.set("btn_consultar", ROLE_LINK, "");
    EXPECT_EQ(cache.peek("btn_consultar")->url_pattern, "");
    EXPECT_EQ(cache.get("btn_consultar", CPOPG_URL), ROLE_LINK);
    EXPECT_EQ(cache.get("btn_consultar", "https://eproc1g.tjsp.jus.br/eproc/controlador.php"), ROLE_LINK);
}

TEST(SelectorCache, ExpiresAfterTheTtlCountedFromTheStore) {
    Fixture f;
    auto cache = f.make();
    cache.set("visualizar_autos", CSS_PASTA, CPOPG_URL);
    // Reads do not refresh the entry's age.
    for (double t : {10.0, 100.0, 250.0, 300.0}) {
        f.now = 1000.0 + t;
        EXPECT_EQ(cache.get("visualizar_autos", CPOPG_URL), CSS_PASTA) << t;
    }
    f.now = 1301.0;
    EXPECT_FALSE(cache.get("visualizar_autos", CPOPG_URL).has_value());
    EXPECT_TRUE(f.logged("DEBUG", "Cache miss (expired): visualizar_autos"));
    EXPECT_EQ(cache.size(), 0u);
    const auto stats = cache.get_stats();
    EXPECT_EQ(stats.hits, 4);
    EXPECT_EQ(stats.misses, 1);
}

TEST(SelectorCache, StoringAgainRestartsTheAge) {
    Fixture f;
    auto cache = f.make();
    cache.set("btn_consultar", CSS_PASTA, CPOPG_URL);
    f.now = 1200.0;
    cache.set("btn_consultar", ROLE_LINK, CPOPG_URL);
    EXPECT_EQ(cache.peek("btn_consultar")->hits, 0);
    f.now = 1450.0;
    EXPECT_EQ(cache.get("btn_consultar", CPOPG_URL), ROLE_LINK);
    EXPECT_EQ(cache.size(), 1u);
}

TEST(SelectorCache, FullCacheEvictsTheOldestStore) {
    Fixture f;
    auto cache = f.make(3);
    f.now = 10.0;
    cache.set("a", CSS_PASTA, CPOPG_URL);
    f.now = 5.0;  // stored later, but with an older clock reading
    cache.set("b", CSS_PASTA, CPOPG_URL);
    f.now = 20.0;
    cache.set("c", CSS_PASTA, CPOPG_URL);
    // Reads do not protect an entry from eviction.
    EXPECT_TRUE(cache.get("b", CPOPG_URL).has_value());

    f.now = 30.0;
    cache.set("d", CSS_PASTA, CPOPG_URL);
    EXPECT_TRUE(f.logged("DEBUG", "Cache eviction: b"));
    EXPECT_TRUE(f.logged("DEBUG", "Cache set: d"));
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.peek("b"), nullptr);
    EXPECT_NE(cache.peek("a"), nullptr);

    // Replacing a key already held does not evict another one.
    f.now = 40.0;
    cache.set("c", ROLE_LINK, CPOPG_URL);
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_NE(cache.peek("a"), nullptr);
    EXPECT_EQ(cache.peek("c")->selector, ROLE_LINK);
}

TEST(SelectorCache, StatisticsHitRate) {
    struct Case {
        int hits;
        int misses;
        const char* rate;
    };
    const Case cases[] = {{0, 0, "0.0%"}, {3, 1, "75.0%"}, {1, 2, "33.3%"}, {2, 1, "66.7%"}, {0, 4, "0.0%"},
                          {5, 0, "100.0%"}};
    for (const Case& c : cases) {
        Fixture f;
        auto cache = f.make();
        cache.set("k", CSS_PASTA, CPOPG_URL);
        for (int i = 0; i < c.hits; ++i) ASSERT_TRUE(cache.get("k", CPOPG_URL).has_value());
        for (int i = 0; i < c.misses; ++i) ASSERT_FALSE(cache.get("ausente", CPOPG_URL).has_value());
        const auto stats = cache.get_stats();
        EXPECT_EQ(stats.hits, c.hits);
        EXPECT_EQ(stats.misses, c.misses);
        EXPECT_EQ(stats.hit_rate, c.rate);
        EXPECT_EQ(stats.size, 1u);
        EXPECT_EQ(stats.max_size, 100u);
    }
}

TEST(SelectorCache, StatisticsAsJsonKeepTheirOrder) {
    Fixture f;
    auto cache = f.make(7);
    cache.set("k", CSS_PASTA, CPOPG_URL);
    cache.get("k", CPOPG_URL);
    EXPECT_EQ(cache.get_stats().to_json().dump(),
              R"({"hits":1,"misses":0,"hit_rate":"100.0%","size":1,"max_size":7})");
}

TEST(SelectorCache, InvalidateClearAndClearForUrl) {
    Fixture f;
    auto cache = f.make();
    cache.set("a", CSS_PASTA, CPOPG_URL);
    cache.set("b", CSS_PASTA, "https://esaj.tjsp.jus.br/cpopg/open.do");
    cache.set("c", CSS_PASTA, "https://esaj.tjsp.jus.br/cposg/open.do");
    cache.set("d", CSS_PASTA, "");

    EXPECT_TRUE(cache.invalidate("a"));
    EXPECT_FALSE(cache.invalidate("a"));
    cache.set("a", CSS_PASTA, CPOPG_URL);

    EXPECT_EQ(cache.clear_for_url("https://esaj.tjsp.jus.br/cpopg/search.do"), 2u);
    EXPECT_EQ(cache.size(), 2u);  // the cposg entry and the one without a pattern stay
    EXPECT_NE(cache.peek("c"), nullptr);
    EXPECT_NE(cache.peek("d"), nullptr);

    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_TRUE(f.logged("INFO", "Selector cache cleared"));
}

TEST(SelectorCache, ProcessWideCacheHasTheDefaultLimits) {
    auto& shared = kestrovan::esaj::selector_cache;
    EXPECT_EQ(shared.max_size(), 100u);
    EXPECT_DOUBLE_EQ(shared.ttl_seconds(), 300.0);

    double now = 5000.0;
    shared.set_clock([&now] { return now; });
    shared.set_log([](std::string_view, std::string_view) {});
    const auto before = kestrovan::esaj::get_cache_stats();
    kestrovan::esaj::cache_selector("teste_modulo", CSS_PASTA, CPOPG_URL);
    EXPECT_EQ(kestrovan::esaj::get_cached_selector("teste_modulo", CPOPG_URL), CSS_PASTA);
    now += 301.0;
    EXPECT_FALSE(kestrovan::esaj::get_cached_selector("teste_modulo", CPOPG_URL).has_value());
    const auto after = kestrovan::esaj::get_cache_stats();
    EXPECT_EQ(after.hits - before.hits, 1);
    EXPECT_EQ(after.misses - before.misses, 1);
    shared.set_clock({});
    shared.set_log({});
}
