// Table tests of the exact text formats, with expected texts taken from the
// Python behaviour each format reproduces.
#include <gtest/gtest.h>

#include <climits>

#include "backend/common/formats.h"

namespace f = kestrovan::formats;
using f::LocalDateTime;
using nlohmann::ordered_json;

TEST(Formats, Booleans) {
    EXPECT_EQ(f::py_bool(true), "True");
    EXPECT_EQ(f::py_bool(false), "False");
}

// The doubles nearest 0.15 and 2.675 lie just below those values, so they round down to "0.1" and
// "2.67". The double nearest 0.05 lies just above, so it gives "0.1".
TEST(Formats, FixedDecimalsRoundLikePrintf) {
    struct Case {
        double value;
        const char* one;
        const char* two;
    };
    const Case cases[] = {
        {0.05, "0.1", "0.05"},   {0.15, "0.1", "0.15"},  {0.25, "0.2", "0.25"},  {0.35, "0.3", "0.35"},
        {2.675, "2.7", "2.67"},  {1.45, "1.4", "1.45"},  {-0.05, "-0.1", "-0.05"}, {0.0, "0.0", "0.00"},
        {1e-7, "0.0", "0.00"},   {100.0 / 3, "33.3", "33.33"}, {12.345, "12.3", "12.35"}, {50.0, "50.0", "50.00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f::one_decimal(c.value), c.one) << c.value;
        EXPECT_EQ(f::two_decimals(c.value), c.two) << c.value;
    }
    // An exact half rounds to the even digit: 2.5 gives "2" and 3.5 gives "4".
    EXPECT_EQ(f::fixed(2.5, 0), "2");
    EXPECT_EQ(f::fixed(3.5, 0), "4");
}

// Shortest digits that read back to the same double. The text switches to an exponent at 1e16 and
// below 1e-4, and the exponent has at least two digits ("1e-05").
TEST(Formats, FloatsLikePythonRepr) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {1.0 / 3 * 100, "33.33333333333333"},
        {1e-5, "1e-05"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {1.5e-4, "0.00015"},
        {0.0001, "0.0001"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(f::py_float(value), text);
}

TEST(Formats, ListsLikePythonRepr) {
    using V = std::vector<std::string>;
    const std::pair<V, const char*> cases[] = {
        {V{"a", "b"}, "['a', 'b']"},
        {V{}, "[]"},
        {V{"it's"}, "[\"it's\"]"},
        {V{"say \"hi\""}, "['say \"hi\"']"},
        {V{"both ' and \""}, "['both \\' and \"']"},
        {V{"back\\slash"}, "['back\\\\slash']"},
        {V{"tab\tnl\n"}, "['tab\\tnl\\n']"},
        {V{"ação"}, "['ação']"},
        {V{std::string("\x7f\x00", 2) + "\u00a0\u200b"}, "['\\x7f\\x00\\xa0\\u200b']"},
        {V{"😀"}, "['😀']"},
        {V{"\ue000"}, "['\\ue000']"},
        {V{"export_txt", "comprimir_pdf"}, "['export_txt', 'comprimir_pdf']"},
    };
    for (const auto& [items, text] : cases) EXPECT_EQ(f::py_list_repr(items), text);
}

TEST(Formats, DurationsLikeTimedelta) {
    const std::int64_t s = 1000000;
    // Days are floored, so -1 s is "-1 day, 23:59:59". Microseconds are dropped rather than
    // rounded: 999999 still shows :04 and 500000 leaves no fraction.
    const std::pair<std::int64_t, const char*> cases[] = {
        {5 * s, "0:00:05"},
        {(26 * 3600 + 3 * 60 + 4) * s + 999999, "1 day, 2:03:04"},
        {(3 * 86400 + 1) * s, "3 days, 0:00:01"},
        {-1 * s, "-1 day, 23:59:59"},
        {(-2 * 86400 + 5) * s, "-2 days, 0:00:05"},
        {0, "0:00:00"},
        {(12 * 3600 + 3 * 60 + 4) * s + 500000, "12:03:04"},
    };
    for (const auto& [micros, text] : cases) EXPECT_EQ(f::duration_hms(micros), text);
}

TEST(Formats, DateTimes) {
    const LocalDateTime whole{2024, 3, 5, 7, 8, 9, 0};
    // 120 microseconds print as the six digits ".000120", and a zero fraction prints nothing.
    const LocalDateTime frac{2024, 3, 5, 7, 8, 9, 120};
    EXPECT_EQ(f::iso_datetime(whole), "2024-03-05T07:08:09");
    EXPECT_EQ(f::iso_datetime(whole, ' '), "2024-03-05 07:08:09");
    EXPECT_EQ(f::iso_datetime(frac), "2024-03-05T07:08:09.000120");
    EXPECT_EQ(f::iso_datetime(frac, ' '), "2024-03-05 07:08:09.000120");
    EXPECT_EQ(f::date_dmy(whole), "05/03/2024");
    EXPECT_EQ(f::time_hms(whole), "07:08:09");
    EXPECT_EQ(f::datetime_dmy_hms(whole), "05/03/2024 07:08:09");
    EXPECT_EQ(f::datetime_compact(whole), "20240305_070809");
    // Calendar arithmetic across a leap day and back.
    const LocalDateTime a{2024, 2, 28, 23, 0, 0, 0};
    const LocalDateTime b{2024, 3, 1, 1, 0, 0, 1};
    // 2024-02-28 23:00 to 2024-03-01 01:00 crosses 29 February: 26 hours plus 1 microsecond.
    EXPECT_EQ(f::micros_between(b, a), (26LL * 3600) * 1000000 + 1);
    EXPECT_EQ(LocalDateTime::from_micros(b.to_micros()), b);
    // Round trip before 1970, where the microseconds must stay positive.
    EXPECT_EQ(LocalDateTime::from_micros(LocalDateTime{1969, 12, 31, 23, 59, 59, 5}.to_micros()),
              (LocalDateTime{1969, 12, 31, 23, 59, 59, 5}));
}

TEST(Formats, JsonIndentedAsciiAndUtf8) {
    ordered_json v = ordered_json::object();
    v["b"] = 1;
    v["a"] = ordered_json::array({true, nullptr, 1.5, ordered_json::object(), ordered_json::array()});
    v["ç"] = "ã😀\x7f/\x01\b\f";
    EXPECT_EQ(f::json_pretty_ascii(v),
              "{\n  \"b\": 1,\n  \"a\": [\n    true,\n    null,\n    1.5,\n    {},\n    []\n  ],\n"
              "  \"\\u00e7\": \"\\u00e3\\ud83d\\ude00\\u007f/\\u0001\\b\\f\"\n}");
    ordered_json u = ordered_json::object();
    u["ç"] = "ã😀\x7f";
    // The UTF-8 form writes ç, ã, the emoji and DEL as raw bytes.
    EXPECT_EQ(f::json_pretty_utf8(u), "{\n  \"ç\": \"ã😀\x7f\"\n}");
    EXPECT_EQ(f::json_pretty_ascii(ordered_json::object()), "{}");
}

TEST(Formats, CanonicalJsonSortsKeysOnOneLine) {
    ordered_json v = ordered_json::object();
    v["b"] = 1;
    v["a"] = ordered_json::array({true, nullptr, 1.5});
    v["ç"] = "ã😀\x7f/\x01";
    v["n"] = ordered_json::object({{"z", 1}, {"y", ordered_json::object({{"d", 0}, {"c", -2}})}});
    // Keys are sorted at every depth, with ", " and ": " on one line; "ç" sorts after "n".
    EXPECT_EQ(f::json_canonical(v),
              "{\"a\": [true, null, 1.5], \"b\": 1, \"n\": {\"y\": {\"c\": -2, \"d\": 0}, \"z\": 1}, "
              "\"\\u00e7\": \"\\u00e3\\ud83d\\ude00\\u007f/\\u0001\"}");
    // Plain json input, not only ordered_json, gives the same canonical text.
    EXPECT_EQ(f::json_canonical(nlohmann::json::parse(R"({"x": [], "a": {}})")), "{\"a\": {}, \"x\": []}");
}

TEST(Formats, Sha1Hex) {
    EXPECT_EQ(f::sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(f::sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(f::sha1_hex(std::string(1000, 'a')), "291e9a6c66994949b57ba5e650361e98fc36b1ba");
    EXPECT_EQ(f::sha1_hex("ação"), "644592cf078fc24b8a439a9d59d286518b4aadcb");
}

TEST(Formats, WholeNumbersLikePythonInt) {
    const std::pair<const char*, std::optional<long long>> cases[] = {
        {" 42 ", 42},  {"+7", 7},           {"-3", -3},           {"1_000", 1000},     {"1__0", std::nullopt},
        {"_1", std::nullopt}, {"1_", std::nullopt}, {"4.0", std::nullopt}, {"", std::nullopt}, {"abc", std::nullopt},
        {"0x10", std::nullopt}, {" -0 ", 0}, {"two", std::nullopt}, {"99999999999999999999999", LLONG_MAX},
        {"-99999999999999999999999", LLONG_MIN}, {"-9223372036854775808", LLONG_MIN},
    };
    // Surrounding whitespace, a sign and single underscores between digits are accepted. Values
    // out of range clamp to LLONG_MAX or LLONG_MIN.
    for (const auto& [text, value] : cases) EXPECT_EQ(f::parse_int(text), value) << text;
}

TEST(Formats, TrimAndUtf8) {
    EXPECT_EQ(f::trim(" \t x y \r\n"), "x y");
    // Non-ASCII blanks such as no-break space and ideographic space are trimmed too.
    EXPECT_EQ(f::trim("\u00a0ação\u3000"), "ação");
    EXPECT_EQ(f::trim("   "), "");
    EXPECT_TRUE(f::is_valid_utf8("ação 😀"));
    EXPECT_FALSE(f::is_valid_utf8("a\xff"));
    // The offset is the byte where the broken sequence starts: "ab" takes bytes 0–1 and the
    // cut-off lead byte \xc3 is at 2.
    EXPECT_EQ(f::invalid_utf8_offset("ab\xc3"), 2u);
    EXPECT_EQ(f::to_lower_ascii("Page_Load"), "page_load");
}
