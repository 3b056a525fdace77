// A small libcurl client for the portal tests: names under the portal's
// domain resolve to 127.0.0.1 (CURLOPT_RESOLVE), cookies are kept in the
// handle's own jar, redirects are followed only when asked.
#pragma once

#include <curl/curl.h>

#include <map>
#include <string>
#include <vector>

namespace kestrovan::portal_sim::test {

struct HttpAnswer {
    long status = 0;
    std::string body;
    std::multimap<std::string, std::string> headers;  // lower-case names
    std::string effective_url;

    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    std::vector<std::string> all(const std::string& name) const {
        std::vector<std::string> out;
        auto range = headers.equal_range(name);
        for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
        return out;
    }
};

class HttpClient {
public:
    HttpClient(int port, const std::vector<std::string>& hosts);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpAnswer get(const std::string& url, bool follow = false, const std::vector<std::string>& headers = {});
    HttpAnswer post(const std::string& url, const std::string& form, bool follow = false);
    // Cookies held, as "domain\tflag\tpath\tsecure\texpiry\tname\tvalue" lines.
    std::vector<std::string> cookies();
    void forget_cookies();

private:
    HttpAnswer perform(const std::string& url, bool follow, const std::vector<std::string>& headers);
    CURL* curl_ = nullptr;
    curl_slist* resolve_ = nullptr;
};

}  // namespace kestrovan::portal_sim::test
