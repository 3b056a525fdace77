// Downloads through the HTTP session against loopback servers: a normal file,
// the login redirect, bad statuses, empty bodies, stops and time-outs. A
// failed download never leaves a file (nor its .part) under the target name.
#include <condition_variable>
#include <regex>

#include "tests/integration/test_http_session_fixture.h"

namespace kestrovan {
namespace {

namespace fs = std::filesystem;
using test::HttpSessionTest;
using test::LogLine;

// Deterministic body bytes.
std::string body_of(std::size_t size) {
    // Each byte comes from its index, so every run and both sides of a test get the same bytes.
    // For example, i = 7 gives (917 + 1) & 0xff = 150.
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return s;
}

class HttpDownload : public HttpSessionTest {
protected:
    void SetUp() override {
        // SetUp runs after the base fixture's constructor, so tmp already exists. Each test gets
        // its own folder, so entries(folder) sees only this test's files.
        folder = tmp / "autos";
        fs::create_directories(folder);
        target = folder / "0001234-56.2024.8.26.0100_CPOPG.pdf";
        http = make_downloader();
        // ASSERT stops the test if the session cannot be made, because every test here starts from
        // an initialized downloader.
        ASSERT_TRUE(http->_init_http_session());
        // This drops the initialization lines, so each later log_lines() comparison sees only the
        // download's own lines.
        logs.clear();
    }
    fs::path folder;
    fs::path target;
    std::unique_ptr<HttpDownloader> http;
};

TEST_F(HttpDownload, SavesTheBodyUnderTheGivenName) {
    // 300000 bytes is the size the log regex below expects to see printed as 0.3MB.
    const std::string body = body_of(300000);
    court.server.Get("/pastadigital/getPDF.do", [&](const httplib::Request&, httplib::Response& res) {
        // The server proposes a different file name. The checks below expect the caller's target
        // name to win and no second file to appear.
        res.set_header("Content-Disposition", "attachment; filename=\"documento_do_portal.pdf\"");
        res.set_content(body, "application/pdf");
    });

    EXPECT_TRUE(http->_download_via_http(esaj_url("/pastadigital/getPDF.do"), target, esaj_url("/pastadigital")));

    EXPECT_EQ(test::read_file(target), body);
    // There is exactly one entry: the body went under the target name and no part file stayed
    // beside it.
    EXPECT_EQ(entries(folder), std::vector<std::string>{target.filename().string()});
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "SUCCESS");
    // regex_match must cover the whole message. The time and the rate each need digits, a dot and
    // one decimal digit, and nothing may follow the closing parenthesis.
    EXPECT_TRUE(std::regex_match(lines[0].message,
                                 std::regex(R"(\[HTTP\] Download: 0001234-56\.2024\.8\.26\.0100_CPOPG\.pdf )"
                                            R"(\(0\.3MB em \d+\.\ds, \d+\.\dMB/s\))")))
        << lines[0].message;
}

TEST_F(HttpDownload, LargeStreamedBodyArrivesWhole) {
    // 5 MiB plus 123 bytes is 5243003, which is not a multiple of the 1 MiB block, so the last
    // chunk is partial.
    const std::size_t size = 5 * 1024 * 1024 + 123;
    const std::string block = body_of(1 << 20);
    court.server.Get("/midia.mp4", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(size, "video/mp4", [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // The provider may be asked for any offset. Taking the offset modulo the block size
            // and never writing past the block's end makes body byte i equal block[i %
            // block.size()]. httplib asks again for whatever part of length was not written.
            const std::size_t at = offset % block.size();
            sink.write(block.data() + at, std::min(length, block.size() - at));
            return true;
        });
    });
    EXPECT_TRUE(http->_download_via_http(esaj_url("/midia.mp4"), target));
    const std::string got = test::read_file(target);
    ASSERT_EQ(got.size(), size);
    // This samples every 777th byte instead of all 5 MB. ASSERT stops at the first mismatch and
    // prints its index.
    for (std::size_t i = 0; i < size; i += 777) ASSERT_EQ(got[i], block[i % block.size()]) << i;
    EXPECT_EQ(entries(folder).size(), 1u);
}

// This is one login-redirect scenario. The name becomes the test-name suffix through the
// instantiation's generator, and PrintTo shows it in failure messages.
struct LoginCase {
    const char* name;
    const char* redirect;  // where /doc.pdf sends the client ("" = no redirect, the URL itself)
    const char* url_path;
    friend void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }
};

