/*
 * Wraps 8-bit PCRE2 in Regex. Each pattern is compiled twice, plain and anchored, with JIT where
 * available, UTF and Unicode properties, tolerance of invalid UTF-8, and line feed as the only
 * newline. search() and match() make one match attempt through run(), count() walks the successive
 * matches, and sub() does a global substitution. Match data is created per call, and every call
 * uses a per-thread match context with its own JIT stack, so a compiled Regex is only read while
 * matching. Compile errors throw std::logic_error, match errors std::runtime_error and allocation
 * failures std::bad_alloc.
 */
#include "backend/postprocess/text_regex.h"

// This must be defined before <pcre2.h> is included to select the 8-bit code-unit API.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <stdexcept>

namespace kestrovan::postprocess {

namespace {

std::string pcre_message(int code) {
    PCRE2_UCHAR buf[256];
    // A negative result (unknown code or a buffer that is too small) falls back to the numeric
    // message below.
    int n = pcre2_get_error_message(code, buf, sizeof(buf));
    if (n < 0)
        return "PCRE2 error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// One match context with a JIT stack per thread: the default 32 KiB machine
// stack is too small for the long lazy quantifiers of the boilerplate patterns.
struct ThreadMatchContext {
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* stack = nullptr;
    ThreadMatchContext() {
        context = pcre2_match_context_create(nullptr);
        // The JIT stack starts at 64 KiB and may grow to 4 MiB.
        stack = pcre2_jit_stack_create(64 * 1024, 4 * 1024 * 1024, nullptr);
        // If either creation fails, no stack is assigned. A null context then makes PCRE2 use its
        // defaults.
        if (context && stack)
            pcre2_jit_stack_assign(context, nullptr, stack);
    }
    ~ThreadMatchContext() {
        if (stack)
            pcre2_jit_stack_free(stack);
        if (context)
            pcre2_match_context_free(context);
    }
    // Not copyable, because the destructor frees both pointers.
    ThreadMatchContext(const ThreadMatchContext&) = delete;
    ThreadMatchContext& operator=(const ThreadMatchContext&) = delete;
};

pcre2_match_context* thread_match_context() {
    // Built on a thread's first match and freed when that thread exits.
    thread_local ThreadMatchContext ctx;
    return ctx.context;
}

// An empty string_view may have a null data pointer; a one-byte static buffer stands in so PCRE2
// always gets a valid address.
PCRE2_SPTR subject_ptr(std::string_view s) {
    static const char empty[1] = {0};
    return reinterpret_cast<PCRE2_SPTR>(s.data() ? s.data() : empty);
}

struct MatchDataDeleter {
    void operator()(pcre2_match_data* md) const { pcre2_match_data_free(md); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

}  // namespace

Regex::Regex(std::string_view pattern, std::uint32_t flags) : pattern_(pattern), flags_(flags) {
    // PCRE2_UCP makes `\d`, `\w`, `\s` and `\b` follow Unicode properties. PCRE2_MATCH_INVALID_UTF
    // lets subjects with malformed UTF-8 be matched instead of rejected.
    std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (flags & RE_IGNORECASE)
        options |= PCRE2_CASELESS;
    if (flags & RE_MULTILINE)
        options |= PCRE2_MULTILINE | PCRE2_ALT_CIRCUMFLEX;
    if (flags & RE_DOTALL)
        options |= PCRE2_DOTALL;

    pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
    if (!cctx)
        throw std::bad_alloc();
    // With LF as the only newline, `.`, `^` and `$` treat a CR as an ordinary character.
    pcre2_set_newline(cctx, PCRE2_NEWLINE_LF);
    pcre2_set_bsr(cctx, PCRE2_BSR_UNICODE);
    auto build = [&](std::uint32_t extra) {
        int err = 0;
        PCRE2_SIZE err_offset = 0;
        pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(),
                                         options | extra, &err, &err_offset, cctx);
        // The compile context is freed before the throw, so the catch below only has to free
        // code_.
        if (!code) {
            pcre2_compile_context_free(cctx);
            throw std::logic_error("invalid pattern '" + pattern_ + "' at offset " +
                                   std::to_string(err_offset) + ": " + pcre_message(err));
        }
        // Without JIT support (some platforms) the interpreter serves; results are the same.
        (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
        return code;
    };
    // If this first build throws, nothing else has been allocated: the lambda has already freed
    // cctx.
    code_ = build(0);
    try {
        // A second, anchored compilation serves match(): anchoring at match
        // time would make PCRE2 leave the JIT code for its interpreter.
        anchored_ = build(PCRE2_ANCHORED);
    } catch (...) {
        pcre2_code_free(code_);
        throw;
    }
    pcre2_compile_context_free(cctx);
}

// A moved-from object holds null pointers, so its destructor frees nothing.
Regex::~Regex() {
    if (code_)
        pcre2_code_free(code_);
    if (anchored_)
        pcre2_code_free(anchored_);
}

// Being noexcept lets std::vector move Regex objects when it reallocates, as build() does in
// text_patterns.cpp.
Regex::Regex(Regex&& other) noexcept
    : pattern_(std::move(other.pattern_)),
      flags_(other.flags_),
      code_(other.code_),
      anchored_(other.anchored_) {
    other.code_ = nullptr;
    other.anchored_ = nullptr;
}

// A match is tried from offset 0 with no options. Any non-negative return code counts as a match.
bool Regex::run(pcre2_real_code_8* code, std::string_view subject) const {
    MatchData md(pcre2_match_data_create_from_pattern(code, nullptr));
    if (!md)
        throw std::bad_alloc();
    int rc = pcre2_match(code, subject_ptr(subject), subject.size(), 0, 0, md.get(), thread_match_context());
    if (rc >= 0)
        return true;
    if (rc == PCRE2_ERROR_NOMATCH)
        return false;
    throw std::runtime_error("regex match failed (" + pcre_message(rc) + ")");
}

bool Regex::search(std::string_view subject) const {
    return run(code_, subject);
}

bool Regex::match(std::string_view subject) const {
    // Uses the anchored compilation, so the match has to start at offset 0. It does not have to
    // reach the end of the subject.
    return run(anchored_, subject);
}

std::size_t Regex::count(std::string_view subject) const {
    MatchData md(pcre2_match_data_create_from_pattern(code_, nullptr));
    if (!md)
        throw std::bad_alloc();
    std::size_t n = 0;
    PCRE2_SIZE start = 0;
    std::uint32_t options = 0;
    // Using `<=` allows a final empty match at the very end. Example: `x*` on "ab" matches empty
    // at offsets 0, 1 and 2, giving 3.
    while (start <= subject.size()) {
        int rc = pcre2_match(code_, subject_ptr(subject), subject.size(), start, options, md.get(),
                             thread_match_context());
        if (rc == PCRE2_ERROR_NOMATCH) {
            // A plain failure ends the count. A failure under the empty-refusing options instead
            // moves the start on.
            if (options == 0)
                break;
            // The empty match at `start` was refused: step one character on.
            ++start;
            // Skips UTF-8 continuation bytes (10xxxxxx), so the next attempt starts on a character
            // boundary.
            while (start < subject.size() && (static_cast<unsigned char>(subject[start]) & 0xC0) == 0x80)
                ++start;
            options = 0;
            continue;
        }
        if (rc < 0)
            throw std::runtime_error("regex match failed (" + pcre_message(rc) + ")");
        ++n;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
        start = ov[1];
        // After an empty match, the next attempt at the same offset must be anchored and
        // non-empty. This keeps the loop from counting the same empty match forever.
        options = (ov[0] == ov[1]) ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    }
    return n;
}

std::string Regex::sub(std::string_view subject, std::string_view replacement, bool expand) const {
    std::uint32_t options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
    // A literal replacement keeps `$` and group references from being expanded.
    if (!expand)
        options |= PCRE2_SUBSTITUTE_LITERAL;
    std::string out;
    // The first buffer guess is the subject plus the replacement plus 64 bytes. For example, a
    // 100-byte subject with a one-byte replacement gets 165 bytes.
    PCRE2_SIZE out_len = subject.size() + replacement.size() + 64;
    for (int attempt = 0; attempt < 2; ++attempt) {
        out.resize(out_len);
        PCRE2_SIZE len = out.size();
        int rc = pcre2_substitute(code_, subject_ptr(subject), subject.size(), 0, options, nullptr,
                                  thread_match_context(), subject_ptr(replacement), replacement.size(),
                                  reinterpret_cast<PCRE2_UCHAR*>(out.data()), &len);
        if (rc >= 0) {
            out.resize(len);
            return out;
        }
        if (rc != PCRE2_ERROR_NOMEMORY)
            throw std::runtime_error("regex substitution failed (" + pcre_message(rc) + ")");
        // A second attempt uses the length PCRE2 reports. If that also runs out of room, the throw
        // below follows.
        out_len = len;  // the length needed, reported thanks to OVERFLOW_LENGTH
    }
    throw std::runtime_error("regex substitution failed (output size)");
}

}  // namespace kestrovan::postprocess
