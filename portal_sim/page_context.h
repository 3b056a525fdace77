// Values shared by the pages' templates: who is logged in and how the page
// shows it, the hosts, and which alternative markup each element takes.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "portal_sim/exchange.h"

namespace kestrovan::portal_sim {

// Header of e-SAJ pages: logged in or not, the login signs chosen in the
// settings, the address to come back to after a login.
nlohmann::json esaj_context(const Exchange& ex, const std::optional<Session>& session);
// Header of eproc pages.
nlohmann::json eproc_context(const Exchange& ex, const std::optional<Session>& session);

// Marks which markup variant an element takes: ctx["v_<key>_<n>"] = true for
// the chosen definition number n (0 = matches no definition); keys that
// already begin with "v_" are not prefixed again.
void set_variant(nlohmann::json& ctx, const std::string& key, int chosen);

// The certificate modal's settings for the page script.
nlohmann::json modal_config(const CertificateModalKnob& m, bool show_on_load);

// The recording links listed under the n-th hearing with recordings (from 1)
// of a case: those of that hearing and those of every hearing. `links` holds
// one entry per recording of the case, in the same order.
nlohmann::json hearing_recordings(const Case& c, const nlohmann::json& links, int hearing);

// "22/05/2023" from "2023-05-22".
std::string brazilian_date(const std::string& iso);

// Encodes a query value as Java servlets do (blank as '+').
std::string form_encode(const std::string& value);

}  // namespace kestrovan::portal_sim
