// The HTTP session against loopback servers: making it from the browser's
// cookies, closing it, the default headers, and court cookies reaching only
// the hosts of their domains.
#include "tests/integration/test_http_session_fixture.h"

namespace kestrovan {
namespace {

namespace fs = std::filesystem;
using test::HttpSessionTest;
using test::LogLine;

class HttpSessionMaking : public HttpSessionTest {};

// The fixture's browser cookies feed the session, and the single SUCCESS line with its cookie
// count must be the whole log, so the normal path logs no warning or error.
TEST_F(HttpSessionMaking, KeepsTheCourtCookiesOfTheBrowser) {
    auto http = make_downloader();
    EXPECT_TRUE(http->_init_http_session());
    EXPECT_TRUE(http->has_session());
    // TRACKER (other.localhost) is not the court's.
    EXPECT_EQ(log_lines(), std::vector<LogLine>({{"SUCCESS", "[HTTP] Sessao HTTP inicializada com 3 cookies"}}));
}

// Resetting browser_cookies leaves the downloader with no cookie source, so init returns false,
// logs only a warning and creates no session.
TEST_F(HttpSessionMaking, WithoutBrowserContext) {
    browser_cookies.reset();
    auto http = make_downloader();
    EXPECT_FALSE(http->_init_http_session());
    EXPECT_FALSE(http->has_session());
    EXPECT_EQ(log_lines(), std::vector<LogLine>({{"WARNING", "[HTTP] Contexto do browser nao disponivel"}}));
}

// A failed remake must not drop a session that already works: the first init succeeds, the second
// finds no court cookie and returns false, yet has_session stays true.
TEST_F(HttpSessionMaking, WithoutCourtCookiesAnExistingSessionStays) {
    // The handler echoes the request's Cookie header as the body, so the downloaded file shows
    // which cookies the session actually sent.
    court.server.Get("/doc.pdf", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_header_value("Cookie"), "application/pdf");
    });
    auto http = make_downloader();
    ASSERT_TRUE(http->_init_http_session());

    // The only cookie offered now has a domain that the fixture's hosts do not count as the
    // court's, so no court cookie remains to build a session from.
    browser_cookies = std::vector<CookieRecord>{cookie("TRACKER", "s3cr3t-x", "example.com")};
    EXPECT_FALSE(http->_init_http_session());
    EXPECT_TRUE(logged("WARNING", "[HTTP] Nenhum cookie e-SAJ encontrado"));
    EXPECT_TRUE(http->has_session());

    // The session still carries the cookies it was made with.
    ASSERT_TRUE(http->_download_via_http(esaj_url("/doc.pdf"), tmp / "doc.pdf"));
    // The host-only JSESSIONID from the first init still reaches the server, which proves the old
    // session object was kept rather than emptied.
    EXPECT_NE(test::read_file(tmp / "doc.pdf").find("JSESSIONID=s3cr3t-host-only"), std::string::npos);
}

// With cookie_error set, reading the browser cookies fails, and that text must appear verbatim
// after the error prefix as the only log line.
TEST_F(HttpSessionMaking, BrowserErrorWhileReadingCookies) {
    cookie_error = "Target closed";
    auto http = make_downloader();
    EXPECT_FALSE(http->_init_http_session());
    EXPECT_EQ(log_lines(), std::vector<LogLine>({{"ERROR", "[HTTP] Erro ao inicializar sessao: Target closed"}}));
}

// The brackets around the echoed header let an exact comparison prove that only the new cookie is
// sent, with the old ones replaced and not merged.
TEST_F(HttpSessionMaking, RemakingReplacesTheCookies) {
    court.server.Get("/doc.pdf", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("[" + req.get_header_value("Cookie") + "]", "application/pdf");
    });
    auto http = make_downloader();
    ASSERT_TRUE(http->_init_http_session());
    browser_cookies = std::vector<CookieRecord>{cookie("JSESSIONID", "s3cr3t-new", "esaj.tjsp.localhost")};
    ASSERT_TRUE(http->_init_http_session());
    EXPECT_TRUE(logged("SUCCESS", "[HTTP] Sessao HTTP inicializada com 1 cookies"));

    ASSERT_TRUE(http->_download_via_http(esaj_url("/doc.pdf"), tmp / "doc.pdf"));
    EXPECT_EQ(test::read_file(tmp / "doc.pdf"), "[JSESSIONID=s3cr3t-new]");
}

