/*
 * Keeps key/entry pairs in a vector searched linearly, with no lock. get() checks presence, then
 * age against the TTL, removing an expired entry, then URL pattern, and counts one hit or miss.
 * set() replaces an existing key in place or appends a new one, first evicting the oldest
 * timestamp when the cache is full. Entries are only removed by reads that find them expired,
 * eviction, invalidate, clear and clear_for_url. clear() leaves the hit and miss counters as they
 * are. The free functions at the end forward to the process-wide instance.
 */
#include "backend/esaj/selector_cache.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "backend/esaj/process_log.h"

namespace kestrovan::esaj {

double wall_clock_seconds() {
    // Wall-clock time, so a clock adjustment makes stored entries look older or younger.
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string url_pattern(std::string_view url) {
    const auto scheme_end = url.find("://");
    // A position of 0 means "://" with no scheme before it, which is not treated as a URL.
    if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
    std::string_view rest = url.substr(scheme_end + 3);
    const auto authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    // User information ("user:password@") is not part of the host and must not
    // be kept in the cache.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty()) return {};

    std::string_view path;
    // A query or fragment straight after the host, as in "h?x", leaves the path empty and gives
    // "h/".
    if (authority_end != std::string_view::npos && rest[authority_end] == '/') {
        path = rest.substr(authority_end + 1);
        path = path.substr(0, path.find_first_of("?#"));
    }
    const std::string_view first_segment = path.substr(0, path.find('/'));
    std::string pattern(authority);
    pattern += '/';
    pattern += first_segment;
    return pattern;
}

nlohmann::ordered_json CacheStats::to_json() const {
    nlohmann::ordered_json j;
    j["hits"] = hits;
    j["misses"] = misses;
    j["hit_rate"] = hit_rate;
    j["size"] = size;
    j["max_size"] = max_size;
    return j;
}

namespace {

// A page address as the cache compares it: full URLs are reduced to their
// pattern, anything else (already a pattern) is kept as it is.
std::string comparable_pattern(std::string_view url) {
    // A URL without a host reduces to an empty pattern, which get() then treats as matching any
    // entry.
    if (url.find("://") != std::string_view::npos) return url_pattern(url);
    return std::string(url);
}

}  // namespace

SelectorCache::SelectorCache(std::size_t max_size, double ttl_seconds, WallClock clock, LogFn log)
    : max_size_(max_size),
      ttl_seconds_(ttl_seconds),
      clock_(clock ? std::move(clock) : WallClock(&wall_clock_seconds)),
      log_(log ? std::move(log) : process_log_fn()) {}

void SelectorCache::set_clock(WallClock clock) { clock_ = clock ? std::move(clock) : WallClock(&wall_clock_seconds); }

void SelectorCache::set_log(LogFn log) { log_ = log ? std::move(log) : process_log_fn(); }

void SelectorCache::_log(std::string_view level, const std::string& message) const {
    if (log_) log_(level, message);
}

std::vector<std::pair<std::string, CacheEntry>>::iterator SelectorCache::_find(std::string_view key) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
}

const CacheEntry* SelectorCache::peek(std::string_view key) const {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
    return it == entries_.end() ? nullptr : &it->second;
}

std::optional<SelectorDefinition> SelectorCache::get(std::string_view key, std::string_view url) {
    const auto it = _find(key);
    if (it == entries_.end()) {
        ++misses_;
        return std::nullopt;
    }
    // The test is strictly greater: stored at 1000 with TTL 300, the entry is served at 1300 and
    // removed at 1300.1.
    if (clock_() - it->second.timestamp > ttl_seconds_) {
        entries_.erase(it);
        ++misses_;
        _log(level::DEBUG, "Cache miss (expired): " + std::string(key));
        return std::nullopt;
    }
    const std::string wanted = comparable_pattern(url);
    // An empty pattern on either side matches anything; a mismatch leaves the entry stored for
    // other pages.
    if (!wanted.empty() && !it->second.url_pattern.empty() && wanted != it->second.url_pattern) {
        ++misses_;
        _log(level::DEBUG, "Cache miss (url mismatch): " + std::string(key));
        return std::nullopt;
    }
    ++it->second.hits;
    ++hits_;
    _log(level::DEBUG, "Cache hit: " + std::string(key) + " (hits: " + std::to_string(it->second.hits) + ")");
    return it->second.selector;
}

void SelectorCache::set(std::string_view key, const SelectorDefinition& selector, std::string_view url) {
    auto it = _find(key);
    // Only a new key can overflow the cache; replacing a key never evicts another.
    if (it == entries_.end() && !entries_.empty() && entries_.size() >= max_size_) {
        // min_element returns the first of equal minima, so the earliest-inserted of equally old
        // entries goes.
        const auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.second.timestamp < b.second.timestamp;
        });
        const std::string evicted = oldest->first;
        entries_.erase(oldest);
        _log(level::DEBUG, "Cache eviction: " + evicted);
        // erase invalidated the old end iterator held in it, so it is refreshed before the test
        // below.
        it = entries_.end();
    }
    // A replaced entry also gets a fresh timestamp and its hit count restarts at 0.
    CacheEntry entry{selector, clock_(), 0, comparable_pattern(url)};
    if (it != entries_.end()) {
        it->second = std::move(entry);
    } else {
        entries_.emplace_back(std::string(key), std::move(entry));
    }
    _log(level::DEBUG, "Cache set: " + std::string(key));
}

bool SelectorCache::invalidate(std::string_view key) {
    const auto it = _find(key);
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

void SelectorCache::clear() {
    entries_.clear();
    _log(level::INFO, "Selector cache cleared");
}

std::size_t SelectorCache::clear_for_url(std::string_view url) {
    const std::string pattern = comparable_pattern(url);
    const auto before = entries_.size();
    // Entries without a pattern are never removed, and a url whose pattern is empty removes
    // nothing.
    std::erase_if(entries_, [&](const auto& e) {
        return !e.second.url_pattern.empty() && e.second.url_pattern == pattern;
    });
    return before - entries_.size();
}

CacheStats SelectorCache::get_stats() const {
    CacheStats stats;
    stats.hits = hits_;
    stats.misses = misses_;
    const long long total = hits_ + misses_;
    // Three hits and one miss give 75.0; with no reads the rate is 0 rather than a division by
    // zero.
    const double rate = total > 0 ? static_cast<double>(hits_) / static_cast<double>(total) * 100.0 : 0.0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f%%", rate);
    stats.hit_rate = buf;
    stats.size = entries_.size();
    stats.max_size = max_size_;
    return stats;
}

SelectorCache selector_cache;

std::optional<SelectorDefinition> get_cached_selector(std::string_view key, std::string_view url) {
    return selector_cache.get(key, url);
}

void cache_selector(std::string_view key, const SelectorDefinition& selector, std::string_view url) {
    selector_cache.set(key, selector, url);
}

CacheStats get_cache_stats() { return selector_cache.get_stats(); }

}  // namespace kestrovan::esaj
