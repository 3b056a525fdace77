// Fixture for the portal tests: a simulated portal on a free port with the
// cases given, and an HTTP client that reaches its host names.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "portal_sim/portal_server.h"
#include "tests/portal_sim/http_client.h"

namespace kestrovan::portal_sim::test {

class PortalTest : public ::testing::Test {
protected:
    void start(const std::string& cases_json, bool logged_in = false) {
        PortalOptions o;
        o.cases_json = cases_json;
        o.start_logged_in = logged_in;
        server_ = std::make_unique<PortalServer>(o);
        server_->start();
        client_ = std::make_unique<HttpClient>(
            server_->port(), std::vector<std::string>{server_->esaj_host(), server_->eproc_host(), server_->sso_host()});
    }
    void TearDown() override {
        client_.reset();
        if (server_) server_->stop();
    }

    std::string esaj(const std::string& path) const { return server_->esaj_origin() + path; }
    std::string eproc(const std::string& path) const { return server_->eproc_origin() + path; }
    std::string sso(const std::string& path) const {
        return "http://" + server_->sso_host() + ":" + std::to_string(server_->port()) + path;
    }
    // The page a search leads to (following the redirect to the case page).
    HttpAnswer case_page(const std::string& number, const std::string& prefix = "/cpopg") {
        const auto found = client_->get(esaj(prefix + "/search.do?numeroDigitoAnoUnificado=" + number));
        EXPECT_EQ(found.status, 302) << number;
        return client_->get(found.header("location"));
    }

    // Logs in on e-SAJ with a user name and password.
    void login_esaj() {
        const auto a = client_->post(esaj("/sajcas/login"), "username=12345678909&password=segredo&service=");
        ASSERT_EQ(a.status, 302);
    }
    // Logs in on eproc through the single-sign-on service; returns the panel's answer.
    HttpAnswer login_eproc() {
        const auto first = client_->get(eproc("/eproc/"), true);
        EXPECT_NE(first.effective_url.find(server_->sso_host()), std::string::npos);
        return client_->post(sso("/auth/realms/tjsp/protocol/openid-connect/login"),
                             "username=12345678909&password=segredo", true);
    }

    std::unique_ptr<PortalServer> server_;
    std::unique_ptr<HttpClient> client_;
};

}  // namespace kestrovan::portal_sim::test
