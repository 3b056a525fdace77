// The robust element lookup on real pages: cache use across URL patterns,
// definitions whose action fails, elements found only inside the first inline
// frame, missing keys, unknown actions, the actions themselves, the debug lines
// and the diagnostic screenshot of debug mode.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "backend/automation/element_lookup.h"
#include "backend/eproc/selectors.h"
#include "backend/esaj/selector_cache.h"
#include "tests/integration/test_portal_env.h"

namespace kestrovan::test {
namespace {

using portal::find_element_robustly;

// Wraps a body fragment in a minimal doctype page, so the body is the only part of each fixture
// that changes between tests.
std::string html(const std::string& body) { return "<!DOCTYPE html><html><body>" + body + "</body></html>"; }

// `number` counts from 1, the same way the debug lines count ("Seletor 4" is index 3). The result
// of `definitions` is dereferenced without a check, so `key` must exist in the e-SAJ catalogue and
// `number` must lie between 1 and its count of definitions.
const SelectorDefinition& esaj_definition(const std::string& key, std::size_t number) {
    return (*esaj::SELETORES_ESAJ.definitions(key))[number - 1];
}

// Every test here starts in debug mode, so the debug lines and the failure screenshot are
// produced. NoScreenshotOutsideDebugMode switches it off again.
class Lookup : public PortalTest {
protected:
    void SetUp() override {
        PortalTest::SetUp();
        host->set_debug(true);
    }
    // The defaults are the plain "get" action, a 2000 ms limit, no value and the frames searched.
    // Every lookup in this file uses the e-SAJ catalogue and the host's engine.
    portal::Element lookup(const std::string& key, const std::string& action = "get", long long timeout = 2000,
                           std::optional<std::string> value = std::nullopt, bool frames = true) {
        return find_element_robustly(page, key, action, timeout, value, frames, &esaj::SELETORES_ESAJ, host->engine());
    }
};

// The cache entry records the winning definition together with the page's URL pattern. alpha/one
// and alpha/two share their first path segment, so they count as one pattern. beta/three is
// another.
TEST_F(Lookup, CachedDefinitionIsTriedFirstOnTheSameUrlPatternOnly) {
    const std::string body = R"(<input type="text" id="nuProcesso">)";
    const auto first = fixture("alpha/one.html", html(body));
    const auto same_pattern = fixture("alpha/two.html", html(body));
    const auto other_pattern = fixture("beta/three.html", html(body));
    // The selector cache is shared by every test in the process. Clearing the key first makes the
    // first lookup walk the list instead of reusing an entry left by an earlier test.
    esaj::selector_cache.invalidate("numero_processo");

    open(first);
    ASSERT_TRUE(lookup("numero_processo").has_value());
    const auto* stored = esaj::selector_cache.peek("numero_processo");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->selector, esaj_definition("numero_processo", 4));
    EXPECT_EQ(stored->url_pattern, esaj::url_pattern(first));
    // Definition 4 is the one that matches `#nuProcesso`. "[Main]" marks a success in the page's
    // main frame.
    EXPECT_TRUE(process_has("debug", "[Main] Sucesso Seletor 4 (css): #nuProcesso"));

    // Same first path segment: the cached definition acts at once.
    PortalEnv::get().clear_process_lines();
    open(same_pattern);
    ASSERT_TRUE(lookup("numero_processo").has_value());
    EXPECT_TRUE(process_has("debug", "[Main] Cache hit seletor 'numero_processo'"));
    EXPECT_TRUE(process_with("Sucesso Seletor").empty());
    // `hits` counts the times the cached entry was used. One cache hit since the entry was stored
    // gives 1.
    EXPECT_EQ(esaj::selector_cache.peek("numero_processo")->hits, 1);