// Closing before any init is silent and logs nothing; closing after init clears has_session and
// logs once at DEBUG.
TEST_F(HttpSessionMaking, ClosingForgetsTheSession) {
    auto http = make_downloader();
    http->_close_http_session();
    EXPECT_TRUE(log_lines().empty());

    ASSERT_TRUE(http->_init_http_session());
    http->_close_http_session();
    EXPECT_FALSE(http->has_session());
    EXPECT_TRUE(logged("DEBUG", "[HTTP] Sessao HTTP fechada"));
}

// ----- Request headers --------------------------------------------------------

class HttpHeaders : public HttpSessionTest {
protected:
    // Each header test starts from a ready session and a /doc.pdf route that returns fixed PDF
    // content.
    void SetUp() override {
        court.server.Get("/doc.pdf", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("%PDF-1.4 body", "application/pdf");
        });
        http = make_downloader();
        ASSERT_TRUE(http->_init_http_session());
    }
    // Owned downloader, created in SetUp after the route is registered.
    std::unique_ptr<HttpDownloader> http;
};

// One request passes a referer and one does not; both must carry the same four fixed headers, and
// Referer must appear only on the first.
TEST_F(HttpHeaders, DefaultHeadersOnEveryRequest) {
    ASSERT_TRUE(http->_download_via_http(esaj_url("/doc.pdf"), tmp / "a.pdf", esaj_url("/pasta")));
    ASSERT_TRUE(http->_download_via_http(esaj_url("/doc.pdf"), tmp / "b.pdf"));

    // The index checks below rely on the recorded requests being in download order, so seen[0] is
    // the request that passed a referer.
    const auto seen = court.requests_for("/doc.pdf");
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& request : seen) {
        EXPECT_EQ(request.header("User-Agent"),
                  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                  "Chrome/120.0.0.0 Safari/537.36");
        EXPECT_EQ(request.header("Accept"),
                  "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8");
        EXPECT_EQ(request.header("Accept-Language"), "pt-BR,pt;q=0.9,en-US;q=0.8,en;q=0.7");
        EXPECT_EQ(request.header("Connection"), "keep-alive");
    }
    EXPECT_EQ(seen[0].header("Referer"), esaj_url("/pasta"));
    EXPECT_FALSE(seen[1].has("Referer"));
}

// A referer containing CR LF is dropped whole rather than split, so neither Referer nor the
// injected header reaches the server, while the download itself still succeeds.
TEST_F(HttpHeaders, RefererWithLineBreaksIsLeftOut) {
    ASSERT_TRUE(http->_download_via_http(esaj_url("/doc.pdf"), tmp / "a.pdf", "http://x/\r\nX-Injected: 1"));
    const auto seen = court.requests_for("/doc.pdf");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].has("Referer"));
    EXPECT_FALSE(seen[0].has("X-Injected"));
}

// ----- Cookies by domain -------------------------------------------------------

class HttpCookies : public HttpSessionTest {
protected:
    // Both servers answer /doc.pdf with the same body, and the court's /leave redirects to the
    // other server, which lets a test follow a cross-host redirect.
    void SetUp() override {
        const auto echo = [](const httplib::Request&, httplib::Response& res) {
            res.set_content("%PDF-1.4 body", "application/pdf");
        };
        court.server.Get("/doc.pdf", echo);
        other.server.Get("/doc.pdf", echo);
        // Captures this so other_url is built when the request arrives.
        court.server.Get("/leave", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(other_url("/doc.pdf"));
        });
        http = make_downloader();
        ASSERT_TRUE(http->_init_http_session());
    }
    // The Cookie header of the only request that reached `server` for `path`.
    static std::string cookie_seen(const test::LoopbackServer& server, const std::string& host,
                                   const std::string& path) {
        std::vector<test::LoopbackServer::Seen> matching;
        for (const auto& s : server.requests_for(path)) {
            // The recorded host includes the port, so a prefix test on host plus ":" separates the
            // names served by one server: "eproc.tjsp.localhost" matches
            // "eproc.tjsp.localhost:PORT" but never "esaj.tjsp.localhost:PORT".
            if (s.host.rfind(host + ":", 0) == 0) matching.push_back(s);
        }
        EXPECT_EQ(matching.size(), 1u) << host << path;
        return matching.empty() ? std::string("<none>") : matching[0].header("Cookie");
    }
    std::unique_ptr<HttpDownloader> http;
};

