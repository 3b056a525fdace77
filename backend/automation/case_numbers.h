// Unified case numbers (NNNNNNN-DD.AAAA.J.TR.OOOO, 20 digits): finding them
// inside a pasted line and checking their two check digits.
//
// A line typed or pasted into the case list is often more than the number: a
// note ("Proc. 0001234-08.2023.8.26.0100 (urgente)"), or a spreadsheet row
// with the number among other cells. When a line holds unified numbers among
// other text, each number is a case of its own; a line with no unified number
// (an older numbering scheme, a number typed in pieces) stays as typed.
//
// The check digits DD are ISO 7064 mod 97-10 over the other eighteen digits:
// the number read as NNNNNNN AAAA J TR OOOO DD leaves remainder 1 when divided
// by 97. A mistyped digit almost always breaks it, and a search on the portal
// for such a number ends minutes later as "not found".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrovan {

// The unified numbers found in a line, in order, each as written there: the
// formatted shape NNNNNNN-DD.AAAA.J.TR.OOOO, or 20 digits in a row. A digit
// run longer than 20, or a formatted shape glued to more digits, is not one.
std::vector<std::string> unified_numbers_in(std::string_view line);

// The cases a line of the list stands for: the line itself when it is exactly
// one unified number or holds none; otherwise each unified number it holds.
std::vector<std::string> cases_in_line(std::string_view line);

enum class CheckDigits {
    valid,        // a unified number whose check digits agree
    invalid,      // a unified number whose check digits do not agree
    not_unified,  // not 20 digits in the unified shape: nothing to check
};

// The check of one case line: its digits (only digits, "." and "-" count, and
// they must form a unified number) against its check digits.
CheckDigits check_case_number(std::string_view case_line);

// The lines of `cases` whose check digits do not agree, in order.
std::vector<std::string> cases_with_invalid_check_digits(const std::vector<std::string>& cases);

}  // namespace kestrovan
