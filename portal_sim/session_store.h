// Logged-in sessions of the simulated portals, keyed by the token their
// cookie carries, and the one-time codes the single-sign-on service hands to
// eproc.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kestrovan::portal_sim {

enum class Realm { ESAJ, EPROC, SSO };

struct Session {
    Realm realm = Realm::ESAJ;
    std::string user;
    bool by_certificate = false;
};

class SessionStore {
public:
    std::string create(Realm realm, std::string user, bool by_certificate);
    std::optional<Session> find(Realm realm, const std::string& token) const;
    void remove(const std::string& token);
    // Forgets every session (the court expiring them all).
    void clear();

    // One-time code that lets eproc open a session for an SSO login.
    std::string issue_code(std::string user, bool by_certificate);
    std::optional<Session> redeem_code(const std::string& code);

private:
    mutable std::mutex mutex_;
    std::map<std::string, Session> sessions_;
    std::map<std::string, Session> codes_;
};

// A random token of 32 hexadecimal digits.
std::string random_token();

}  // namespace kestrovan::portal_sim
