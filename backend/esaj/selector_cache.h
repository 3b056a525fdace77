// A small cache of the selector definition that last worked for each catalogue
// key, so that the next lookup of the key on the same kind of page tries it
// first. Entries expire by age (300 s by default, counted from when they were
// stored; reads do not refresh them) and are told apart by the URL pattern of
// the page they worked on (host plus first path segment).
//
// The cache is used only from the worker thread, like the element lookup that
// reads and writes it, and therefore has no lock.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/common/log.h"
#include "backend/esaj/selectors.h"

namespace kestrovan::esaj {

// The cache component is part of the engine: lookups read and write it.
inline constexpr bool SELECTOR_CACHE_AVAILABLE = true;

// Wall-clock seconds (floating point); injectable for tests.
using WallClock = std::function<double()>;
double wall_clock_seconds();

// The URL pattern of a URL: its host (with port, without any user
// information) followed by "/" and the first segment of its path; an empty path
// gives the host and "/" alone. "https://h/cpopg/open.do?x=1" -> "h/cpopg".
// Empty when the text is not an absolute URL with a host ("scheme://host...").
std::string url_pattern(std::string_view url);

struct CacheEntry {
    SelectorDefinition selector;  // the definition that worked
    double timestamp = 0.0;       // wall-clock seconds when stored; reads never refresh it
    long long hits = 0;           // reads that returned this entry
    std::string url_pattern;      // pattern of the page it worked on; empty when unknown
};

struct CacheStats {
    long long hits = 0;
    long long misses = 0;
    std::string hit_rate;  // "75.0%"; "0.0%" when nothing was counted
    std::size_t size = 0;
    std::size_t max_size = 0;

    // {"hits", "misses", "hit_rate", "size", "max_size"} in that order.
    nlohmann::ordered_json to_json() const;
};

class SelectorCache {
public:
    static constexpr std::size_t DEFAULT_MAX_SIZE = 100;
    static constexpr double DEFAULT_TTL_SECONDS = 300.0;

    // An empty `clock` means the system wall clock, an empty `log` the process log.
    explicit SelectorCache(std::size_t max_size = DEFAULT_MAX_SIZE, double ttl_seconds = DEFAULT_TTL_SECONDS,
                           WallClock clock = {}, LogFn log = {});

    // The cached definition for `key`, or nothing. An entry older than the TTL
    // is removed; an entry stored for another URL pattern stays but is not
    // returned. `url` may be a full URL (reduced to its pattern) or a pattern
    // (compared as it is); an empty `url` or an entry without a pattern always
    // matches. Every call counts one hit or one miss.
    std::optional<SelectorDefinition> get(std::string_view key, std::string_view url = {});

    // Stores `selector` as the definition that worked for `key` on `url`
    // (replacing any previous entry of the key). When a new key finds the cache
    // full, the entry stored longest ago is evicted first.
    void set(std::string_view key, const SelectorDefinition& selector, std::string_view url = {});

    // Removes the key's entry; true when there was one.
    bool invalidate(std::string_view key);
    // Removes every entry.
    void clear();
    // Removes every entry whose (non-empty) URL pattern is that of `url`;
    // returns how many.
    std::size_t clear_for_url(std::string_view url);

    CacheStats get_stats() const;

    std::size_t size() const { return entries_.size(); }
    std::size_t max_size() const { return max_size_; }
    double ttl_seconds() const { return ttl_seconds_; }
    // The entry of `key` without counting a read (diagnostics, tests).
    const CacheEntry* peek(std::string_view key) const;

    void set_clock(WallClock clock);
    void set_log(LogFn log);

private:
    std::vector<std::pair<std::string, CacheEntry>>::iterator _find(std::string_view key);
    void _log(std::string_view level, const std::string& message) const;

    std::size_t max_size_;
    double ttl_seconds_;
    WallClock clock_;
    LogFn log_;
    // Insertion-ordered, so that ties of timestamps evict the earliest key.
    std::vector<std::pair<std::string, CacheEntry>> entries_;
    long long hits_ = 0;
    long long misses_ = 0;
};

// The process-wide cache with the default limits.
extern SelectorCache selector_cache;

// The same operations on the process-wide cache.
std::optional<SelectorDefinition> get_cached_selector(std::string_view key, std::string_view url = {});
void cache_selector(std::string_view key, const SelectorDefinition& selector, std::string_view url = {});
CacheStats get_cache_stats();

}  // namespace kestrovan::esaj