class LoginRedirect : public HttpDownload, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginRedirect, IsAnExpiredSessionAndWritesNothing) {
    const auto& c = GetParam();
    court.server.Get("/doc.pdf", [&](const httplib::Request&, httplib::Response& res) {
        // The url_itself case requests /abrirLOGIN.do, so this route only matters for the cases
        // whose url_path is /doc.pdf.
        res.set_redirect(esaj_url(c.redirect));
    });
    const auto page = [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><form id='login'></form></html>", "text/html");
    };
    // One HTML page answers every login address, so a followed redirect ends in a 200 HTML answer.
    // That answer must still be refused, not saved.
    court.server.Get("/sajcas/login", page);
    court.server.Get("/portal/Login.do", page);
    court.server.Get("/abrirLOGIN.do", page);

    // In the url_itself case the requested address is itself a login address.
    EXPECT_FALSE(http->_download_via_http(esaj_url(c.url_path), target));
    // Exactly one warning line, and nothing else, is logged in every case.
    EXPECT_EQ(log_lines(), std::vector<LogLine>({{"WARNING", "[HTTP] Sessao expirada, redirecionado para login"}}));
    EXPECT_TRUE(entries(folder).empty());
}

// The generator names each instance after its case, e.g.
// Http/LoginRedirect.IsAnExpiredSessionAndWritesNothing/sajcas.
INSTANTIATE_TEST_SUITE_P(
    Http, LoginRedirect,
    ::testing::Values(LoginCase{"sajcas", "/sajcas/login?service=x", "/doc.pdf"},
                      LoginCase{"login_any_case", "/portal/Login.do", "/doc.pdf"},
                      LoginCase{"url_itself", "", "/abrirLOGIN.do"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(HttpDownload, AnAddressOfTheLoginPageIsNotEvenRequested) {
    // No route is registered for this path. The empty request list shows that the refusal happens
    // before any request reaches the court server.
    EXPECT_FALSE(http->_download_via_http(esaj_url("/sajcas/login?x=1"), target));
    EXPECT_TRUE(court.requests().empty());
}

TEST_F(HttpDownload, StatusOtherThan200) {
    court.server.Get("/fail", [](const httplib::Request& req, httplib::Response& res) {
        // The status comes from the query string, so one route serves every status in the loop.
        res.status = std::stoi(req.get_param_value("status"));
        res.set_content("<html>erro</html>", "text/html");
    });
    // 204 is included because a success status other than 200 is refused too.
    for (const int status : {404, 500, 204}) {
        // The logs are cleared each round, so each status is checked against its own single DEBUG
        // line.
        logs.clear();
        const std::string url = esaj_url("/fail?status=" + std::to_string(status));
        EXPECT_FALSE(http->_download_via_http(url, target));
        EXPECT_EQ(log_lines(),
                  std::vector<LogLine>({{"DEBUG", "[HTTP] Status " + std::to_string(status) + " para " + url}}));
        EXPECT_TRUE(entries(folder).empty());
    }
}

// This describes a 3xx answer whose Location header is empty, whitespace only, or absent.
struct BlankRedirect {
    const char* name;
    int status;
    const char* location;  // nullptr: no Location header at all
    friend void PrintTo(const BlankRedirect& c, std::ostream* os) { *os << c.name; }
};

class RedirectWithoutAddress : public HttpDownload, public ::testing::WithParamInterface<BlankRedirect> {};

// A redirect that names no address is the final answer: its body is never
// written (before, it went to a part file that was never opened, and the
// process crashed), and it is refused like any status other than 200.
TEST_P(RedirectWithoutAddress, IsAStatusRefusalWithNoFile) {
    const auto& c = GetParam();
    court.server.Get("/doc.pdf", [&](const httplib::Request&, httplib::Response& res) {
        res.status = c.status;
        // nullptr leaves the header off altogether, unlike the blank strings.
        if (c.location != nullptr) res.set_header("Location", c.location);
        res.set_content("<html><body>Moved</body></html>", "text/html");
    });
    // Content already under the target name must survive the refusal untouched.
    test::write_file(target, "earlier content");

    const std::string url = esaj_url("/doc.pdf");
    EXPECT_FALSE(http->_download_via_http(url, target));
    EXPECT_EQ(log_lines(),
              std::vector<LogLine>({{"DEBUG", "[HTTP] Status " + std::to_string(c.status) + " para " + url}}));
    // Only the earlier file remains, with no part file left beside it.
    EXPECT_EQ(entries(folder), std::vector<std::string>{target.filename().string()});
    EXPECT_EQ(test::read_file(target), "earlier content");
}

INSTANTIATE_TEST_SUITE_P(Http, RedirectWithoutAddress,
                         ::testing::Values(BlankRedirect{"found_empty", 302, ""},
                                           BlankRedirect{"moved_blank", 301, "   "},
                                           BlankRedirect{"see_other_tab", 303, "\t"},
                                           BlankRedirect{"temporary_none", 307, nullptr}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// This is one body-content scenario. expected is the kind of file the caller asks for, and problem
// is the exact reason text in the refusal warning.
struct ContentCase {
    const char* name;
    std::string body;
    content_check::Expected expected;
    const char* problem;  // nullptr: accepted
    friend void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }
};

class DirectContent : public HttpDownload, public ::testing::WithParamInterface<ContentCase> {};

// A 200 answer on the file's own address (not a login address) whose body is
// not what was asked for is refused with a line that says what came back;
// the file that stood under the target name before stays.
TEST_P(DirectContent, IsCheckedBeforeItTakesTheTargetName) {
    const auto& c = GetParam();
    court.server.Get("/arquivo", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"arquivo.pdf\"");
        res.set_content(c.body, "application/octet-stream");
    });
    test::write_file(target, "earlier content");

    // std::nullopt fills the optional third argument, so the expected content kind can be passed
    // as the fourth.
    const bool ok = http->_download_via_http(esaj_url("/arquivo"), target, std::nullopt, c.expected);
    if (c.problem == nullptr) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(test::read_file(target), c.body);
        ASSERT_EQ(log_lines().size(), 1u);
        EXPECT_EQ(log_lines()[0].level, "SUCCESS");
    } else {
        EXPECT_FALSE(ok);
        // The warning gives only the file name, without its folder, followed by the reason.
        EXPECT_EQ(log_lines(), std::vector<LogLine>({{"WARNING", "[HTTP] Download recusado (" +
                                                                     target.filename().string() + "): " + c.problem}}));
        EXPECT_EQ(test::read_file(target), "earlier content");
    }
    // This holds in both branches: whether accepted or refused, the folder ends with just the
    // target name.
    EXPECT_EQ(entries(folder), std::vector<std::string>{target.filename().string()});
}

// This reason text is shared by the three HTML cases, whatever kind of file was expected.
const char* const HTML_PROBLEM = "a resposta foi uma página HTML, não o arquivo; sessão expirada?";
const std::string LOGIN_PAGE = "<!DOCTYPE html><html><head><title>Portal</title></head><body><form></form></body></html>";
const std::string TEXT_PAGE = "Documento temporariamente indisponivel.\n";
// The explicit length of 20 keeps the embedded zero bytes, where a plain C string would stop at
// the first one. 512 zero bytes follow.
const std::string WAV = std::string("RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00", 20) + std::string(512, '\0');

// The two wav cases use the same body, so acceptance depends on the expected kind and not only on
// the bytes. The any_file HTML body has whitespace before its tag and must still be refused.
INSTANTIATE_TEST_SUITE_P(
    Http, DirectContent,
    ::testing::Values(ContentCase{"html_for_a_pdf", LOGIN_PAGE, content_check::Expected::pdf, HTML_PROBLEM},
                      ContentCase{"html_for_a_recording", LOGIN_PAGE, content_check::Expected::recording, HTML_PROBLEM},
                      ContentCase{"html_for_any_file", "\n  <html><body>erro</body></html>",
                                  content_check::Expected::any_file, HTML_PROBLEM},
                      ContentCase{"text_for_a_recording", TEXT_PAGE, content_check::Expected::recording,
                                  "a resposta foi uma página de texto, não o arquivo; sessão expirada?"},
                      ContentCase{"wav_for_a_pdf", WAV, content_check::Expected::pdf, "o arquivo recebido não é um PDF"},
                      ContentCase{"wav_for_a_recording", WAV, content_check::Expected::recording, nullptr},
                      ContentCase{"pdf_for_a_pdf", "%PDF-1.4\n%%EOF\n", content_check::Expected::pdf, nullptr}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(HttpDownload, EmptyBodyIsNotADownload) {
    court.server.Get("/empty.pdf", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("", "application/pdf");
    });
    EXPECT_FALSE(http->_download_via_http(esaj_url("/empty.pdf"), target));
    // Unlike the refusal warnings, this line carries the full target path, not just the file name.
    EXPECT_EQ(log_lines(), std::vector<LogLine>({{"ERROR", "[HTTP] Arquivo vazio ou nao salvo: " + target.string()}}));
    // The empty body leaves no zero-length file under the target name.
    EXPECT_TRUE(entries(folder).empty());
}

TEST_F(HttpDownload, AFailedDownloadLeavesAnEarlierFileAlone) {
    court.server.Get("/empty.pdf", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("", "application/pdf");
    });
    court.server.Get("/new.pdf", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("new content", "application/pdf");
    });
    // Two failures in a row must each leave this content in place: an empty body, and an unrouted
    // path that the loopback server answers with 404.
    test::write_file(target, "earlier content");
    EXPECT_FALSE(http->_download_via_http(esaj_url("/empty.pdf"), target));
    EXPECT_FALSE(http->_download_via_http(esaj_url("/missing.pdf"), target));
    EXPECT_EQ(test::read_file(target), "earlier content");

    // A later success replaces the earlier file. An entry count of 1 shows that no part files
    // piled up from the failed tries.
    EXPECT_TRUE(http->_download_via_http(esaj_url("/new.pdf"), target));
    EXPECT_EQ(test::read_file(target), "new content");
    EXPECT_EQ(entries(folder).size(), 1u);
}

