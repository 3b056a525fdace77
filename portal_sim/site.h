// State shared by every request handler of the simulated portal: host names,
// cases, sessions, the activity record and page rendering.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "portal_sim/activity_log.h"
#include "portal_sim/case_book.h"
#include "portal_sim/session_store.h"

namespace kestrovan::portal_sim {

struct Hosts {
    std::string court_domain;
    std::string esaj;
    std::string eproc;
    std::string sso;
    int port = 0;

    std::string origin(const std::string& host) const { return "http://" + host + ":" + std::to_string(port); }
    std::string esaj_origin() const { return origin(esaj); }
    std::string eproc_origin() const { return origin(eproc); }
    std::string sso_origin() const { return origin(sso); }
};

class Site {
public:
    Hosts hosts;
    SessionStore sessions;
    ActivityLog activity;
    bool start_logged_in = false;
    std::filesystem::path font_file;

    std::shared_ptr<const CaseBook> cases() const;
    void set_cases(std::shared_ptr<const CaseBook> book);

    // Waits `ms` milliseconds; returns early (false) once the server is stopping.
    bool pause(int ms);
    void begin_stop();
    void reset_stop();

    // The court ending the session in the middle of a case (the scenario knob
    // session_expires_after_requests). Called once per page request of e-SAJ
    // or eproc, with the case the request names (null when none): the first
    // request naming a case with the knob starts its count; true when the
    // session has expired, from the request past the count on (every session
    // then ends, and the portal sends pages to its login).
    bool session_expired_at_request(const Case* named);
    // A login, or new cases, ends the expiry.
    void lift_session_expiry();

    // Renders the embedded page template `name` with `context`.
    std::string render(const std::string& name, const nlohmann::json& context) const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const CaseBook> book_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;
    std::mutex expiry_mutex_;
    int expiry_left_ = -1;  // page requests still answered; -1: no count running
    bool expired_ = false;
};

}  // namespace kestrovan::portal_sim