    // Another first path segment: the cache misses and the list is walked again.
    PortalEnv::get().clear_process_lines();
    open(other_pattern);
    ASSERT_TRUE(lookup("numero_processo").has_value());
    // On a URL mismatch, the whole list is walked again and the entry is overwritten with the new
    // page's pattern.
    EXPECT_TRUE(process_has("debug", "Cache miss (url mismatch): numero_processo"));
    EXPECT_TRUE(process_with("Cache hit seletor").empty());
    EXPECT_TRUE(process_has("debug", "[Main] Sucesso Seletor 4 (css): #nuProcesso"));
    EXPECT_EQ(esaj::selector_cache.peek("numero_processo")->url_pattern, esaj::url_pattern(other_pattern));
}

// The cached definition is tried first, and its action fails. Then the list is walked from
// definition 1, which fails again, and definition 2 wins.
TEST_F(Lookup, VisibleElementWhoseActionFailsGivesWayToTheNextDefinition) {
    // The first definition (role button "Consultar") finds a button that stays
    // disabled; the second finds an enabled one.
    const auto url = fixture("action/fails.html", html(R"(<button type="button" disabled>Consultar</button>
        <input type="submit" id="botaoConsultarProcessos" value="Pesquisar">)"));
    open(url);
    // The disabled button was the winner last time on this kind of page.
    esaj::cache_selector("btn_consultar", esaj_definition("btn_consultar", 1), url);

    // "wait_enabled" with a 600 ms limit can never succeed on the disabled button. The short limit
    // keeps the two failed tries quick.
    const auto found = lookup("btn_consultar", "wait_enabled", 600);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->get_attribute("id").value_or(""), "botaoConsultarProcessos");

    const auto cached_failure = process_with("[Main] Falha no seletor cacheado 'btn_consultar': ");
    // Exactly one cached-failure line appears, so the cached definition is tried only once before
    // the list is walked.
    ASSERT_EQ(cached_failure.size(), 1U);
    EXPECT_EQ(cached_failure[0].level, "debug");
    EXPECT_EQ(process_with("[Main] Falha Seletor 1 (role): ").size(), 1U);
    EXPECT_TRUE(process_has("debug", "[Main] Sucesso Seletor 2 (css): #botaoConsultarProcessos"));
    // The definition that worked replaces the cached one.
    EXPECT_EQ(esaj::selector_cache.peek("btn_consultar")->selector, esaj_definition("btn_consultar", 2));
}

// inner.html is registered but never opened directly. The outer page's iframe loads it by a
// relative path from the same fixture folder.
TEST_F(Lookup, ElementInsideTheFirstFrameIsFoundOnlyWithFramesSearched) {
    fixture("frames/inner.html", html(R"(<input type="text" id="nuProcesso" value="x">)"));
    open(fixture("frames/outer.html", html(R"(<p>Consulta</p><iframe src="inner.html" width="400" height="200"></iframe>)")));
    // Clearing the key stops an entry stored by another test from deciding the result.
    esaj::selector_cache.invalidate("numero_processo");

    // With frames off, only the main frame is searched, and it holds no `#nuProcesso`. The 1000 ms
    // limit keeps the expected failure short. No "[Iframe]" line may appear.
    EXPECT_FALSE(lookup("numero_processo", "get", 1000, std::nullopt, false).has_value());
    EXPECT_TRUE(process_has("warning", "FALHA: Nenhum seletor funcionou para 'numero_processo' (action='get')."));
    EXPECT_TRUE(process_with("[Iframe]").empty());

    PortalEnv::get().clear_process_lines();
    const auto found = lookup("numero_processo", "get", 1000, std::nullopt, true);
    ASSERT_TRUE(found.has_value());
    // Reading the value "x" shows that the element returned is the inner frame's field.
    EXPECT_EQ(found->evaluate("(e) => e.value"), "x");
    EXPECT_TRUE(process_has("debug", "[Iframe] Sucesso Seletor 4 (css): #nuProcesso"));
    // A frame success is logged with the "[Iframe]" prefix in place of "[Main]".
    EXPECT_TRUE(process_with("[Main] Sucesso").empty());
}

// "campo_otp" has no entry in the e-SAJ catalogue. The lookup gives up at once with an error,
// writes no "FALHA" warning, and leaves no screenshot folder, even in debug mode.
TEST_F(Lookup, MissingKeyFailsAtOnceWithoutScreenshot) {
    open(fixture("missing/page.html", html(R"(<input id="otp">)")));
    EXPECT_FALSE(lookup("campo_otp").has_value());
    EXPECT_TRUE(process_has("error", "Chave de seletor não encontrada: campo_otp"));
    EXPECT_TRUE(process_with("FALHA").empty());
    EXPECT_FALSE(std::filesystem::exists(engine_folder.path() / "debug_screenshots"));
}

// "hover" is not an action the lookup performs, so every definition fails even though
// `#nuProcesso` is present. Debug mode then saves a screenshot named after the key.
TEST_F(Lookup, UnknownActionFailsEveryDefinitionAndLeavesADebugScreenshot) {
    open(fixture("unknown/page.html", html(R"(<input type="text" id="nuProcesso">)")));
    EXPECT_FALSE(lookup("numero_processo", "hover").has_value());
    EXPECT_TRUE(process_has("warning", "FALHA: Nenhum seletor funcionou para 'numero_processo' (action='hover')."));

    const auto folder = engine_folder.path() / "debug_screenshots";
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    // Exactly one file is expected: one screenshot for the failed lookup, not one per definition.
    int shots = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name.find("_FALHA_SELETOR_numero_processo.png"), std::string::npos) << name;
        EXPECT_GT(std::filesystem::file_size(entry.path()), 0U);
        // The info line carries the full path of the file that was saved.
        EXPECT_TRUE(process_has("info", "Screenshot de debug salvo: " + entry.path().string()));
        ++shots;
    }
    EXPECT_EQ(shots, 1);
}

