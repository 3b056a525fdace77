// Pure tables of the portal-interaction layer: debug screenshot names, the
// split case number, digits of a case number, text helpers, and the fixed
// selector lists and production bounds the routines rely on.
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/automation/captcha.h"
#include "backend/automation/debug_screenshot.h"
#include "backend/automation/element_lookup.h"
#include "backend/automation/element_lookup_support.h"
#include "backend/automation/modals.h"
#include "backend/automation/page_readiness.h"
#include "backend/automation/search_eproc.h"
#include "backend/automation/search_esaj.h"
#include "browser/errors.h"

namespace kestrovan::portal {
namespace {

// Builds a time_t from local wall-clock fields; tm_isdst = -1 lets mktime pick daylight saving
// itself, so the name formatted from it reads back the same fields in any time zone.
std::time_t local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// One table row: the two name parts passed in and the full file name expected back.
struct NameRow {
    std::string prefix;
    std::string stage;
    std::string expected;
};

TEST(DebugScreenshotName, TimestampPrefixAndStageWithUnsafeCharactersReplaced) {
    // The fixed moment 2024-01-31 14:25:02 appears as "20240131_142502" at the start of every
    // expected name.
    const auto when = local_time(2024, 1, 31, 14, 25, 2);
    const std::vector<NameRow> rows = {
        {"FALHA_SELETOR", "numero_processo", "20240131_142502_FALHA_SELETOR_numero_processo.png"},
        {"CAPTCHA", "detectado", "20240131_142502_CAPTCHA_detectado.png"},
        // A case number: dots become hyphens, digits and hyphens stay.
        {"0001234-08.2023.8.26.0100", "ERRO_BUSCA_CPOPG", "20240131_142502_0001234-08-2023-8-26-0100_ERRO_BUSCA_CPOPG.png"},
        {"a/b\\c d", "x:y", "20240131_142502_a-b-c-d_x-y.png"},
        // A non-ASCII character becomes one hyphen.
        {"Mídia", "ção", "20240131_142502_M-dia_--o.png"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(debug_screenshot_name(row.prefix, row.stage, when), row.expected) << row.prefix;
    }
}

TEST(DebugScreenshotName, SanitizeKeepsOnlyLettersDigitsUnderscoreAndHyphen) {
    // Letters, digits, underscore and hyphen pass through unchanged; an empty part stays empty.
    EXPECT_EQ(sanitize_screenshot_part("AZaz09_-"), "AZaz09_-");
    EXPECT_EQ(sanitize_screenshot_part("a.b,c;d"), "a-b-c-d");
    EXPECT_EQ(sanitize_screenshot_part(""), "");
}

TEST(CaseNumberText, DigitsHeadTailAndLength) {
    // Every non-digit is dropped: the 25-character number keeps its 20 digits, and text with no
    // digits gives an empty string.
    EXPECT_EQ(case_number_digits("0001234-08.2023.8.26.0100"), "00012340820238260100");
    EXPECT_EQ(case_number_digits("sem número"), "");
    const std::string full = "0001234-08.2023.8.26.0100";
    // utf8_length counts characters, which for this all-ASCII number equals its 25 bytes.
    EXPECT_EQ(utf8_length(full), 25U);
    // The split-number constants are pinned here: the head is the first 15 characters,
    // "0001234-08.2023", and the tail the last 4, "0100".
    EXPECT_EQ(utf8_head(full, SPLIT_NUMBER_HEAD), "0001234-08.2023");
    EXPECT_EQ(utf8_tail(full, SPLIT_NUMBER_TAIL), "0100");
    // Cuts count characters, not bytes: "aç" is 2 characters but 3 bytes, so a byte cut would
    // split the ç.
    EXPECT_EQ(utf8_head("ação", 2), "aç");
    EXPECT_EQ(utf8_tail("ação", 2), "ão");
    EXPECT_EQ(utf8_length("ação"), 4U);
    // Asking for more characters than the text has returns the whole text.
    EXPECT_EQ(utf8_head("abc", 10), "abc");
}

TEST(CaseNumberText, DebugCutKeepsWholeCharacters) {
    const std::string long_text(60, 'x');
    // DEBUG_TEXT_LIMIT is 50 characters: 60 ASCII x's cut to 50 bytes.
    EXPECT_EQ(utf8_head(long_text, DEBUG_TEXT_LIMIT).size(), 50U);
    std::string accented;
    for (int i = 0; i < 60; ++i) accented += "é";
    // With é taking 2 bytes each, the cut keeps 50 whole characters (100 bytes) and never ends
    // inside one.
    EXPECT_EQ(utf8_length(utf8_head(accented, DEBUG_TEXT_LIMIT)), 50U);
}

TEST(TextHelpers, TrimAndLower) {
    EXPECT_EQ(trim_text("  Não existem informações \n"), "Não existem informações");
    // The bytes C2 A0 are the UTF-8 no-break space; trimming removes it as well as ASCII
    // whitespace.
    EXPECT_EQ(trim_text("\xC2\xA0x\xC2\xA0"), "x");
    EXPECT_EQ(trim_text(" \t "), "");
    EXPECT_EQ(lower_ascii("HTTP://Eproc1G.X/Controlador?ACAO=Painel"), "http://eproc1g.x/controlador?acao=painel");
}

TEST(TimeoutErrors, RecognisedByTypeOrByTheLayersWords) {
    // The browser layer's TimeoutError counts by its type alone.
    EXPECT_TRUE(is_timeout_error(browser::TimeoutError("Timeout 500ms exceeded.")));
    // A plain runtime_error counts when its message has the "Timeout <n>ms exceeded." wording,
    // while the bare word "Timeout" does not.
    EXPECT_TRUE(is_timeout_error(std::runtime_error("locator.click: Timeout 30000ms exceeded.")));
    EXPECT_FALSE(is_timeout_error(browser::BrowserError("Target closed")));
    EXPECT_FALSE(is_timeout_error(std::runtime_error("Timeout")));
}

TEST(FixedSelectors, CertificateModalListsInOrder) {
    // The second candidate is the shared DIALOG_CONTAINER selector; the sizes pin both lists at 12
    // and 13 entries.
    ASSERT_EQ(CERTIFICATE_MODAL_CANDIDATES.size(), 12U);
    EXPECT_EQ(CERTIFICATE_MODAL_CANDIDATES.front(), "body > div:nth-child(9) #webSignerNaoInstalado");
    EXPECT_EQ(CERTIFICATE_MODAL_CANDIDATES[1], DIALOG_CONTAINER);
    EXPECT_EQ(CERTIFICATE_MODAL_CANDIDATES.back(), "div.ui-dialog:has-text('certificado')");
    ASSERT_EQ(CERTIFICATE_MODAL_CLOSE_BUTTONS.size(), 13U);
    EXPECT_EQ(CERTIFICATE_MODAL_CLOSE_BUTTONS.front(),
              "#webSignerNaoInstalado > div > button.fecharModalInstalacao.spwBotao");
    EXPECT_EQ(CERTIFICATE_MODAL_CLOSE_BUTTONS.back(), "button.ui-dialog-titlebar-close");
    // The catalogue's close-button list begins with the same first selectors.
    const auto* catalogue_buttons = esaj::SELETORES_ESAJ.definitions("fechar_modal_certificado");
    ASSERT_NE(catalogue_buttons, nullptr);
    EXPECT_EQ((*catalogue_buttons)[0].selector, CERTIFICATE_MODAL_CLOSE_BUTTONS[0]);
    EXPECT_EQ((*catalogue_buttons)[1].selector, CERTIFICATE_MODAL_CLOSE_BUTTONS[1]);
    EXPECT_EQ((*catalogue_buttons)[2].selector, CERTIFICATE_MODAL_CLOSE_BUTTONS[2]);
}

TEST(ProductionBounds, AsTheRoutinesUseThem) {
    // Pins every default of the search bounds, so a change to any default has to be made in this
    // test too.
    const SearchBounds search;
    EXPECT_EQ(search.result_wait, 20000);
    EXPECT_EQ(search.fixed_result_wait, 5000);
    EXPECT_EQ(search.selection_header_wait, 15000);
    EXPECT_EQ(search.split_fill_timeout, 5000);
    EXPECT_EQ(search.click_timeout, 10000);
    EXPECT_EQ(search.message_lookup_timeout, 1000);
    EXPECT_EQ(search.header_lookup_timeout, 3000);
    EXPECT_EQ(search.selection_click_timeout, 5000);
    EXPECT_EQ(search.captcha_solve_timeout, 300000);
    EXPECT_EQ(search.loading_timeout, 30000);
    const EprocSearchBounds eproc;
    EXPECT_EQ(eproc.before_click_wait, 1000);
    EXPECT_EQ(eproc.open_button_wait, 5000);
    EXPECT_EQ(eproc.after_open_wait, 2000);
    // The three _MS constants are in milliseconds: 3000 is three seconds and 10000 ten seconds.
    EXPECT_EQ(CAPTCHA_DETECTION_TIMEOUT_MS, 3000);
    EXPECT_EQ(LOOKUP_DEFAULT_TIMEOUT_MS, 10000);
    EXPECT_EQ(NETWORK_IDLE_CAP_MS, 10000);
}

}  // namespace
}  // namespace kestrovan::portal
