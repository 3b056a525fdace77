// The simulated portal's data: the cases it knows (instances, documents,
// movements, recordings) and the scenario knobs that make its pages take each
// branch a client may meet. Read from a JSON file; unknown keys are refused so
// that a mistyped knob is noticed instead of silently ignored.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrovan::portal_sim {

struct Document {
    std::string title;
    int pages = 1;
    bool scanned = false;  // pages are images of paper, without a text layer
    std::string date;      // YYYY-MM-DD
    std::string signer;
};

struct Movement {
    std::string date;  // YYYY-MM-DD
    std::string text;
    bool with_recordings = false;  // the hearing whose recordings are listed under it
};

struct Recording {
    std::string file;         // file name as the portal names it
    std::string label;        // link text
    std::string server_path;  // path on the court's media server (in the link's query)
    double seconds = 2.0;
    bool empty = false;       // the server answers with no bytes
    int hearing = 0;          // listed under the n-th hearing with recordings (from the top); 0: under every one
};

struct Party {
    std::string role;
    std::string name;
    std::vector<std::string> lawyers;
};

struct InstanceData {
    std::string key;  // "1g" or "2g"
    std::string case_class;
    std::string subject;
    std::string court;
    std::string division;
    std::string judge;
    std::string area;
    std::string value;
    std::string distribution_date;
    std::vector<Party> parties;
    std::vector<Document> documents;
    std::vector<Movement> movements;
};

struct CaptchaKnob {
    bool shown = false;
    std::string kind = "checkbox";  // "checkbox" (click "Não sou um robô") or "code" (type the characters)
    std::string code = "K7Q2P";
};

struct CertificateModalKnob {
    bool on_search_page = false;  // only in the search form settings
    bool on_case_page = false;
    bool after_download = false;
    std::string closes_with = "button";  // escape, button, overlay, double_click, script
    int delay_ms = 0;
};

struct EprocKnobs {
    bool case_in_new_tab = true;
    bool tree_in_new_tab = false;
    std::string mark_all = "function";  // function, link, image
    bool confirm_dialog = false;
    bool print_opens_window = true;
    std::string print_url = "relative";  // relative, absolute
    int print_delay_ms = 0;
    int case_tab_delay_ms = 0;  // the panel opens the case tab this long after the click
};

// How the case file and recordings are sent: in pieces with a pause after
// each (a slow line), and a connection that the server drops part-way through
// a file (a negative byte count: never).
struct TransferKnob {
    std::size_t chunk_bytes = 0;  // 0: the whole body at once
    int chunk_pause_ms = 0;
    long long drop_case_file_after_bytes = -1;
    long long drop_recording_after_bytes = -1;
};

struct Delays {
    int search_ms = 0;
    int case_page_ms = 0;
    int viewer_ms = 0;
    int download_ms = 0;
};

struct Scenario {
    bool not_found = false;
    std::string not_found_message = "Não existem informações disponíveis para os parâmetros informados.";
    int results = 1;
    bool results_plain_numbers = false;
    CaptchaKnob captcha;
    bool split_number_form = false;
    std::map<std::string, int> selectors;  // catalogue key -> definition number (1-based; 0 = none)
    CertificateModalKnob certificate_modal;
    std::string options_dialog = "shown";  // shown, inline, absent
    int options_dialog_delay_ms = 0;
    int save_button_delay_ms = 0;
    int preparing_ms = 1200;
    bool single_pdf_refused = false;
    bool always_zip = false;
    bool empty_download = false;
    bool direct_download_redirects_to_login = false;
    // An HTML page (the portal's error page) served, with the file's headers,
    // in place of the case file or of the recordings, to every client.
    bool html_in_place_of_case_file = false;
    bool html_in_place_of_recording = false;
    std::string notice;
    bool recordings_collapsed = false;
    // What a recordings expander does when clicked: "hides" itself, or "flips"
    // to its open form (icon class and text) and stays, toggling its block,
    // whose links are put into the page only when it is first opened.
    std::string recordings_expander = "hides";
    bool duplicate_recording_links = false;
    // The court ends the session in the middle of the case: counting from the
    // first page request that names the case (its search, its page), this
    // many page requests are answered; every later page of both portals goes
    // to the login page until someone logs in or the cases are replaced.
    // -1: never.
    int session_expires_after_requests = -1;
    std::size_t pdf_min_bytes = 0;
    Delays delays;
    TransferKnob transfer;
    EprocKnobs eproc;

    // The definition number for `key` (1 when the scenario does not say).
    int selector(const std::string& key) const;
};

struct Case {
    std::string number;  // formatted NNNNNNN-DD.AAAA.J.TR.OOOO
    std::string digits;
    std::string portal = "esaj";  // esaj or eproc
    std::map<std::string, InstanceData> instances;
    std::vector<Recording> recordings;
    Scenario scenario;

    const InstanceData* instance(const std::string& key) const;
    // The portal's internal code of the case page ("processo.codigo").
    std::string code(const std::string& instance_key, int result_index) const;
};

struct UserIdentity {
    std::string name = "MARIANA COSTA RIBEIRO";
    std::string cpf = "123.456.789-09";
    std::string oab = "123456/SP";
};

struct SearchFormSettings {
    bool split_number_form = false;
    CaptchaKnob captcha;
    CertificateModalKnob certificate_modal;
    std::map<std::string, int> selectors;
    std::string not_found_message = "Não existem informações disponíveis para os parâmetros informados.";
    int selector(const std::string& key) const;
};

struct EprocPanelSettings {
    std::string login_sign = "full";  // full, text, none
    bool otp = false;
    std::map<std::string, int> selectors;
    int selector(const std::string& key) const;
};

struct PortalSettings {
    UserIdentity user;
    std::string esaj_login_sign = "full";  // full, text, none
    SearchFormSettings search_form;
    EprocPanelSettings eproc_panel;
};

struct CaseRef {
    const Case* c = nullptr;
    std::string instance;
    int result_index = 0;
};

class CaseBook {
public:
    CaseBook() = default;
    // Move-only: lookups point into the case list.
    CaseBook(const CaseBook&) = delete;
    CaseBook& operator=(const CaseBook&) = delete;
    CaseBook(CaseBook&&) = default;
    CaseBook& operator=(CaseBook&&) = default;

    // Parses the JSON text; throws std::runtime_error with a readable message.
    static CaseBook parse(const std::string& json_text);
    static CaseBook load_file(const std::string& path);
    // The cases shipped with the simulator.
    static CaseBook shipped_default();

    const Case* find(const std::string& number_or_digits) const;
    std::optional<CaseRef> find_code(const std::string& code) const;
    const std::vector<Case>& cases() const { return cases_; }
    const PortalSettings& settings() const { return settings_; }

private:
    std::vector<Case> cases_;
    PortalSettings settings_;
    std::map<std::string, CaseRef> codes_;
};

}  // namespace kestrovan::portal_sim
