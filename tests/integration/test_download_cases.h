// The simulated portal's cases used by the download-flow tests, one per
// scenario, and their numbers.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrovan::test {

// e-SAJ case files.
inline const std::string E_PLAIN = "0001234-08.2023.8.26.0100";     // both instances, two recordings
inline const std::string E_LATER = "0010001-11.2023.8.26.0100";     // later catalogue definitions
inline const std::string E_NO_OPTIONS = "0010002-22.2023.8.26.0100";  // options offered without the blocking dialog
inline const std::string E_LATE_SAVE = "0010003-33.2023.8.26.0100";  // "Salvar documento" appears late
inline const std::string E_REFUSED = "0010004-44.2023.8.26.0100";    // single PDF refused: ZIP
inline const std::string E_EMPTY = "0010005-55.2023.8.26.0100";      // empty download
inline const std::string E_LIST = "0010006-66.2023.8.26.0100";       // three results
inline const std::string E_SPLIT = "0010007-77.2023.8.26.0100";      // split number and captcha
inline const std::string E_NO_FINAL = "0010008-88.2023.8.26.0100";   // no #btnDownloadDocumento at all
inline const std::string E_SLOW = "0010009-99.2023.8.26.0100";       // slow download (browser killed)
// Recordings.
inline const std::string M_MIXED = "0010010-00.2023.8.26.0100";     // collapsed, duplicated, one empty of three
inline const std::string M_NONE = "0010011-11.2023.8.26.0100";      // no recordings
inline const std::string M_REDIRECT = "0010012-22.2023.8.26.0100";  // direct download redirected to login
inline const std::string M_FLIPS = "0010021-11.2023.8.26.0100";      // two hearings; expanders ("Mostrar") that flip
inline const std::string M_FLIPS_ICON = "0010022-22.2023.8.26.0100"; // the same with the chevron icon
inline const std::string M_EXPIRES = "0010023-33.2023.8.26.0100";    // the session ends at the search
// eproc.
inline const std::string P_PLAIN = "5000001-11.2023.8.26.0100";
inline const std::string P_NEW_TREE = "5000002-22.2023.8.26.0100";
inline const std::string P_IMAGE = "5000003-33.2023.8.26.0100";
inline const std::string P_REDIRECT = "5000004-44.2023.8.26.0100";
inline const std::string P_NO_WINDOW = "5000005-55.2023.8.26.0100";
inline const std::string P_EMPTY = "5000006-66.2023.8.26.0100";
// An HTML page answered in place of the file (content checks).
inline const std::string C_HTML_AUTOS = "0010013-33.2023.8.26.0100";  // e-SAJ case file
inline const std::string C_HTML_MEDIA = "0010014-44.2023.8.26.0100";  // e-SAJ recording
inline const std::string P_HTML = "5000007-77.2023.8.26.0100";        // eproc printable PDF
// Long waits a stop must cut short (each longer than the tests' patience).
inline const std::string S_CAPTCHA = "0010015-55.2023.8.26.0100";    // captcha nobody solves
inline const std::string S_SAVE_WAIT = "0010016-66.2023.8.26.0100";  // "Salvar documento" never shows
inline const std::string S_DOWNLOAD = "0010017-77.2023.8.26.0100";   // the case file is held back
inline const std::string S_MEDIA = "0010018-88.2023.8.26.0100";      // the recording is held back
// How long the portal holds the answers of the stop cases back (ms).
inline constexpr int HELD_BACK_MS = 600000;
inline const std::string P_SLOW_TAB = "5000017-77.2023.8.26.0100";     // the case tab opens 12 s after the click
inline const std::string P_NO_TAB = "5000018-88.2023.8.26.0100";       // the case tab never opens
inline const std::string P_EXPIRES = "5000019-99.2023.8.26.0100";      // the session ends at the case tab
inline const std::string P_EXPIRES_TREE = "5000020-00.2023.8.26.0100"; // the session ends at the tree

