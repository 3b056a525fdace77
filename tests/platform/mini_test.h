// A few GoogleTest macros for the platform test when it is built for Windows
// with MinGW and run under Wine, where no GoogleTest build exists: TEST,
// EXPECT_/ASSERT_ TRUE, FALSE, EQ, NE, with a streamed message. main() runs
// every test and exits 1 when any check failed.
#pragma once

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace mini_test {

// Holds one registered test: its printed "suite.name" label and the function that TEST defines.
struct Case {
    const char* name;
    void (*body)();
};
// A function-local static, so registrations made during static initialization in any translation
// unit find the vector already built.
inline std::vector<Case>& cases() {
    static std::vector<Case> all;
    return all;
}
// Counts failed checks across all tests; main compares the count before and after each body to
// decide whether that test failed.
inline int& failures() {
    static int n = 0;
    return n;
}
// TEST defines a static object of this type at namespace scope, so each test is added before main
// runs, within one file in definition order.
struct Register {
    Register(const char* name, void (*body)()) { cases().push_back({name, body}); }
};
struct Message {
    std::ostringstream text;
    template <class T>
    Message& operator<<(const T& v) {
        text << v;
        return *this;
    }
};
struct Failure {
    const char* file;
    int line;
    const char* expression;
    // Assignment binds more loosely than <<, so the whole streamed message is built before this
    // prints it. Returning void keeps `return Failure{} = Message()` legal inside a void test
    // body.
    void operator=(const Message& m) const {
        ++failures();
        std::printf("%s:%d: check failed: %s %s\n", file, line, expression, m.text.str().c_str());
    }
};

}  // namespace mini_test

#define TEST(suite, name)                                                                        \
    static void suite##_##name();                                                                \
    static const mini_test::Register suite##_##name##_registered(#suite "." #name, &suite##_##name); \
    static void suite##_##name()

// The empty if branch with its else keeps a following else from binding to the macro. The Failure
// and any streamed operands are evaluated only when cond is false.
#define MINI_CHECK(cond, text, on_fail) \
    if (cond) {                         \
    } else                              \
        on_fail mini_test::Failure{__FILE__, __LINE__, text} = mini_test::Message()

#define EXPECT_TRUE(c) MINI_CHECK((c), #c, )
#define EXPECT_FALSE(c) MINI_CHECK(!(c), "!(" #c ")", )
#define EXPECT_EQ(a, b) MINI_CHECK((a) == (b), #a " == " #b, )
#define EXPECT_NE(a, b) MINI_CHECK((a) != (b), #a " != " #b, )
// The ASSERT_ forms put return in front of the failure, so they leave only the current test body;
// main still runs the remaining tests.
#define ASSERT_TRUE(c) MINI_CHECK((c), #c, return)
#define ASSERT_FALSE(c) MINI_CHECK(!(c), "!(" #c ")", return)
#define ASSERT_EQ(a, b) MINI_CHECK((a) == (b), #a " == " #b, return)
#define ASSERT_NE(a, b) MINI_CHECK((a) != (b), #a " != " #b, return)

// A test fails when its body added any failure; the exit code is 1 if one or more tests failed.
#define MINI_TEST_MAIN                                                            \
    int main() {                                                                  \
        int failed_cases = 0;                                                     \
        for (const auto& c : mini_test::cases()) {                                \
            const int before = mini_test::failures();                             \
            std::printf("[ RUN      ] %s\n", c.name);                             \
            c.body();                                                             \
            const bool ok = mini_test::failures() == before;                      \
            if (!ok) ++failed_cases;                                              \
            std::printf("[ %s ] %s\n", ok ? "      OK" : " FAILED ", c.name);     \
        }                                                                         \
        std::printf("%d tests, %d failed\n", static_cast<int>(mini_test::cases().size()), failed_cases); \
        return failed_cases == 0 ? 0 : 1;                                         \
    }
