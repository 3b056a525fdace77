// Unified case numbers: check digits (ISO 7064 mod 97-10) and numbers taken
// out of pasted text, as the case list of the window and of the command-line
// runner reads them.
#include <gtest/gtest.h>

#include "backend/automation/case_numbers.h"
#include "backend/automation/task_records.h"

namespace kestrovan {
namespace {

TEST(CheckDigits, RealShapedNumbers) {
    struct Row {
        const char* line;
        CheckDigits expected;
    };
    const Row rows[] = {
        {"1500345-04.2021.8.26.0050", CheckDigits::valid},
        {"0012345-45.2019.4.03.6100", CheckDigits::valid},   // federal court, region 3
        {"0001234-08.2023.8.26.0100", CheckDigits::valid},
        {"15003450420218260050", CheckDigits::valid},        // 20 digits, no punctuation
        {"1500345-05.2021.8.26.0050", CheckDigits::invalid},  // check digit changed
        {"1500346-04.2021.8.26.0050", CheckDigits::invalid},  // one digit of the number changed
        {"1503045-04.2021.8.26.0050", CheckDigits::invalid},  // two digits swapped
        {"1500345-40.2021.8.26.0050", CheckDigits::invalid},  // check digits swapped
        {"1500345-04.2012.8.26.0050", CheckDigits::invalid},  // year digits swapped
        {"15003450520218260050", CheckDigits::invalid},
        {"0001234-56.2023.8.26.0100", CheckDigits::invalid},
        {"583.00.2009.123456-7", CheckDigits::not_unified},  // older numbering
        {"1234/2020", CheckDigits::not_unified},
        {"150034504202182600501", CheckDigits::not_unified},  // 21 digits
        {"1500345-04.2021.8.26.005", CheckDigits::not_unified},
        {"1500345-04-2021-8-26-0050", CheckDigits::not_unified},
        {"", CheckDigits::not_unified},
    };
    for (const auto& row : rows) EXPECT_EQ(check_case_number(row.line), row.expected) << row.line;
}

TEST(CheckDigits, InvalidLinesAreNamedInOrder) {
    const std::vector<std::string> cases = {"1500345-04.2021.8.26.0050", "1500345-05.2021.8.26.0050",
                                            "583.00.2009.123456-7", "15003450520218260050"};
    EXPECT_EQ(cases_with_invalid_check_digits(cases),
              (std::vector<std::string>{"1500345-05.2021.8.26.0050", "15003450520218260050"}));
}

TEST(NumbersInText, TableOfLines) {
    struct Row {
        const char* line;
        std::vector<std::string> cases;
    };
    const Row rows[] = {
        {"1500345-04.2021.8.26.0050", {"1500345-04.2021.8.26.0050"}},
        {"Proc. 1500345-04.2021.8.26.0050 (urgente)", {"1500345-04.2021.8.26.0050"}},
        {"Cliente A\t1500345-04.2021.8.26.0050\tR$ 1.234,00\t12/03/2024", {"1500345-04.2021.8.26.0050"}},
        {"Silva;15003450420218260050;ativo", {"15003450420218260050"}},
        {"1500345-04.2021.8.26.0050 e 0012345-45.2019.4.03.6100",
         {"1500345-04.2021.8.26.0050", "0012345-45.2019.4.03.6100"}},
        {"15003450420218260050", {"15003450420218260050"}},
        // No unified number: the line stays as typed (older numbering).
        {"583.00.2009.123456-7", {"583.00.2009.123456-7"}},
        {"nº 1234/2020", {"nº 1234/2020"}},
        // Digits glued to the shape or a longer run are not a unified number.
        {"x 91500345-04.2021.8.26.0050", {"x 91500345-04.2021.8.26.0050"}},
        {"x 1500345-04.2021.8.26.00501", {"x 1500345-04.2021.8.26.00501"}},
        {"conta 150034504202182600501", {"conta 150034504202182600501"}},
    };
    for (const auto& row : rows) EXPECT_EQ(cases_in_line(row.line), row.cases) << row.line;
}

TEST(NumbersInText, CaseListTakesNumbersOutAndDeduplicates) {
    const std::string box =
        "Proc. 1500345-04.2021.8.26.0050 (urgente)\n"
        "1500345-04.2021.8.26.0050\n"
        "Réu: Fulano | 0012345-45.2019.4.03.6100 | 0001234-08.2023.8.26.0100\n";
    EXPECT_EQ(expand_case_lines(box).size(), 4u);
    EXPECT_EQ(parse_case_list(box), (std::vector<std::string>{"1500345-04.2021.8.26.0050", "0012345-45.2019.4.03.6100",
                                                              "0001234-08.2023.8.26.0100"}));
    // The folder is named by the number, not by the note around it.
    EXPECT_EQ(safe_case_number(parse_case_list("Proc. 1500345-04.2021.8.26.0050 (urgente)").front()),
              "1500345-04.2021.8.26.0050");
}

}  // namespace
}  // namespace kestrovan
