// A compiled PCRE2 pattern in Unicode mode, shared read-only between threads.
//
// Every pattern of the text cleaning is compiled once (UTF + UCP, so \d \w \s
// \b and case folding cover all of Unicode) and JIT-compiled when the machine
// supports it. A compiled pattern is immutable; each match allocates its own
// match data, so one Regex may be used from any number of threads at once.
//
// Semantics follow the Perl/Python family the cleaning rules were written in:
// - only LF is a line break for `.`, `^` and `$`;
// - with MULTILINE, `^` also matches after a final LF (as Python's re does);
// - `$` without MULTILINE matches at the end or before a final LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct pcre2_real_code_8;

namespace kestrovan::postprocess {

enum RegexFlag : std::uint32_t {
    RE_NONE = 0,
    RE_IGNORECASE = 1u << 0,  // Unicode case folding
    RE_MULTILINE = 1u << 1,   // ^ and $ at every line start and end
    RE_DOTALL = 1u << 2,      // . matches line feeds too
};

class Regex {
  public:
    // Compiles `pattern`; a pattern that does not compile is a programming
    // error and throws std::logic_error naming the pattern and the offset.
    explicit Regex(std::string_view pattern, std::uint32_t flags = RE_NONE);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;
    Regex(Regex&& other) noexcept;
    Regex& operator=(Regex&&) = delete;

    // Whether the pattern matches anywhere in `subject`.
    bool search(std::string_view subject) const;
    // Whether the pattern matches at the start of `subject`.
    bool match(std::string_view subject) const;
    // Every non-overlapping match replaced by `replacement`, read literally
    // unless `expand` is true, in which case $1 / ${1} name groups.
    std::string sub(std::string_view subject, std::string_view replacement, bool expand = false) const;
    // Number of non-overlapping matches in `subject`.
    std::size_t count(std::string_view subject) const;

    const std::string& pattern() const { return pattern_; }
    std::uint32_t flags() const { return flags_; }

  private:
    bool run(pcre2_real_code_8* code, std::string_view subject) const;

    std::string pattern_;
    std::uint32_t flags_;
    pcre2_real_code_8* code_ = nullptr;      // matches anywhere
    pcre2_real_code_8* anchored_ = nullptr;  // matches at the start only
};

}  // namespace kestrovan::postprocess
