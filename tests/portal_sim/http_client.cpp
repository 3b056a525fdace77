/*
 * Implements HttpClient on one libcurl easy handle that is reused for every request, so its cookie
 * jar, host overrides and fixed options carry over from call to call. get and post set the method
 * and then go through perform. perform installs the per-call headers and the two callbacks that
 * fill an HttpAnswer's body and lower-cased header map, runs the transfer, then reads the status
 * and final URL. A transport failure throws, but any HTTP status, 404 included, comes back as a
 * normal answer.
 */
#include "tests/portal_sim/http_client.h"

#include <cctype>
#include <stdexcept>

namespace kestrovan::portal_sim::test {

namespace {

// Appends each chunk to the std::string handed in as WRITEDATA and returns the full byte count,
// which tells libcurl the chunk was taken.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Called once per header line. For example, "Location: /x\r\n" becomes the name "location" with
// the value "/x", so HttpAnswer::header must be asked with lower-case names.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* headers = static_cast<std::multimap<std::string, std::string>*>(user);
    std::string line(data, size * count);
    // A status line starts a new answer, so after a followed redirect only the last answer's
    // headers remain.
    if (line.rfind("HTTP/", 0) == 0) headers->clear();  // a new answer after a redirect
    const std::size_t colon = line.find(':');
    // Lines without a colon, such as the status line and the blank line that ends the headers, add
    // nothing.
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
        headers->emplace(name, value);
    }
    return size * count;
}

}  // namespace

HttpClient::HttpClient(int port, const std::vector<std::string>& hosts) {
    curl_ = curl_easy_init();
    if (curl_ == nullptr) throw std::runtime_error("curl_easy_init failed");
    for (const std::string& h : hosts) {
        resolve_ = curl_slist_append(resolve_, (h + ":" + std::to_string(port) + ":127.0.0.1").c_str());
    }
    curl_easy_setopt(curl_, CURLOPT_RESOLVE, resolve_);
    // An empty cookie file name turns on libcurl's in-memory cookie engine without reading any
    // file.
    curl_easy_setopt(curl_, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 60L);
    // "*" bypasses any proxy set in the environment for every host.
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl_, CURLOPT_USERAGENT,
                     "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                     "Chrome/120.0.0.0 Safari/537.36");
}

// The handle is cleaned up before the resolve list it points at is freed.
HttpClient::~HttpClient() {
    curl_easy_cleanup(curl_);
    curl_slist_free_all(resolve_);
}

HttpAnswer HttpClient::perform(const std::string& url, bool follow, const std::vector<std::string>& headers) {
    HttpAnswer a;
    curl_slist* extra = nullptr;
    for (const std::string& h : headers) extra = curl_slist_append(extra, h.c_str());
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    // Clearing this option after the transfer comes before freeing the list, so the reused handle
    // never keeps a pointer to freed memory.
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, extra);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, on_body);
    // Both sinks point into the local answer, and they are set again on every call.
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &a.body);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &a.headers);
    const CURLcode rc = curl_easy_perform(curl_);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(extra);
    if (rc != CURLE_OK) throw std::runtime_error(std::string("curl: ") + curl_easy_strerror(rc) + " for " + url);
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &a.status);
    char* effective = nullptr;
    curl_easy_getinfo(curl_, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective != nullptr) a.effective_url = effective;
    return a;
}

HttpAnswer HttpClient::get(const std::string& url, bool follow, const std::vector<std::string>& headers) {
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    return perform(url, follow, headers);
}

HttpAnswer HttpClient::post(const std::string& url, const std::string& form, bool follow) {
    // COPYPOSTFIELDS makes libcurl keep its own copy of the form, so the temporary string may go
    // away.
    curl_easy_setopt(curl_, CURLOPT_POST, 1L);
    curl_easy_setopt(curl_, CURLOPT_COPYPOSTFIELDS, form.c_str());
    // After a 302 to a page, the browser-like behaviour is a GET.
    curl_easy_setopt(curl_, CURLOPT_POSTREDIR, 0L);
    HttpAnswer a = perform(url, follow, {});
    // Puts the handle back into GET mode so it is not left set up for POST.
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    return a;
}

std::vector<std::string> HttpClient::cookies() {
    std::vector<std::string> out;
    curl_slist* list = nullptr;
    // The list returned here belongs to the caller, so it is freed after the lines are copied out.
    curl_easy_getinfo(curl_, CURLINFO_COOKIELIST, &list);
    for (curl_slist* it = list; it != nullptr; it = it->next) out.emplace_back(it->data);
    curl_slist_free_all(list);
    return out;
}

void HttpClient::forget_cookies() { curl_easy_setopt(curl_, CURLOPT_COOKIELIST, "ALL"); }

}  // namespace kestrovan::portal_sim::test
