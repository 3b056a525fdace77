// Pure rules of the HTTP session: cookie records, the court-cookie choice,
// domain normalisation, the login-address rule and the .part name.
#include <gtest/gtest.h>

#include "backend/automation/http_session.h"

namespace kestrovan {
namespace {

// from_json reads the browser fields it knows and ignores the rest, such as sameSite and size.
TEST(CookieRecord, FromBrowserRecord) {
    const auto c = CookieRecord::from_json(nlohmann::json::parse(
        R"({"name":"JSESSIONID","value":"v","domain":".esaj.tjsp.jus.br","path":"/esaj","expires":1.7e9,)"
        R"("httpOnly":true,"secure":true,"sameSite":"Lax","size":12})"));
    EXPECT_EQ(c.name, "JSESSIONID");
    EXPECT_EQ(c.value, "v");
    EXPECT_EQ(c.domain, ".esaj.tjsp.jus.br");
    EXPECT_EQ(c.path, "/esaj");
    EXPECT_DOUBLE_EQ(c.expires, 1.7e9);
    EXPECT_TRUE(c.http_only);
    EXPECT_TRUE(c.secure);

    // A field of the wrong type falls back to its default: the numeric value becomes "" and the
    // string "yes" gives secure false. A missing path defaults to "/" and a missing expires to -1.
    const auto sparse = CookieRecord::from_json(nlohmann::json::parse(R"({"name":"a","secure":"yes","value":3})"));
    EXPECT_EQ(sparse.name, "a");
    EXPECT_EQ(sparse.value, "");
    EXPECT_EQ(sparse.path, "/");
    EXPECT_FALSE(sparse.secure);
    EXPECT_DOUBLE_EQ(sparse.expires, -1);

    // The non-object entry 7 is skipped, so two records remain in order, and a JSON object instead
    // of an array gives an empty list.
    const auto list = cookie_records_from_json(nlohmann::json::parse(R"([{"name":"a"},7,{"name":"b"}])"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].name, "b");
    EXPECT_TRUE(cookie_records_from_json(nlohmann::json::object()).empty());
}

TEST(CookieDomain, Normalised) {
    // Surrounding spaces are trimmed, every leading dot is stripped and the result is lowercased,
    // so a domain made only of dots becomes empty.
    EXPECT_EQ(normalize_cookie_domain("  ..ESAJ.TJSP.jus.br "), "esaj.tjsp.jus.br");
    EXPECT_EQ(normalize_cookie_domain("."), "");
    EXPECT_EQ(normalize_cookie_domain(""), "");
}

// Each case holds a cookie domain and whether it should count as the court's; PrintTo makes gtest
// show the domain for a failing case.
struct CourtCookieCase {
    const char* domain;
    bool court;
    friend void PrintTo(const CourtCookieCase& c, std::ostream* os) { *os << '"' << c.domain << '"'; }
};

class CourtCookie : public ::testing::TestWithParam<CourtCookieCase> {};

// The hosts are loopback names, yet the tjsp.jus.br and esaj.example.com cases still count as
// court cookies. The match falls on label boundaries, so faketribunal.localhost is rejected while
// x.processos.localhost is accepted.
TEST_P(CourtCookie, ByDomain) {
    CourtHosts hosts;
    hosts.court_domain = "tribunal.localhost";
    hosts.esaj_host = "portal.tribunal.localhost";
    hosts.eproc_host = "processos.localhost";
    CookieRecord c;
    c.name = "n";
    c.domain = GetParam().domain;
    EXPECT_EQ(_is_court_cookie(c, hosts), GetParam().court) << c.domain;
}

// "" and "..." both normalise to an empty domain, and both are rejected.
INSTANTIATE_TEST_SUITE_P(Http, CourtCookie,
                         ::testing::Values(CourtCookieCase{"esaj.tjsp.jus.br", true},
                                           CourtCookieCase{".tjsp.jus.br", true},
                                           CourtCookieCase{"EPROC1G.TJSP.JUS.BR", true},
                                           CourtCookieCase{"esaj.example.com", true},
                                           CourtCookieCase{".tribunal.localhost", true},
                                           CourtCookieCase{"portal.tribunal.localhost", true},
                                           CourtCookieCase{"processos.localhost", true},
                                           CourtCookieCase{"x.processos.localhost", true},
                                           CourtCookieCase{"faketribunal.localhost", false},
                                           CourtCookieCase{"google.com", false},
                                           CourtCookieCase{"", false},
                                           CourtCookieCase{"...", false}));

// "sajcas" matches only in lower case, while "login" matches in any case anywhere in the address,
// including the query.
TEST(LoginAddress, SajcasAsWrittenOrLoginInAnyCase) {
    EXPECT_TRUE(HttpDownloader::is_login_address("https://esaj.tjsp.jus.br/sajcas/login?service=x"));
    EXPECT_TRUE(HttpDownloader::is_login_address("https://esaj.tjsp.jus.br/sajcas/"));
    EXPECT_TRUE(HttpDownloader::is_login_address("https://x/LOGIN"));
    EXPECT_TRUE(HttpDownloader::is_login_address("https://x/a?next=Login"));
    EXPECT_FALSE(HttpDownloader::is_login_address("https://x/SAJCAS/home"));
    EXPECT_FALSE(HttpDownloader::is_login_address("https://esaj.tjsp.jus.br/pastadigital/getPDF.do"));
}

// ".part" is appended to the full file name, so the temporary file stays in the target's directory
// and keeps the .pdf extension in its name.
TEST(PartFile, BesideTheTarget) {
    EXPECT_EQ(HttpDownloader::part_path("/d/autos.pdf"), std::filesystem::path("/d/autos.pdf.part"));
}

}  // namespace
}  // namespace kestrovan
