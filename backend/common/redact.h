// Masking of session secrets in text bound for a log: the one place that
// decides what an address may show. Every worker log line (the window's LOG
// events) and every line of the process log pass through it.
#pragma once

#include <string>
#include <string_view>

namespace kestrovan {

// `text` with the values of session-bearing address parts replaced by "***".
// A part is a name=value that follows "?", "&", "#" or ";" (also in their
// percent-encoded forms %3F, %26, %23, %3B, with %3D for "="), so addresses
// are found anywhere in a message, error texts included. Masked names, in any
// case: code, ticket, token, access_token, id_token, refresh_token, auth,
// session_state, sessionid, session_id, jsessionid, phpsessid, sid, password,
// senha, and every name ending in "token" or "ticket"; after ";" only
// jsessionid (the servlet path parameter). The value ends at the next
// separator of the same form (raw or encoded), a blank, a quote, "<" or ">".
// Everything else is kept as it is; masking twice changes nothing more.
std::string redact_secrets(std::string_view text);

}  // namespace kestrovan
