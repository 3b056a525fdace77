/*
 * Answers every browser request without a browser: the login, session-check and cookie commands
 * all go through _refuse, and both download modules log an ERROR line and return false.
 */
#include "backend/automation/portal_session.h"

#include "backend/automation/events.h"

namespace kestrovan {

std::string UnavailablePortalSession::start_layer() { return "sem navegador nesta versão"; }

void UnavailablePortalSession::_refuse() {
    // Before attach() there is no host, so the refusal is dropped without a log line or event.
    if (!host_) return;
    host_->log("ERROR", UNAVAILABLE_MESSAGE);
    host_->emit(event::LOGIN_STATUS, false);
}

void UnavailablePortalSession::_handle_login(const LoginRequest&) { _refuse(); }
void UnavailablePortalSession::_handle_check_login() { _refuse(); }
void UnavailablePortalSession::_handle_set_cookies(const nlohmann::ordered_json&) { _refuse(); }

bool UnavailablePortalSession::_execute_download_autos(const ModuleWork&) {
    if (host_) host_->log("ERROR", MODULE_UNAVAILABLE_MESSAGE);
    return false;
}

bool UnavailablePortalSession::_execute_download_media(const ModuleWork&) {
    if (host_) host_->log("ERROR", MODULE_UNAVAILABLE_MESSAGE);
    return false;
}

}  // namespace kestrovan
