// Request handlers of the simulated portal, by service. Each returns true when
// it answered the request.
#pragma once

#include "portal_sim/exchange.h"

namespace kestrovan::portal_sim {

bool serve_assets(Exchange& ex);        // styles, scripts, images, the captcha image
bool serve_landing(Exchange& ex);       // the index on 127.0.0.1
bool serve_esaj_account(Exchange& ex);  // login, logout, portal home
bool serve_esaj_search(Exchange& ex);   // search forms, results, case pages
bool serve_esaj_viewer(Exchange& ex);   // "Pasta Digital" viewer, its downloads, recordings
bool serve_sso(Exchange& ex);           // single-sign-on login used by eproc
bool serve_eproc(Exchange& ex);         // panel, case, document tree, printable PDF

}  // namespace kestrovan::portal_sim

namespace kestrovan::portal_sim {

// Shared by the e-SAJ and eproc handlers.
void serve_recording(Exchange& ex, const Case* c, bool session_ok, const std::string& login_url);
// The portal's error page sent with the headers of the file it stands in for
// (attachment, the file's name), recorded as a download of kind "html_page".
void send_html_in_place_of_file(Exchange& ex, const std::string& case_number, const std::string& file_name);
std::string build_case_pdf_for(const Exchange& ex, const Case& c, const InstanceData& in,
                               const std::vector<std::size_t>& docs);
std::vector<std::size_t> parse_document_list(const std::string& list, std::size_t count);

}  // namespace kestrovan::portal_sim