// A body of 64 MiB; `on_sent` is told how many bytes went out so far.
void serve_big(test::LoopbackServer& server, const std::string& path, std::function<void(std::size_t)> on_sent) {
    // The block is static, so one 256 KiB block is built once and shared by every route and every
    // call. Each call writes from the start of the block.
    static const std::string block = body_of(256 * 1024);
    // on_sent is captured by value, so the handler keeps its own copy after serve_big returns.
    server.server.Get(path, [on_sent](const httplib::Request&, httplib::Response& res) {
        // 64 MiB (67108864 bytes) is far more than the stop tests let through before stopping.
        res.set_content_provider(std::size_t{64} << 20, "video/mp4",
                                 [on_sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     const std::size_t n = std::min(length, block.size());
                                     sink.write(block.data(), n);
                                     // offset + n is the running count of bytes handed out. With
                                     // full 262144-byte writes, the fourth call reports 786432 +
                                     // 262144 = 1048576.
                                     on_sent(offset + n);
                                     return true;
                                 });
    });
}

TEST_F(HttpDownload, StopFlagEndsTheDownloadAndLeavesNothing) {
    // The worker's flag goes up once a megabyte has been sent.
    serve_big(court, "/big.mp4", [this](std::size_t sent) {
        // This runs on the server thread and raises the fixture's atomic stop, the same flag
        // make_downloader gave the downloader, while the transfer is under way.
        if (sent >= (std::size_t{1} << 20)) stop = true;
    });
    EXPECT_FALSE(http->_download_via_http(esaj_url("/big.mp4"), target));
    EXPECT_TRUE(entries(folder).empty());
    // Whatever else is logged, no line may claim success.
    for (const auto& l : log_lines()) EXPECT_NE(l.level, "SUCCESS") << l;
}

