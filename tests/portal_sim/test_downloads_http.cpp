// Downloads over HTTP: the case file as PDF or ZIP and the recordings, with
// their headers and bytes; the redirect to the login page without a session;
// the scenario knobs that change what a download gives; and the record of
// what clients did.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/test_support.h"
#include "tests/portal_sim/file_checks.h"
#include "tests/portal_sim/portal_fixture.h"

namespace kestrovan::portal_sim::test {
namespace {

// Exercises the simulated e-SAJ download endpoints through a plain HTTP client against a
// PortalServer started from CASES. Tests log in with login_esaj() and scrape the case page for the
// cdProcesso value or the recording links. They then request salvarDocumento.do or
// abrirGravacaoAudiencia.do and inspect status, headers and bytes with the PDF and ZIP checks. The
// server's activity record is read back to see which requests carried the session cookie and which
// downloads were served. CASES holds one case with three documents (2, 1 and 1 pages) and two
// recordings, plus five cases that each turn on one download scenario knob.
const char* CASES = R"({
  "cases": {
    "0001234-08.2023.8.26.0100": {
      "instances": { "1g": { "documents": [
        { "title": "Petição Inicial", "pages": 2 }, { "title": "Procuração", "pages": 1, "scanned": true },
        { "title": "Decisão", "pages": 1 } ] } },
      "recordings": [ { "file": "audiência 01.wav", "seconds": 1 }, { "file": "vazia.wav", "empty": true } ]
    },
    "0002222-22.2022.8.26.0100": { "scenario": { "always_zip": true } },
    "0003333-33.2022.8.26.0100": { "scenario": { "single_pdf_refused": true } },
    "0004444-44.2022.8.26.0100": { "scenario": { "empty_download": true } },
    "0005555-55.2022.8.26.0100": { "scenario": { "direct_download_redirects_to_login": true },
                                   "recordings": [ { "file": "r.wav" } ] },
    "0006666-66.2022.8.26.0100": { "scenario": { "pdf_min_bytes": 300000 } }
  }
})";

class Downloads : public PortalTest {
protected:
    // Starts without the logged-in flag, so each test logs in explicitly where it needs a session.
    void SetUp() override { start(CASES); }

    // The address the viewer's "Salvar documento" fetches, for a case.
    std::string save_url(const std::string& number, const std::string& format, const std::string& docs = "") {
        // Fetches the case page, which answers without a session, to learn the internal
        // cdProcesso; if the regex finds nothing, the failure is recorded and m[1] is empty.
        const std::string page = case_page(number).body;
        std::smatch m;
        EXPECT_TRUE(std::regex_search(page, m, std::regex("cdProcesso=([0-9A-Z]+)")));
        // docs is a comma-separated list of document indices such as 0,1,2; the empty default
        // leaves the choice to the server.
        return esaj("/pastadigital/pg/salvarDocumento.do?cdProcesso=" + m[1].str() + "&formato=" + format +
                    "&documentos=" + docs);
    }

    std::string recording_url(const std::string& number, int index) {
        // Finds the index-th recording link by searching again in what follows each match, so
        // index 1 is the second link in page order.
        const std::string page = case_page(number).body;
        std::string rest = page;
        std::smatch m;
        const std::regex link("href=\"(/cpopg/abrirGravacaoAudiencia.do[^\"]+)\"");
        for (int i = 0; std::regex_search(rest, m, link); ++i) {
            // Links come HTML-escaped; &amp; is unescaped so the query string reaches the server
            // intact.
            if (i == index) return esaj(std::regex_replace(m[1].str(), std::regex("&amp;"), "&"));
            rest = m.suffix();
        }
        // Asking for a link past the last one fails the test and returns an empty URL.
        ADD_FAILURE() << "no recording link " << index;
        return {};
    }
};

TEST_F(Downloads, CaseFileAsOnePdfWithItsHeaders) {
    login_esaj();
    const auto a = client_->get(save_url("0001234-08.2023.8.26.0100", "pdf", "0,1,2"));
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.header("content-type"), "application/pdf");
    const std::string disposition = a.header("content-disposition");
    // rfind at position 0 tests for a prefix. The plain filename spells 1o, while filename* below
    // carries the real 1º, percent-encoded as UTF-8 %C2%BA.
    EXPECT_EQ(disposition.rfind("attachment; filename=\"Autos 0001234-08.2023.8.26.0100 - 1o Grau.pdf\"", 0), 0u)
        << disposition;
    EXPECT_NE(disposition.find("filename*=UTF-8''Autos%200001234-08.2023.8.26.0100%20-%201%C2%BA%20Grau.pdf"),
              std::string::npos) << disposition;
    std::string why;
    EXPECT_TRUE(pdf_is_well_formed(a.body, &why)) << why;
    EXPECT_TRUE(pdf_xref_matches(a.body));
    // Four pages, because the three documents have 2, 1 and 1 pages.
    EXPECT_EQ(pdf_page_count(a.body), 4);
    // The length header must match the bytes actually sent.
    EXPECT_EQ(a.header("content-length"), std::to_string(a.body.size()));
}

