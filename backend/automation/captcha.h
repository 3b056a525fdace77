// Captcha on the search form: detected through the catalogue key
// `captcha_img`; the user solves it in the browser, after which the portal
// enables its search button, which is waited for up to five minutes.
#pragma once

#include "browser/page.h"

namespace kestrovan {

class PortalHost;

namespace portal {

// Limit of the captcha detection lookup.
inline constexpr long long CAPTCHA_DETECTION_TIMEOUT_MS = 3000;
// How long the user has to solve a captcha (5 minutes).
inline constexpr long long CAPTCHA_SOLVE_TIMEOUT_MS = 300000;
// The stop flag is read at least this often while the user is solving it.
inline constexpr long long CAPTCHA_STOP_CHECK_MS = 500;

// True when the search may go on (no captcha, or captcha solved within
// `solve_timeout_ms`), false when it was not solved in time or a stop was
// requested while waiting ("Parada solicitada durante a espera do CAPTCHA.").
bool _handle_captcha(PortalHost& host, const browser::Page& page,
                     long long solve_timeout_ms = CAPTCHA_SOLVE_TIMEOUT_MS);

}  // namespace portal
}  // namespace kestrovan