TEST_F(HttpDownload, StopCallableEndsTheDownload) {
    serve_big(court, "/big.mp4", [](std::size_t) {});
    std::atomic<int> asked{0};
    // The stop callable returns false on its first five calls and true from the sixth (++asked >
    // 5), so the download gets going before it is told to stop. nullptr is passed where
    // make_downloader passes its log callback.
    HttpDownloader counted(
        nullptr, [this] { return browser_cookies; }, [&asked] { return ++asked > 5; }, settings(), hosts);
    EXPECT_FALSE(counted._download_via_http(esaj_url("/big.mp4"), target));
    // More than five calls shows that the download polled the callable repeatedly and stopped on
    // its answer.
    EXPECT_GT(asked.load(), 5);
    EXPECT_TRUE(entries(folder).empty());
}

TEST_F(HttpDownload, SilentServerIsATimeout) {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    court.server.Get("/stall.pdf", [&](const httplib::Request&, httplib::Response& res) {
        // A 1 MiB body is announced but never sent. After nine bytes, the next call blocks until
        // released or until 30 s pass, then returns false to abort the response.
        res.set_content_provider(std::size_t{1} << 20, "application/pdf",
                                 [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset == 0) {
                                         sink.write("%PDF-1.4 ", 9);
                                         return true;
                                     }
                                     std::unique_lock lock(m);
                                     cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
                                     return false;
                                 });
    });
    // settings() reads read_timeout when a downloader is made, so the 1 s limit needs this fresh
    // downloader. The one from SetUp keeps 60 s.
    read_timeout = std::chrono::milliseconds(1000);
    auto quick = make_downloader();
    ASSERT_TRUE(quick->_init_http_session());
    logs.clear();

    const std::string url = esaj_url("/stall.pdf");
    EXPECT_FALSE(quick->_download_via_http(url, target));
    {
        // This releases the blocked server thread once the download has failed, so the server can
        // stop without waiting out the 30 s.
        std::lock_guard lock(m);
        released = true;
    }
    cv.notify_all();
    // A time-out has its own ERROR message, distinct from the generic download error checked
    // below.
    EXPECT_EQ(log_lines(), std::vector<LogLine>({{"ERROR", "[HTTP] Timeout no download: " + url}}));
    EXPECT_TRUE(entries(folder).empty());
}