TEST_F(Downloads, SelectedDocumentsOnly) {
    login_esaj();
    const auto a = client_->get(save_url("0001234-08.2023.8.26.0100", "pdf", "2"));
    // Only document index 2, Decisão, is sent, yet it keeps its numbering in the full file: 2 + 1
    // pages come before it, which makes it fls. 4.
    EXPECT_EQ(pdf_page_count(a.body), 1);
    EXPECT_NE(pdf_inflated_text(a.body).find("(fls. 4) Tj"), std::string::npos);
}

TEST_F(Downloads, CaseFileAsZipWithOnePdfPerDocument) {
    login_esaj();
    const auto a = client_->get(save_url("0001234-08.2023.8.26.0100", "zip", "0,1,2"));
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.header("content-type"), "application/zip");
    EXPECT_NE(a.header("content-disposition").find(".zip\""), std::string::npos);
    const auto entries = read_zip(a.body);
    ASSERT_EQ(entries.size(), 3u);
    // Entries are numbered from 001 in document order, followed by the document title.
    EXPECT_EQ(entries[0].name, "001 - Petição Inicial.pdf");
    for (const auto& e : entries) EXPECT_TRUE(pdf_is_well_formed(e.data)) << e.name;
}

TEST_F(Downloads, ScenarioKnobsChangeWhatTheDownloadGives) {
    login_esaj();
    struct Row {
        const char* number;
        const char* content_type;
        bool empty;
    };
    // always_zip and single_pdf_refused both answer a pdf request with a ZIP, while empty_download
    // keeps the PDF type but sends no bytes.
    for (const Row& r : {Row{"0002222-22.2022.8.26.0100", "application/zip", false},
                         Row{"0003333-33.2022.8.26.0100", "application/zip", false},
                         Row{"0004444-44.2022.8.26.0100", "application/pdf", true}}) {
        SCOPED_TRACE(r.number);
        // No documentos list is sent here.
        const auto a = client_->get(save_url(r.number, "pdf"));
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.header("content-type"), r.content_type);
        EXPECT_EQ(a.body.empty(), r.empty);
        if (!r.empty) {
            EXPECT_FALSE(read_zip(a.body).empty());
        }
    }
    const auto big = client_->get(save_url("0006666-66.2022.8.26.0100", "pdf"));
    // pdf_min_bytes makes the PDF at least that large while keeping it well formed.
    EXPECT_GE(big.body.size(), 300000u);
    EXPECT_TRUE(pdf_is_well_formed(big.body));
}

TEST_F(Downloads, WithoutASessionTheDownloadRedirectsToTheLoginPage) {
    // save_url works without logging in because the case page answers without a session; only the
    // download itself needs one.
    const std::string url = save_url("0001234-08.2023.8.26.0100", "pdf");
    const auto a = client_->get(url);
    EXPECT_EQ(a.status, 302);
    const std::string location = a.header("location");
    EXPECT_EQ(location.rfind(esaj("/sajcas/login?service="), 0), 0u) << location;
    // Followed, the client lands on the login page, not on a file.
    const auto followed = client_->get(url, true);
    EXPECT_NE(followed.effective_url.find("sajcas/login"), std::string::npos);
    EXPECT_EQ(followed.header("content-type"), "text/html; charset=utf-8");
    // A refused request leaves nothing in the downloads record.
    EXPECT_TRUE(server_->activity().downloads().empty());
}

TEST_F(Downloads, RedirectForDirectClientsOnlyWhenTheCaseAsksForIt) {
    login_esaj();
    const std::string url = save_url("0005555-55.2022.8.26.0100", "pdf");
    // Even with a valid session cookie, a client sending no browser headers is sent to login for
    // this case.
    const auto direct = client_->get(url);
    EXPECT_EQ(direct.status, 302);
    EXPECT_NE(direct.header("location").find("/sajcas/login"), std::string::npos);
    // A browser (Sec-Fetch headers) with the same cookie gets the file.
    const auto browser = client_->get(url, false, {"Sec-Fetch-Mode: navigate", "Sec-Fetch-Dest: document"});
    EXPECT_EQ(browser.status, 200);
    EXPECT_TRUE(pdf_is_well_formed(browser.body));
    // The knob covers recordings too: a direct request for this case's recording is also
    // redirected.
    EXPECT_EQ(client_->get(recording_url("0005555-55.2022.8.26.0100", 0)).status, 302);
}

TEST_F(Downloads, RecordingsAreWavFilesNamedByTheirServerPath) {
    login_esaj();
    const auto a = client_->get(recording_url("0001234-08.2023.8.26.0100", 0));
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.header("content-type"), "audio/wav");
    EXPECT_EQ(a.body.substr(0, 4), "RIFF");
    EXPECT_EQ(a.body.substr(8, 4), "WAVE");
    EXPECT_GT(a.body.size(), 1024u);
    const std::string disposition = a.header("content-disposition");
    // The plain filename drops the accent, so audiência becomes audiencia, while filename*
    // percent-encodes ê as %C3%AA and the space as %20.
    EXPECT_NE(disposition.find("filename=\"audiencia 01.wav\""), std::string::npos) << disposition;
    EXPECT_NE(disposition.find("filename*=UTF-8''audi%C3%AAncia%2001.wav"), std::string::npos) << disposition;
    const auto empty = client_->get(recording_url("0001234-08.2023.8.26.0100", 1));
    // A recording marked empty is still served with status 200 and no body.
    EXPECT_EQ(empty.status, 200);
    EXPECT_TRUE(empty.body.empty());
    client_->forget_cookies();
    // Without cookies the same link redirects, so recordings need a session just like the case
    // file.
    const auto refused = client_->get(recording_url("0001234-08.2023.8.26.0100", 0));
    EXPECT_EQ(refused.status, 302);
}

