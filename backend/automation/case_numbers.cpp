#include "backend/automation/case_numbers.h"

#include <cstddef>

namespace kestrovan {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the formatted unified number starting at text[i], or 0.
std::size_t formatted_length_at(std::string_view text, std::size_t i) {
    static constexpr std::string_view SHAPE = "DDDDDDD-DD.DDDD.D.DD.DDDD";
    if (i + SHAPE.size() > text.size()) return 0;
    for (std::size_t k = 0; k < SHAPE.size(); ++k) {
        const char c = text[i + k];
        if (SHAPE[k] == 'D' ? !is_digit(c) : c != SHAPE[k]) return 0;
    }
    return SHAPE.size();
}

// Length of the digit run starting at text[i].
std::size_t digit_run_at(std::string_view text, std::size_t i) {
    std::size_t n = 0;
    while (i + n < text.size() && is_digit(text[i + n])) ++n;
    return n;
}

// The 20 digits of a unified number in the order NNNNNNN DD AAAA J TR OOOO.
bool check_digits_agree(std::string_view digits) {
    if (digits.size() != 20) return false;
    // NNNNNNN AAAA J TR OOOO DD: the check digits moved to the end.
    const std::string reordered = std::string(digits.substr(0, 7)) + std::string(digits.substr(9)) +
                                  std::string(digits.substr(7, 2));
    unsigned remainder = 0;
    for (char c : reordered) remainder = (remainder * 10 + static_cast<unsigned>(c - '0')) % 97;
    return remainder == 1;
}

}  // namespace

std::vector<std::string> unified_numbers_in(std::string_view line) {
    std::vector<std::string> found;
    std::size_t i = 0;
    while (i < line.size()) {
        if (!is_digit(line[i]) || (i > 0 && is_digit(line[i - 1]))) {
            ++i;
            continue;
        }
        if (const std::size_t n = formatted_length_at(line, i); n > 0 && (i + n == line.size() || !is_digit(line[i + n]))) {
            found.emplace_back(line.substr(i, n));
            i += n;
            continue;
        }
        const std::size_t run = digit_run_at(line, i);
        if (run == 20) found.emplace_back(line.substr(i, run));
        i += run;
    }
    return found;
}

std::vector<std::string> cases_in_line(std::string_view line) {
    auto numbers = unified_numbers_in(line);
    if (numbers.empty() || (numbers.size() == 1 && numbers.front() == line)) return {std::string(line)};
    return numbers;
}

CheckDigits check_case_number(std::string_view case_line) {
    std::string digits;
    for (char c : case_line) {
        if (is_digit(c)) {
            digits += c;
        } else if (c != '.' && c != '-') {
            return CheckDigits::not_unified;
        }
    }
    // Only the two unified spellings count: 20 digits in a row, or the
    // formatted shape; anything else is some other numbering.
    const bool shaped = (digits.size() == case_line.size() && digits.size() == 20) ||
                        formatted_length_at(case_line, 0) == case_line.size();
    if (!shaped || digits.size() != 20) return CheckDigits::not_unified;
    return check_digits_agree(digits) ? CheckDigits::valid : CheckDigits::invalid;
}

std::vector<std::string> cases_with_invalid_check_digits(const std::vector<std::string>& cases) {
    std::vector<std::string> invalid;
    for (const auto& line : cases) {
        if (check_case_number(line) == CheckDigits::invalid) invalid.push_back(line);
    }
    return invalid;
}

}  // namespace kestrovan