TEST_F(HttpDownload, ConnectionFailureIsAnError) {
    // The port is read before stopping. After stop() nothing listens on it, so the connection is
    // refused.
    const int port = other.port;
    other.stop();
    EXPECT_FALSE(http->_download_via_http("http://other.localhost:" + std::to_string(port) + "/x.pdf", target));
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "ERROR");
    // rfind at position 0 only checks that the message starts with the prefix. The error detail
    // after it is left open.
    EXPECT_EQ(lines[0].message.rfind("[HTTP] Erro no download: ", 0), 0u) << lines[0];
    EXPECT_TRUE(entries(folder).empty());
}

TEST_F(HttpDownload, UnwritableTargetIsAnError) {
    court.server.Get("/doc.pdf", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("%PDF-1.4 body", "application/pdf");
    });
    // The parent folder does not exist, so the file cannot be created. Only the logged error is
    // checked.
    EXPECT_FALSE(http->_download_via_http(esaj_url("/doc.pdf"), folder / "missing-folder" / "doc.pdf"));
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "ERROR");
    EXPECT_EQ(lines[0].message.rfind("[HTTP] Erro no download: ", 0), 0u) << lines[0];
}

TEST_F(HttpDownload, OnlyHttpAndHttpsAreFetched) {
    // The local file exists, so the refusal comes from the scheme and not from a missing source.
    test::write_file(tmp / "secret.txt", "local file");
    EXPECT_FALSE(http->_download_via_http("file://" + (tmp / "secret.txt").string(), target));
    EXPECT_TRUE(entries(folder).empty());
}

// This fixture has no SetUp, so downloaders start without an initialized session.
class HttpDownloadWithoutSession : public HttpSessionTest {};

TEST_F(HttpDownloadWithoutSession, MakesTheSessionFirst) {
    court.server.Get("/doc.pdf", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("%PDF-1.4 body", "application/pdf");
    });
    auto http = make_downloader();
    // The first download has to initialize the session itself before fetching.
    EXPECT_TRUE(http->_download_via_http(esaj_url("/doc.pdf"), tmp / "doc.pdf"));
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (LogLine{"DEBUG", "[HTTP] Sessao nao inicializada, tentando inicializar..."}));
    // Three of the four cookies the fixture supplies are counted.
    EXPECT_EQ(lines[1], (LogLine{"SUCCESS", "[HTTP] Sessao HTTP inicializada com 3 cookies"}));
    EXPECT_EQ(lines[2].level, "SUCCESS");
    // No cookie value may appear in any of these lines.
    expect_no_cookie_value_logged();
}

TEST_F(HttpDownloadWithoutSession, NoBrowserMeansNoRequest) {
    // With browser_cookies empty, the cookie callback returns nullopt, which is reported as no
    // browser context.
    browser_cookies.reset();
    auto http = make_downloader();
    EXPECT_FALSE(http->_download_via_http(esaj_url("/doc.pdf"), tmp / "doc.pdf"));
    // No request reaches the court server at all.
    EXPECT_TRUE(court.requests().empty());
    EXPECT_FALSE(fs::exists(tmp / "doc.pdf"));
    EXPECT_TRUE(logged("WARNING", "[HTTP] Contexto do browser nao disponivel"));
}

}  // namespace
}  // namespace kestrovan