TEST_F(Downloads, ActivityRecordTellsWhetherTheSessionCookieCame) {
    kestrovan::test::TempDir dir;
    server_->stop();
    PortalOptions o;
    o.cases_json = CASES;
    o.record_file = dir / "atividade.jsonl";
    // A server with record_file set also writes the activity log as JSON lines to disk.
    server_ = std::make_unique<PortalServer>(o);
    server_->start();
    // The new server has its own port, so the client is rebuilt for its three host names.
    client_ = std::make_unique<HttpClient>(
        server_->port(), std::vector<std::string>{server_->esaj_host(), server_->eproc_host(), server_->sso_host()});
    const std::string url = save_url("0001234-08.2023.8.26.0100", "pdf", "0");
    client_->get(url);  // no session: redirected
    login_esaj();
    client_->get(url);
    const auto saves = server_->activity().requests_to("/pastadigital/pg/salvarDocumento.do");
    // Only the two calls to the save endpoint match this path, the first without a session and the
    // second with one; the login requests go to other paths.
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_FALSE(saves[0].session_cookie);
    EXPECT_EQ(saves[0].status, 302);
    EXPECT_TRUE(saves[1].session_cookie);
    EXPECT_EQ(saves[1].status, 200);
    EXPECT_EQ(saves[1].client, "http");
    // The recorded host keeps the port, as the e-SAJ host name followed by a colon and the port.
    EXPECT_EQ(saves[1].host, server_->esaj_host() + ":" + std::to_string(server_->port()));
    EXPECT_NE(saves[1].query.find("formato=pdf"), std::string::npos);
    const auto downloads = server_->activity().downloads();
    // The redirected first request does not count as a download.
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].kind, "autos_pdf");
    EXPECT_EQ(downloads[0].case_number, "0001234-08.2023.8.26.0100");
    EXPECT_GT(downloads[0].bytes, 1000u);
    // Cookie names are recorded, their values never.
    const std::string lines = kestrovan::test::read_file(dir / "atividade.jsonl");
    EXPECT_NE(lines.find("\"type\":\"download\""), std::string::npos);
    EXPECT_NE(lines.find("\"JSESSIONID\""), std::string::npos);
    for (const std::string& cookie : client_->cookies()) {
        // The cookie value is taken as the text after the last tab of each cookie line.
        const std::string value = cookie.substr(cookie.rfind('\t') + 1);
        // Values of 8 characters or fewer are skipped, so a short value that happens to occur
        // elsewhere in the log cannot fail the test.
        if (value.size() > 8) {
            EXPECT_EQ(lines.find(value), std::string::npos);
        }
    }
}

TEST_F(Downloads, ExpiredSessionsNoLongerOpenFiles) {
    login_esaj();
    const std::string url = save_url("0001234-08.2023.8.26.0100", "pdf", "0");
    EXPECT_EQ(client_->get(url).status, 200);
    // Sessions are dropped on the server while the client keeps its cookie.
    server_->expire_sessions();
    EXPECT_EQ(client_->get(url).status, 302);
}

// Starts the same cases with the logged-in flag, under which pages hand out a session cookie
// without a login step.
class StartLoggedIn : public PortalTest {
protected:
    void SetUp() override { start(CASES, true); }
};

TEST_F(StartLoggedIn, PagesHandOutASessionButDownloadsStillNeedTheCookie) {
    const std::string page = case_page("0001234-08.2023.8.26.0100").body;
    // The user-name marker shows the page was served as logged in.
    EXPECT_NE(page.find("data-testid=\"user-name\""), std::string::npos);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page, m, std::regex("cdProcesso=([0-9A-Z]+)")));
    const std::string url = esaj("/pastadigital/pg/salvarDocumento.do?cdProcesso=" + m[1].str() + "&formato=pdf");
    EXPECT_EQ(client_->get(url).status, 200);  // the cookie the page set
    client_->forget_cookies();
    // Once the cookie is gone, the logged-in start no longer lets the download through.
    EXPECT_EQ(client_->get(url).status, 302);
    // Logging out keeps the browser logged out.
    client_->get(esaj("/esaj/portal.do"));
    // The portal is visited once before logout, so a session from the logged-in start exists to be
    // ended.
    client_->get(esaj("/sajcas/logout"));
    EXPECT_EQ(client_->get(esaj("/esaj/portal.do")).body.find("data-testid=\"user-name\""), std::string::npos);
}

}  // namespace
}  // namespace kestrovan::portal_sim::test