// Three downloads go to three host names, two of which are served by the court server, so each
// name's cookies can be told apart.
TEST_F(HttpCookies, EachHostGetsOnlyTheCookiesOfItsDomain) {
    ASSERT_TRUE(http->_download_via_http(esaj_url("/doc.pdf"), tmp / "esaj.pdf"));
    ASSERT_TRUE(http->_download_via_http(eproc_url("/doc.pdf"), tmp / "eproc.pdf"));
    ASSERT_TRUE(http->_download_via_http(other_url("/doc.pdf"), tmp / "other.pdf"));

    const std::string esaj = cookie_seen(court, "esaj.tjsp.localhost", "/doc.pdf");
    EXPECT_NE(esaj.find("JSESSIONID=s3cr3t-host-only"), std::string::npos) << esaj;
    EXPECT_NE(esaj.find("SSO_TOKEN=s3cr3t-domain"), std::string::npos) << esaj;
    // Loopback names are trustworthy like https: the Secure cookie goes along.
    EXPECT_NE(esaj.find("SECURE_ONE=s3cr3t-secure"), std::string::npos) << esaj;
    EXPECT_EQ(esaj.find("TRACKER"), std::string::npos) << esaj;

    // The domain cookie reaches the sibling host; the host-only ones do not.
    EXPECT_EQ(cookie_seen(court, "eproc.tjsp.localhost", "/doc.pdf"), "SSO_TOKEN=s3cr3t-domain");

    // The unrelated host sees no cookie at all, not even its own browser
    // cookie: only the court's cookies are kept.
    EXPECT_EQ(cookie_seen(other, "other.localhost", "/doc.pdf"), "");
    expect_no_cookie_value_logged();
}

// The redirect to other.localhost is followed, since the file gets the body, but only the first
// hop on the court host carries JSESSIONID, and the other host's request has an empty Cookie
// header.
TEST_F(HttpCookies, RedirectToAnotherHostCarriesNoCourtCookie) {
    ASSERT_TRUE(http->_download_via_http(esaj_url("/leave"), tmp / "moved.pdf"));
    EXPECT_NE(cookie_seen(court, "esaj.tjsp.localhost", "/leave").find("JSESSIONID="), std::string::npos);
    EXPECT_EQ(cookie_seen(other, "other.localhost", "/doc.pdf"), "");
    EXPECT_EQ(test::read_file(tmp / "moved.pdf"), "%PDF-1.4 body");
    expect_no_cookie_value_logged();
}

TEST_F(HttpCookies, SecureCookieIsKeptForHttpsOnlyOnRealHosts) {
    // A court host that is not a loopback name: the Secure flag holds, so the
    // cookie would travel over HTTPS only. Served here over plain HTTP.
    browser_cookies = std::vector<CookieRecord>{cookie("PLAIN", "s3cr3t-plain", ".tjsp.jus.br"),
                                                cookie("SAFE", "s3cr3t-safe", ".tjsp.jus.br", true)};
    HttpSessionSettings s = settings();
    s.resolve.push_back("esaj.tjsp.jus.br:" + std::to_string(court.port) + ":127.0.0.1");
    // Built directly instead of with make_downloader so the changed settings apply; the lambda
    // reads browser_cookies when it is called, so it picks up the two cookies assigned above.
    HttpDownloader real(nullptr, [this] { return browser_cookies; }, stop, s, hosts);
    ASSERT_TRUE(real._init_http_session());
    ASSERT_TRUE(real._download_via_http("http://esaj.tjsp.jus.br:" + std::to_string(court.port) + "/doc.pdf",
                                        tmp / "real.pdf"));
    EXPECT_EQ(cookie_seen(court, "esaj.tjsp.jus.br", "/doc.pdf"), "PLAIN=s3cr3t-plain");
}

}  // namespace
}  // namespace kestrovan
