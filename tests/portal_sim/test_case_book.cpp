// The cases file: defaults that make a one-line case usable, the knobs it
// reads, and the refusal of anything mistyped, with a message that says where.
#include <gtest/gtest.h>

#include <set>

#include "portal_sim/case_book.h"

namespace kestrovan::portal_sim {
namespace {

// Checks the case book parsed from a JSON cases file: the shipped book, the defaults that fill out
// a case given as an empty object, the scenario knobs read from it, and the errors raised for bad
// input. Each test builds a CaseBook with shipped_default() or parse(). It then reads cases
// through cases(), through find() by formatted number, or through find_code() by a code that
// Case::code() makes for one instance and one result index. Bad input surfaces as
// std::runtime_error, whose message names the offending path or value.
TEST(CaseBook, ShippedCasesCoverBothPortalsAndTheirCodesResolve) {
    const CaseBook book = CaseBook::shipped_default();
    ASSERT_GE(book.cases().size(), 5u);
    std::set<std::string> portals;
    std::set<std::string> codes;
    for (const Case& c : book.cases()) {
        portals.insert(c.portal);
        for (const auto& [key, in] : c.instances) {
            EXPECT_FALSE(in.documents.empty()) << c.number;
            // Index 0 is the first result; ReadsTheScenarioKnobs shows a code exists for each
            // index below results and none at results itself.
            const std::string code = c.code(key, 0);
            // set::insert reports false in .second for a duplicate, so this fails if two instances
            // share a code, whether in one case or in different cases.
            EXPECT_TRUE(codes.insert(code).second) << "code used twice: " << code;
            const auto ref = book.find_code(code);
            ASSERT_TRUE(ref.has_value());
            // Compares addresses, so find_code must point at the very Case the loop is visiting,
            // not at an equal copy.
            EXPECT_EQ(ref->c, &c);
            EXPECT_EQ(ref->instance, key);
        }
    }
    // Exactly these two portals, so a shipped case naming any other portal also fails.
    EXPECT_EQ(portals, (std::set<std::string>{"esaj", "eproc"}));
}

// The demo lists typed from the README and the scripts must not draw the
// "dígito verificador inválido" warning: every shipped number carries check
// digits that agree (ISO 7064 mod 97-10: NNNNNNN AAAA J TR OOOO DD leaves 1).
TEST(CaseBook, ShippedNumbersHaveValidCheckDigits) {
    const CaseBook book = CaseBook::shipped_default();
    for (const Case& c : book.cases()) {
        std::string digits;
        for (const char ch : c.number) {
            // Hyphens and dots are dropped, e.g. 0001234-08.2023.8.26.0100 gives
            // 00012340820238260100.
            if (ch >= '0' && ch <= '9') digits += ch;
        }
        ASSERT_EQ(digits.size(), 20u) << c.number;
        // Moves the two check digits DD, positions 7 and 8, to the end: 00012340820238260100
        // becomes 0001234 + 20238260100 + 08.
        const std::string rearranged = digits.substr(0, 7) + digits.substr(9) + digits.substr(7, 2);
        int rest = 0;
        // Reduces modulo 97 one digit at a time, so rest stays below 97 and rest * 10 + 9 never
        // exceeds 969, well inside int for a number of any length.
        for (const char ch : rearranged) rest = (rest * 10 + (ch - '0')) % 97;
        EXPECT_EQ(rest, 1) << c.number;
    }
}

TEST(CaseBook, MinimalCaseGetsAFirstInstanceWithDocumentsAndMovements) {
    // The key is unpunctuated, yet find() succeeds with the formatted number, so parse normalizes
    // keys to the NNNNNNN-DD.AAAA.J.TR.OOOO form.
    const CaseBook book = CaseBook::parse(R"({"cases": {"00012340820238260100": {}}})");
    const Case* c = book.find("0001234-08.2023.8.26.0100");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->number, "0001234-08.2023.8.26.0100");
    // No portal given, so the default is esaj, and only a first instance is created.
    EXPECT_EQ(c->portal, "esaj");
    ASSERT_NE(c->instance("1g"), nullptr);
    EXPECT_EQ(c->instance("2g"), nullptr);
    EXPECT_GE(c->instance("1g")->documents.size(), 3u);
    EXPECT_GT(c->instance("1g")->movements.size(), 5u);
    // Defaults: one search result, and definition 1 for any selector.
    EXPECT_EQ(c->scenario.results, 1);
    EXPECT_EQ(c->scenario.selector("visualizar_autos"), 1);
}

TEST(CaseBook, RecordingsHangUnderAHearingMovementAndKeepAServerPath) {
    const CaseBook book = CaseBook::parse(R"({"cases": {"0001234-08.2023.8.26.0100": {
        "recordings": [{"file": "a.wav"}, {"file": "b.mp3", "server_path": "\\\\srv\\x\\b.mp3", "seconds": 4}]}}})");
    const Case& c = book.cases().front();
    ASSERT_EQ(c.recordings.size(), 2u);
    // An unset server_path is built from the year field 2023 and the 20 digits of the case number,
    // with the file name last.
    EXPECT_EQ(c.recordings[0].server_path, "\\\\midias01\\gravacoes\\2023\\00012340820238260100\\a.wav");
    EXPECT_EQ(c.recordings[1].server_path, "\\\\srv\\x\\b.mp3");
    int hearings = 0;
    // Two recordings but one flagged movement: all recordings of the case hang under a single
    // hearing.
    for (const Movement& m : c.instance("1g")->movements) hearings += m.with_recordings ? 1 : 0;
    EXPECT_EQ(hearings, 1);
}

