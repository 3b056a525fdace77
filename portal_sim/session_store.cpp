/*
 * Keeps logged-in sessions and one-time SSO codes in two maps, both keyed by random 32-digit hex
 * tokens and guarded by one mutex. Tokens are drawn before the store's lock is taken, because
 * random_token has a lock of its own. find only matches within a realm. A code can be redeemed
 * once.
 */
#include "portal_sim/session_store.h"

#include <cstdio>
#include <random>

namespace kestrovan::portal_sim {

std::string random_token() {
    static std::mutex mutex;
    // One engine, seeded once, is shared by every caller, which is why it has its own mutex. Each
    // token is two 64-bit draws printed as 16 zero-padded upper-case hex digits each, so 32
    // characters plus the terminator fit in buf.
    static std::mt19937_64 engine{std::random_device{}()};
    std::lock_guard lock(mutex);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016llX%016llX", static_cast<unsigned long long>(engine()),
                  static_cast<unsigned long long>(engine()));
    return buf;
}

std::string SessionStore::create(Realm realm, std::string user, bool by_certificate) {
    std::string token = random_token();
    std::lock_guard lock(mutex_);
    // A token that is already present has its session overwritten.
    sessions_[token] = Session{realm, std::move(user), by_certificate};
    return token;
}

std::optional<Session> SessionStore::find(Realm realm, const std::string& token) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(token);
    // A token from another realm gives nullopt, so an e-SAJ cookie value does not open an eproc
    // session.
    if (it == sessions_.end() || it->second.realm != realm) return std::nullopt;
    return it->second;
}

void SessionStore::remove(const std::string& token) {
    std::lock_guard lock(mutex_);
    sessions_.erase(token);
}

void SessionStore::clear() {
    std::lock_guard lock(mutex_);
    sessions_.clear();
    codes_.clear();
}

std::string SessionStore::issue_code(std::string user, bool by_certificate) {
    std::string code = random_token();
    std::lock_guard lock(mutex_);
    codes_[code] = Session{Realm::EPROC, std::move(user), by_certificate};
    return code;
}

std::optional<Session> SessionStore::redeem_code(const std::string& code) {
    std::lock_guard lock(mutex_);
    auto it = codes_.find(code);
    if (it == codes_.end()) return std::nullopt;
    Session s = it->second;
    // The code is erased on use, so a second redeem of the same code returns nullopt.
    codes_.erase(it);
    return s;
}

}  // namespace kestrovan::portal_sim
