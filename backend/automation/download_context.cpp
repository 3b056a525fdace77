/*
 * Holds the helpers the download flows share: case options read from a JSON object, file sizes and
 * removal that never throw, tab closing and listing, and address resolution. Resolution runs in
 * three steps: split_url cuts an address into scheme, authority, path and query after dropping any
 * fragment, remove_dot_segments normalizes a path, and resolve_url picks which parts come from the
 * reference and which from the base before joining them again.
 */
#include "backend/automation/download_context.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <system_error>

#include "backend/automation/element_lookup_support.h"
#include "backend/automation/process_log.h"
#include "backend/common/formats.h"

namespace kestrovan {

namespace {

// Removes "." and ".." segments from an absolute path.
std::string remove_dot_segments(const std::string& path) {
    // Segments are kept in order and a ".." drops the one before it, never going above the root,
    // so "/a/b/../c" pushes a and b, pops b and pushes c, giving "/a/c". Empty segments stay, so
    // "a//b" keeps its double slash, and a path ending in '/' ends with an empty segment that
    // joins back as that slash.
    std::vector<std::string> out;
    std::size_t i = 0;
    const bool absolute = !path.empty() && path.front() == '/';
    if (absolute) i = 1;
    std::string segment;
    bool trailing_slash = false;
    while (i <= path.size()) {
        const std::size_t slash = path.find('/', i);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        segment = path.substr(i, end - i);
        trailing_slash = false;
        if (segment == "..") {
            if (!out.empty()) out.pop_back();
            trailing_slash = true;
        } else if (segment == ".") {
            trailing_slash = true;
        } else {
            out.push_back(segment);
        }
        if (slash == std::string::npos) break;
        i = slash + 1;
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t k = 0; k < out.size(); ++k) {
        if (k > 0) result += '/';
        result += out[k];
    }
    // Only a last segment of "." or ".." sets the flag, so "/a/b/.." gives "/a/" rather than "/a".
    if (trailing_slash && !result.empty() && result.back() != '/') result += '/';
    return result;
}

struct UrlParts {
    std::string scheme;     // "https"
    std::string authority;  // "host:port"
    std::string path;
    std::string query;      // with its "?"
};

UrlParts split_url(const std::string& url) {
    UrlParts parts;
    std::string rest = url;
    const std::size_t hash = rest.find('#');
    if (hash != std::string::npos) rest.erase(hash);
    // A colon ends the scheme only when it comes before the first '/' or '?', so "a/b:c" has no
    // scheme.
    const std::size_t colon = rest.find(':');
    const std::size_t first_delim = rest.find_first_of("/?");
    if (colon != std::string::npos && (first_delim == std::string::npos || colon < first_delim)) {
        parts.scheme = rest.substr(0, colon);
        rest.erase(0, colon + 1);
    }
    // The authority runs from after "//" to the next '/' or '?' or the end, so "//h?x" gives
    // authority "h" and query "?x".
    if (rest.rfind("//", 0) == 0) {
        const std::size_t end = rest.find_first_of("/?", 2);
        parts.authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        rest.erase(0, end == std::string::npos ? rest.size() : end);
    }
    const std::size_t q = rest.find('?');
    parts.path = rest.substr(0, q);
    if (q != std::string::npos) parts.query = rest.substr(q);
    return parts;
}

}  // namespace


namespace downloads {

// Options that are not an object, a missing key, null, arrays and objects all read as false; text
// is trimmed and lower-cased first, so " Yes " counts.
bool option_set(const nlohmann::ordered_json& options, std::string_view key) {
    if (!options.is_object()) return false;
    const auto it = options.find(std::string(key));
    if (it == options.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number_integer()) return it->get<long long>() != 0;
    if (it->is_number_float()) return it->get<double>() != 0.0;
    if (it->is_string()) {
        const std::string v = portal::lower_ascii(portal::trim_text(it->get<std::string>()));
        return v == "1" || v == "true" || v == "yes" || v == "on";
    }
    return false;
}

std::string download_format(const nlohmann::ordered_json& options) {
    if (options.is_object()) {
        const auto it = options.find("download_format");
        if (it != options.end() && it->is_string()) {
            const std::string v = portal::lower_ascii(portal::trim_text(it->get<std::string>()));
            if (!v.empty()) return v;
        }
    }
    return "pdf";
}

bool wants_pdf_processing(const nlohmann::ordered_json& options) {
    return option_set(options, "cortar_assinatura") || option_set(options, "comprimir_pdf") ||
           option_set(options, "export_txt") || option_set(options, "export_json");
}

// Uses the error_code overloads, so nothing throws; a directory or other non-regular entry gives
// no value, while an empty file gives 0, which callers must tell apart from absence.
std::optional<std::uintmax_t> stored_size(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    return size;
}

std::string megabytes(std::uintmax_t bytes) {
    return formats::one_decimal(static_cast<double>(bytes) / BYTES_PER_MB);
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

std::string cut(std::string_view text, std::size_t limit) { return portal::utf8_head(text, limit); }

// Errors from is_closed or close are only written to the debug log, so cleanup code can call this
// without a try block.
void close_tab_quietly(const browser::Page& tab, const browser::Page& main_tab, std::string_view what) {
    if (!tab || tab == main_tab) return;
    try {
        if (tab.is_closed()) return;
        browser::Page target = tab;
        target.close();
    } catch (const std::exception& e) {
        process_log::debug("Falha ao fechar " + std::string(what) + ": " + e.what());
    }
}

// Tabs are matched by Page equality against the snapshot, closed tabs are skipped, and the order
// is that of context.pages().
std::vector<browser::Page> new_tabs_since(const browser::BrowserContext& context,
                                          const std::vector<browser::Page>& before) {
    std::vector<browser::Page> out;
    for (const auto& p : context.pages()) {
        if (p.is_closed()) continue;
        if (std::find(before.begin(), before.end(), p) != before.end()) continue;
        out.push_back(p);
    }
    return out;
}

std::string resolve_url(const std::string& base, const std::string& reference) {
    const UrlParts ref = split_url(reference);
    const UrlParts b = split_url(base);
    UrlParts target;
    if (!ref.scheme.empty()) {
        target = ref;
        target.path = remove_dot_segments(ref.path);
    } else if (reference.rfind("//", 0) == 0) {
        target = ref;
        target.scheme = b.scheme;
        target.path = remove_dot_segments(ref.path);
    } else {
        target.scheme = b.scheme;
        target.authority = b.authority;
        // An empty path keeps the base path and the base query unless the reference brings its
        // own, so "?p=2" only swaps the query.
        if (ref.path.empty()) {
            target.path = b.path;
            target.query = ref.query.empty() ? b.query : ref.query;
        } else {
            if (ref.path.front() == '/') {
                target.path = remove_dot_segments(ref.path);
            } else {
                std::string merged;
                // A base with a host but no path merges as if its path were "/"; otherwise
                // everything after the base's last slash is dropped before appending.
                if (!b.authority.empty() && b.path.empty()) {
                    merged = "/" + ref.path;
                } else {
                    const std::size_t slash = b.path.rfind('/');
                    merged = (slash == std::string::npos ? std::string() : b.path.substr(0, slash + 1)) + ref.path;
                }
                target.path = remove_dot_segments(merged);
            }
            target.query = ref.query;
        }
    }
    std::string out = target.scheme + ":";
    if (!target.authority.empty() || target.scheme == "http" || target.scheme == "https") {
        out += "//" + target.authority;
    }
    out += target.path + target.query;
    return out;
}

bool starts_with_http(std::string_view text) {
    if (text.size() < 4) return false;
    return portal::lower_ascii(text.substr(0, 4)) == "http";
}

}  // namespace downloads
}  // namespace kestrovan