TEST(CaseBook, ReadsTheScenarioKnobs) {
    const CaseBook book = CaseBook::parse(R"({"cases": {"0001234-08.2023.8.26.0100": {"scenario": {
        "results": 4, "captcha": {"kind": "code", "code": "AB12"}, "split_number_form": true,
        "selectors": {"v_btn_continuar": 3, "visualizar_autos": 0},
        "certificate_modal": {"after_download": true, "closes_with": "overlay", "delay_ms": 50},
        "options_dialog": "absent", "preparing_ms": 10, "always_zip": true, "empty_download": true,
        "delays": {"search_ms": 5}, "eproc": {"mark_all": "link", "print_url": "absolute"}}}}})");
    const Scenario& s = book.cases().front().scenario;
    EXPECT_EQ(s.results, 4);
    // Giving captcha as an object turns it on even though shown is not stated.
    EXPECT_TRUE(s.captcha.shown);
    EXPECT_EQ(s.captcha.kind, "code");
    EXPECT_EQ(s.captcha.code, "AB12");
    EXPECT_TRUE(s.split_number_form);
    EXPECT_EQ(s.selector("v_btn_continuar"), 3);
    EXPECT_EQ(s.selector("visualizar_autos"), 0);
    // A selector not listed keeps its default of 1.
    EXPECT_EQ(s.selector("v_btn_salvar"), 1);
    EXPECT_TRUE(s.certificate_modal.after_download);
    // on_case_page stays false when the object does not set it.
    EXPECT_FALSE(s.certificate_modal.on_case_page);
    EXPECT_EQ(s.certificate_modal.closes_with, "overlay");
    EXPECT_EQ(s.options_dialog, "absent");
    EXPECT_EQ(s.preparing_ms, 10);
    EXPECT_TRUE(s.always_zip);
    EXPECT_TRUE(s.empty_download);
    EXPECT_EQ(s.delays.search_ms, 5);
    EXPECT_EQ(s.eproc.mark_all, "link");
    EXPECT_EQ(s.eproc.print_url, "absolute");
    // Codes exist for each listed result.
    EXPECT_TRUE(book.find_code(book.cases().front().code("1g", 3)).has_value());
    // Four results give codes for indices 0 to 3, so index 4 is already out of range.
    EXPECT_FALSE(book.find_code(book.cases().front().code("1g", 4)).has_value());
}

TEST(CaseBook, RefusesMistakesNamingWhere) {
    struct Row {
        const char* json;
        const char* message;
    };
    // Each row pairs bad input with a fragment its error must contain. The fragments show that the
    // message names the path (scenario.captha), the allowed range or values, or the bad case
    // number.
    const Row rows[] = {
        {R"({"cases": {"0001234-08.2023.8.26.0100": {"scenario": {"captha": true}}}})",
         "scenario.captha is not a known setting"},
        {R"({"cases": {"0001234-08.2023.8.26.0100": {"scenario": {"results": "3"}}}})", "results must be a whole number"},
        {R"({"cases": {"0001234-08.2023.8.26.0100": {"scenario": {"results": 0}}}})", "results must be between 1 and 50"},
        {R"({"cases": {"0001234-08.2023.8.26.0100": {"scenario": {"selectors": {"v_btn_continuar": 6}}}}})",
         "selectors.v_btn_continuar must be between 0 and 5"},
        {R"({"cases": {"0001234-08.2023.8.26.0100": {"scenario": {"selectors": {"numero_processo": 2}}}}})",
         "selectors.numero_processo is not a known setting"},
        {R"({"cases": {"0001234-08.2023.8.26.0100": {"scenario": {"options_dialog": "late"}}}})",
         "options_dialog must be one of: absent, inline, shown"},
        {R"({"cases": {"123": {}}})", "'123' is not a unified case number of 20 digits"},
        {R"({"cases": {"0001234-08.2023.8.26.0100": {}, "00012340820238260100": {}}})", "appears twice"},
        {R"({"cases": {"0001234-08.2023.8.26.0100": {"portal": "eproc", "instances": {"2g": {}}}}})",
         "of an eproc case must hold \"1g\""},
        {R"({"cases": {"0001234-08.2023.8.26.0100": {"recordings": [{"file": "../x.wav"}]}}})", "must be a plain file name"},
        {R"({"settings": {"search_form": {"selectors": {"visualizar_autos": 2}}}})",
         "search_form.selectors.visualizar_autos is not a known setting"},
        {R"({"cases": [1, 2]})", "cases must be an object keyed by case number"},
        {"{not json", "not valid JSON"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.json);
        try {
            // The returned book is discarded; only whether parse throws matters.
            CaseBook::parse(r.json);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            // A substring match, so the full message may carry more context around the expected
            // fragment.
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace kestrovan::portal_sim