// This is the same failure with debug off, so the screenshot folder is never created.
TEST_F(Lookup, NoScreenshotOutsideDebugMode) {
    host->set_debug(false);
    open(fixture("nodebug/page.html", html("<p>nada</p>")));
    EXPECT_FALSE(lookup("numero_processo").has_value());
    EXPECT_TRUE(process_has("warning", "FALHA: Nenhum seletor funcionou para 'numero_processo' (action='get')."));
    EXPECT_FALSE(std::filesystem::exists(engine_folder.path() / "debug_screenshots"));
    EXPECT_TRUE(process_with("Sucesso Seletor").empty());
}

TEST_F(Lookup, ActionsOnTheFoundElement) {
    open(fixture("actions/page.html", html(R"(
        <input type="text" id="nuProcesso" value="antigo">
        <input type="button" id="pbVisualizarAutos" value="Abrir" onclick="this.dataset.clicked='1'">
        <input type="radio" id="opcao2" name="g">)")));

    // fill without a value empties the field; with one, replaces it.
    ASSERT_TRUE(lookup("numero_processo", "fill").has_value());
    // "fill" with no value leaves the field empty, even though it started as "antigo".
    EXPECT_EQ(page.evaluate("document.getElementById('nuProcesso').value"), "");
    // With a value, "fill" replaces the field's whole content.
    ASSERT_TRUE(lookup("numero_processo", "fill", 2000, std::string("0001234-08.2023.8.26.0100")).has_value());
    EXPECT_EQ(page.evaluate("document.getElementById('nuProcesso').value"), "0001234-08.2023.8.26.0100");

    ASSERT_TRUE(lookup("visualizar_autos", "click").has_value());
    // The button's onclick sets `data-clicked` to "1", so reading it back proves the click reached
    // the element.
    EXPECT_EQ(page.evaluate("document.getElementById('pbVisualizarAutos').dataset.clicked"), "1");

    // On this page, "v_opcao_zip" is met through `#opcao2`, and "check" selects that radio.
    ASSERT_TRUE(lookup("v_opcao_zip", "check").has_value());
    EXPECT_EQ(page.evaluate("document.getElementById('opcao2').checked"), true);
}

// `_find_element` takes its catalogue from the host's active system. Comparing addresses proves
// that the same catalogue object is returned for each system.
TEST_F(Lookup, WorkerLookupUsesTheActiveSystemsCatalogue) {
    open(fixture("system/page.html", html(R"(<input type="text" id="otp">)")));
    // Under e-SAJ the key is missing, so the call fails with the missing-key error.
    EXPECT_FALSE(portal::_find_element(*host, page, "campo_otp", "get", 1000).has_value());
    EXPECT_TRUE(process_has("error", "Chave de seletor não encontrada: campo_otp"));
    EXPECT_EQ(&portal::_selector_map(*host), &esaj::SELETORES_ESAJ);

    use_eproc();
    EXPECT_EQ(&portal::_selector_map(*host), &eproc::SELETORES_EPROC);
    // After the switch to eproc, the same key exists, and a definition in the eproc catalogue
    // finds the page's `#otp` field.
    EXPECT_TRUE(portal::_find_element(*host, page, "campo_otp", "get", 1000).has_value());
}

// `_get_locator` throws `std::runtime_error` naming the type for a definition type it does not
// know. If it returns instead, ADD_FAILURE records the failure.
TEST_F(Lookup, UnknownDefinitionTypeIsRefused) {
    SelectorDefinition odd;
    odd.type = "shadow";
    odd.selector = "x";
    try {
        portal::_get_locator(page, odd);
        ADD_FAILURE() << "an unknown type must be refused";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Tipo de seletor desconhecido: shadow");
    }
}

}  // namespace
}  // namespace kestrovan::test