inline std::string download_test_cases() {
    using nlohmann::json;
    const json two_recordings = json::array(
        {{{"file", "audiencia_parte1.wav"}, {"label", "Audiência - parte 1"}, {"seconds", 1}},
         {{"file", "audiencia_parte2.wav"}, {"label", "Audiência - parte 2"}, {"seconds", 1}}});
    const json one_recording = json::array({{{"file", "audiencia.wav"}, {"label", "Audiência"}, {"seconds", 1}}});
    auto esaj = [](json scenario) {
        json c = {{"instances", {{"1g", json::object()}}}, {"recordings", json::array()}};
        if (!scenario.is_null()) c["scenario"] = std::move(scenario);
        return c;
    };
    auto eproc = [&](json scenario) {
        json c = {{"portal", "eproc"}, {"recordings", one_recording}};
        if (!scenario.is_null()) c["scenario"] = {{"eproc", std::move(scenario)}};
        return c;
    };
    // Two hearings, each with recordings of its own, among seven movements.
    const json hearing_movements = json::array(
        {{{"date", "2023-09-14"}, {"text", "Conclusos para Sentença"}},
         {{"date", "2023-08-30"}, {"text", "Audiência de Instrução e Julgamento Realizada"}, {"recordings", true}},
         {{"date", "2023-07-02"}, {"text", "Juntada de Petição"}},
         {{"date", "2023-06-03"}, {"text", "Audiência de Conciliação Realizada"}, {"recordings", true}},
         {{"date", "2023-04-11"}, {"text", "Juntada de Contestação"}},
         {{"date", "2023-02-20"}, {"text", "Despacho Proferido"}},
         {{"date", "2023-02-07"}, {"text", "Distribuído Livremente (por Sorteio)"}}});
    const json hearing_recordings = json::array(
        {{{"file", "instrucao_parte1.wav"}, {"label", "Instrução - parte 1"}, {"seconds", 1}, {"hearing", 1}},
         {{"file", "instrucao_parte2.wav"}, {"label", "Instrução - parte 2"}, {"seconds", 1}, {"hearing", 1}},
         {{"file", "conciliacao.wav"}, {"label", "Conciliação"}, {"seconds", 1}, {"hearing", 2}}});
    auto flipping = [&](int expander_definition) {
        return json{{"instances", {{"1g", {{"movements", hearing_movements}}}}},
                    {"recordings", hearing_recordings},
                    {"scenario",
                     {{"recordings_collapsed", true},
                      {"recordings_expander", "flips"},
                      {"selectors", {{"expandir_midia", expander_definition}}}}}};
    };
    json cases = json::object();
    // Each constant names a case of its own: two tests sharing a number
    // would silently get one of the two scenarios.
    auto add = [&cases](const std::string& number) -> json& {
        if (cases.contains(number)) throw std::logic_error("case number used twice in the test cases: " + number);
        return cases[number];
    };
    add(E_PLAIN) = {{"instances", {{"1g", json::object()}, {"2g", json::object()}}}, {"recordings", two_recordings}};
    add(E_LATER) = esaj({{"selectors",
                            {{"visualizar_autos", 3},
                             {"v_btn_selecionar", 2},
                             {"v_btn_salvar", 2},
                             {"v_opcao_unico_pdf", 2},
                             {"v_btn_continuar", 5}}}});
    add(E_NO_OPTIONS) = esaj({{"options_dialog", "inline"}});
    add(E_LATE_SAVE) = esaj({{"preparing_ms", 5000}});  // after the 4 s wait of the tests
    add(E_REFUSED) = esaj({{"single_pdf_refused", true}});
    add(E_EMPTY) = esaj({{"empty_download", true}});
    add(E_LIST) = esaj({{"results", 3}});
    add(E_SPLIT) = esaj({{"split_number_form", true}, {"captcha", {{"kind", "checkbox"}}}});
    add(E_NO_FINAL) = esaj({{"selectors", {{"v_btn_download_final", 6}}}});
    add(E_SLOW) = esaj({{"delays", {{"download_ms", 8000}}}});
    add(M_MIXED) = {{"instances", {{"1g", json::object()}}},
                      {"recordings",
                       json::array({{{"file", "aud 01.mp3"}, {"label", "Audiência 1"}, {"server_path", "\\server\\pasta\\aud 01.mp3"}, {"seconds", 1}},
                                    {{"file", "aud02.wav"}, {"label", "Audiência 2"}, {"seconds", 1}, {"empty", true}},
                                    {{"file", "aud03.wav"}, {"label", "Audiência 3"}, {"seconds", 1}}})},
                      {"scenario", {{"recordings_collapsed", true}, {"duplicate_recording_links", true}}}};
    add(M_NONE) = esaj(json());
    add(M_REDIRECT) = {{"instances", {{"1g", json::object()}}},
                         {"recordings", one_recording},
                         {"scenario", {{"direct_download_redirects_to_login", true}}}};
    add(M_FLIPS) = flipping(1);
    add(M_FLIPS_ICON) = flipping(2);
    add(M_EXPIRES) = {{"instances", {{"1g", json::object()}}},
                        {"recordings", one_recording},
                        {"scenario", {{"session_expires_after_requests", 0}}}};
    add(P_PLAIN) = eproc(json());
    add(P_NEW_TREE) = eproc(
        {{"tree_in_new_tab", true}, {"mark_all", "link"}, {"confirm_dialog", true}, {"print_url", "absolute"}});
    add(P_IMAGE) = eproc({{"mark_all", "image"}});
    add(P_REDIRECT) = {{"portal", "eproc"}, {"scenario", {{"direct_download_redirects_to_login", true}}}};
    add(P_NO_WINDOW) = eproc({{"print_opens_window", false}});
    add(P_EMPTY) = {{"portal", "eproc"}, {"scenario", {{"empty_download", true}}}};
    add(C_HTML_AUTOS) = esaj({{"html_in_place_of_case_file", true}});
    add(C_HTML_MEDIA) = {{"instances", {{"1g", json::object()}}},
                           {"recordings", one_recording},
                           {"scenario", {{"html_in_place_of_recording", true}}}};
    add(P_HTML) = {{"portal", "eproc"}, {"scenario", {{"html_in_place_of_case_file", true}}}};
    add(S_CAPTCHA) = esaj({{"captcha", {{"kind", "checkbox"}}}});
    add(S_SAVE_WAIT) = esaj({{"preparing_ms", HELD_BACK_MS}});
    add(S_DOWNLOAD) = esaj({{"delays", {{"download_ms", HELD_BACK_MS}}}});
    add(S_MEDIA) = {{"instances", {{"1g", json::object()}}},
                      {"recordings", one_recording},
                      {"scenario", {{"delays", {{"download_ms", HELD_BACK_MS}}}}}};
    add(P_SLOW_TAB) = eproc({{"case_tab_delay_ms", 12000}});
    add(P_NO_TAB) = eproc({{"case_tab_delay_ms", 600000}});
    add(P_EXPIRES) = {{"portal", "eproc"},
                        {"recordings", one_recording},
                        {"scenario", {{"session_expires_after_requests", 0}}}};
    add(P_EXPIRES_TREE) = {{"portal", "eproc"},
                             {"recordings", one_recording},
                             {"scenario", {{"session_expires_after_requests", 1}}}};
    return json{{"settings", {{"search_form", {{"split_number_form", false}}}}}, {"cases", cases}}.dump();
}

}  // namespace kestrovan::test
