// The local cookie rules of SET_COOKIES, the validator chosen once, the
// rejection lines (never a cookie value), and the login-state texts.
#include <gtest/gtest.h>

#include "backend/automation/cookies.h"
#include "backend/automation/login_state.h"

namespace kestrovan {
namespace {

using nlohmann::ordered_json;

// Builds the court host set used by every test below. The SSO host matters only to the eproc token
// list, which ends with it.
CourtHosts hosts() {
    CourtHosts h;
    h.court_domain = "tjsp.jus.br";
    h.esaj_host = "esaj.tjsp.jus.br";
    h.eproc_host = "eproc1g.tjsp.jus.br";
    h.sso_host = "sso.tjsp.jus.br";
    return h;
}

TEST(CookieRules, LocalRulesTable) {
    struct Row {
        std::string name;
        std::string value;
        std::string domain;
        bool accepted;
    };
    // This value is exactly at the length limit and is accepted. One more byte (8193) is rejected.
    const std::string v8192(8192, 'v');
    // Domains are trimmed, lowercased and stripped of leading dots, then matched only on a dot
    // boundary. So ".TJSP.JUS.BR" and "..Sub.Esaj.TJSP.jus.br" pass, while "eviltjsp.jus.br" and
    // "tjsp.jus.br.evil.com" fail. Names are trimmed before the 128-character limit, so 128 'n'
    // with spaces around still passes. Values are not trimmed, and an empty value or one holding
    // CR, LF or NUL fails.
    const std::vector<Row> rows = {
        {"JSESSIONID", "abc", "esaj.tjsp.jus.br", true},
        {"JSESSIONID", "abc", ".TJSP.JUS.BR", true},
        {"x", "abc", "  ..Sub.Esaj.TJSP.jus.br ", true},
        {"PHPSESSID", "abc", "eproc1g.tjsp.jus.br", true},
        {"a", "abc", "tjsp.jus.br.evil.com", false},
        {"a", "abc", "eviltjsp.jus.br", false},
        {"a", "abc", "exemplo.com", false},
        {"a", "abc", "", false},
        {"a", "abc", " ... ", false},
        {"", "abc", "tjsp.jus.br", false},
        {"   ", "abc", "tjsp.jus.br", false},
        {std::string(128, 'n'), "abc", "tjsp.jus.br", true},
        {" " + std::string(128, 'n') + " ", "abc", "tjsp.jus.br", true},
        {std::string(129, 'n'), "abc", "tjsp.jus.br", false},
        {"a", v8192, "tjsp.jus.br", true},
        {"a", v8192 + "v", "tjsp.jus.br", false},
        {"a", "", "tjsp.jus.br", false},
        {"a", " ", "tjsp.jus.br", true},  // the value is not trimmed
        {"a", "ab\ncd", "tjsp.jus.br", false},
        {"a", "ab\rcd", "tjsp.jus.br", false},
        {"a", std::string("ab\0cd", 5), "tjsp.jus.br", false},
    };
    for (const auto& r : rows) {
        // The failure message cuts the name to 20 characters and shows only the value's size,
        // never its content.
        EXPECT_EQ(_validate_session_cookie_local(r.name, r.value, r.domain, hosts()), r.accepted)
            << "'" << r.name.substr(0, 20) << "' '" << r.domain << "' value size " << r.value.size();
    }
    // Only the court domain and the e-SAJ host are listed. The eproc host is still accepted in the
    // table above because it ends in ".tjsp.jus.br".
    EXPECT_EQ(_ALLOWED_SESSION_COOKIE_DOMAINS(hosts()), (std::vector<std::string>{"tjsp.jus.br", "esaj.tjsp.jus.br"}));
}

TEST(CookieRules, RecordsAreCheckedWithWarningsThatNeverShowTheValue) {
    std::vector<std::pair<std::string, std::string>> lines;
    const LogFn log = [&](std::string_view level, std::string_view message) {
        lines.emplace_back(std::string(level), std::string(message));
    };
    // A well-formed record on an allowed domain passes and logs nothing, so the first logged line
    // belongs to the second call.
    EXPECT_TRUE(_validate_session_cookie(ordered_json{{"name", "JSESSIONID"}, {"value", "segredo-1"},
                                                      {"domain", ".tjsp.jus.br"}, {"path", "/"}},
                                         log, hosts()));
    EXPECT_FALSE(_validate_session_cookie(ordered_json{{"name", "rastreio"}, {"value", "segredo-2"},
                                                       {"domain", "anuncios.com"}},
                                          log, hosts()));
    // A record without name or domain is logged as a rejection with both shown as empty, so
    // missing fields count as empty strings.
    EXPECT_FALSE(_validate_session_cookie(ordered_json{{"value", "segredo-3"}}, log, hosts()));
    // A name of the wrong type and a record that is not an object give ERROR lines, not
    // rejections. Those lines start with the fixed prefix checked below.
    EXPECT_FALSE(_validate_session_cookie(ordered_json{{"name", 5}, {"value", "segredo-4"}}, log, hosts()));
    EXPECT_FALSE(_validate_session_cookie(ordered_json("texto"), log, hosts()));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], (std::pair<std::string, std::string>{"WARNING", "Cookie rejeitado: 'rastreio' do dominio 'anuncios.com'"}));
    EXPECT_EQ(lines[1], (std::pair<std::string, std::string>{"WARNING", "Cookie rejeitado: '' do dominio ''"}));
    EXPECT_EQ(lines[2].first, "ERROR");
    EXPECT_EQ(lines[2].second.rfind("Erro ao validar cookie: ", 0), 0u);
    EXPECT_EQ(lines[3].first, "ERROR");
    // Every logged line, warning or error, is searched for the "segredo" marker planted in each
    // value.
    for (const auto& [level, message] : lines) EXPECT_EQ(message.find("segredo"), std::string::npos) << message;
}

TEST(CookieRules, ValidatorIsChosenOnceForTheProcess) {
    // No shared component in this program: the local rules, and a component
    // offered after the choice does not change it.
    EXPECT_FALSE(_resolve_session_cookie_validator().has_value());
    // This validator would accept anything. The call below still rejects exemplo.com, so the local
    // rules stay in force.
    provide_shared_cookie_validator([](const std::string&, const std::string&, const std::string&) { return true; });
    // Resolution returns nothing both before and after the offer, so the choice made first is kept
    // for the process.
    EXPECT_FALSE(_resolve_session_cookie_validator().has_value());
    // An empty LogFn is passed, so the validator must work with no logger attached.
    EXPECT_FALSE(_validate_session_cookie(ordered_json{{"name", "a"}, {"value", "b"}, {"domain", "exemplo.com"}}, {},
                                          hosts()));
}

// The markers are four fixed page texts followed by the SSO host taken from the court hosts.
TEST(LoginStateText, EprocAuthenticationTokens) {
    EXPECT_EQ(eproc_auth_tokens(hosts()), (std::vector<std::string>{"usuario_externo_logar", "usuario_externo_login",
                                                                     "acao=login", "acao=sso/login",
                                                                     "sso.tjsp.jus.br"}));
}

}  // namespace
}  // namespace kestrovan
