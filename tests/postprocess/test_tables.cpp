// Ruled tables: the lattice finder on drawn segments, and tables read from
// real PDFs (stroked rules, thin filled rectangles with a gap, a lone frame).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "backend/postprocess/tables.h"
#include "tests/support/test_support.h"

using namespace kestrovan::postprocess;

namespace {

// Directory of the fixture PDFs (`ruled_table.pdf`, `case_file.pdf`), fixed at build time by the
// `KV_TEXT_TEST_DATA` macro.
const std::filesystem::path DATA = KV_TEXT_TEST_DATA;

// The rules of a grid: `xs` and `ys` are the column and row lines.
std::vector<Segment> grid(const std::vector<double>& xs, const std::vector<double>& ys) {
    std::vector<Segment> out;
    // Every row rule runs from the first to the last column line and every column rule from the
    // first to the last row line, so both lists must be non-empty and ascending. For example,
    // grid({0, 50, 100}, {0, 20, 40}) yields 3 horizontal then 3 vertical segments.
    for (double y : ys) out.push_back({xs.front(), y, xs.back(), y});
    for (double x : xs) out.push_back({x, ys.front(), x, ys.back()});
    return out;
}

// Rows of the grid as "x0,top-x1,bottom" texts ("-" for an absent cell).
std::vector<std::vector<std::string>> layout(const TableGrid& g) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : g.rows) {
        std::vector<std::string> r;
        for (const auto& cell : row) {
            // A place covered by a neighbouring merged cell holds no cell and is shown as "-", so
            // every row keeps one entry per column.
            if (!cell) {
                r.push_back("-");
                continue;
            }
            // Truncates toward zero, so a snapped coordinate of 1.0 prints as "1" and 12.5 would
            // print as "12".
            auto n = [](double v) { return std::to_string(static_cast<long>(v)); };
            r.push_back(n(cell->x0) + "," + n(cell->top) + "-" + n(cell->x1) + "," + n(cell->bottom));
        }
        rows.push_back(r);
    }
    return rows;
}

using Rows = std::vector<std::vector<std::string>>;

}  // namespace

TEST(LatticeFinder, RegularGridGivesRowsOfCells) {
    // Three column lines and three row lines make 2 x 2 cells, listed row by row from the smallest
    // y and left to right within a row.
    auto grids = find_table_grids(grid({0, 50, 100}, {0, 20, 40}));
    ASSERT_EQ(grids.size(), 1u);
    EXPECT_EQ(layout(grids[0]), (Rows{{"0,0-50,20", "50,0-100,20"}, {"0,20-50,40", "50,20-100,40"}}));
}

TEST(LatticeFinder, SnapsNearbyRulesJoinsGapsAndIgnoresDiagonalsAndCrumbs) {
    std::vector<Segment> segs = {
        // Top rule drawn twice, 2 pt apart (a thick rule as two strokes): snapped to y = 1.
        {0, 0, 100, 0},
        {0, 2, 100, 2},
        // Middle rule in two pieces with a 2 pt gap: joined.
        {0, 20, 49, 20},
        {51, 20, 100, 20},
        {0, 40, 100, 40},
        {0, 0, 0, 40},
        {50, 0, 50, 40},
        {100, 0, 100, 40},
        // A diagonal and a 2 pt crumb: ignored.
        {0, 0, 100, 40},
        {10, 30, 12, 30},
    };
    auto grids = find_table_grids(segs);
    ASSERT_EQ(grids.size(), 1u);
    // The top edge is 1, the mean of the strokes at 0 and 2. The joined middle rule still splits
    // the rows at 20, and neither the diagonal nor the crumb adds a cell.
    EXPECT_EQ(layout(grids[0]), (Rows{{"0,1-50,20", "50,1-100,20"}, {"0,20-50,40", "50,20-100,40"}}));
}

TEST(LatticeFinder, MergedCellLeavesAnAbsentPlace) {
    // The rule at x = 50 stops at the first row: the second row's first cell spans two columns.
    std::vector<Segment> segs = {
        {0, 0, 150, 0},  {0, 30, 150, 30},  {0, 60, 150, 60},  {0, 0, 0, 60},
        {50, 0, 50, 30}, {100, 0, 100, 60}, {150, 0, 150, 60},
    };
    auto grids = find_table_grids(segs);
    ASSERT_EQ(grids.size(), 1u);
    // The first cell of the second row spans 0 to 100 and so covers the second column's place,
    // which stays absent.
    EXPECT_EQ(layout(grids[0]),
              (Rows{{"0,0-50,30", "50,0-100,30", "100,0-150,30"}, {"0,30-100,60", "-", "100,30-150,60"}}));
}

TEST(LatticeFinder, LoneFrameIsNoTableAndTablesComeTopToBottom) {
    auto segs = grid({0, 100}, {0, 50});  // one cell
    // A single frame encloses only one cell, which is not counted as a table.
    EXPECT_TRUE(find_table_grids(segs).empty());
    auto lower = grid({10, 60, 110}, {300, 320, 340});
    auto upper = grid({200, 250, 300}, {100, 120});
    segs.insert(segs.end(), lower.begin(), lower.end());
    segs.insert(segs.end(), upper.begin(), upper.end());
    auto grids = find_table_grids(segs);
    ASSERT_EQ(grids.size(), 2u);
    // `upper` was appended after `lower`, yet it comes first: grids are ordered by their top edge,
    // not by the order of the segments.
    EXPECT_EQ(grids[0].bbox.top, 100);
    EXPECT_EQ(grids[1].bbox.top, 300);
    EXPECT_EQ(grids[1].rows.size(), 2u);
}

TEST(LatticeFinder, CellTextGroupsLinesAndWords) {
    TableGrid g = find_table_grids(grid({0, 100, 200}, {0, 40})).at(0);
    auto ch = [](const char* t, double x0, double baseline) {
        // A glyph box 5 pt wide, from 8 pt above the baseline to 2 pt below it; the fields are
        // text, x0, top, x1, bottom, baseline.
        return PlacedChar{t, x0, baseline - 8, x0 + 5, baseline + 2, baseline};
    };
    // Cell 1: "ab cd" (a blank char) on one line, "e" on a second line; cell 2: "f" then "g" after a 6 pt
    // gap.
    std::vector<PlacedChar> chars = {ch("e", 2, 30),   ch("a", 2, 12),    ch("b", 7, 12),
                                     ch(" ", 12, 12),  ch("c", 15, 12.5), ch("d", 20, 12.5),
                                     ch("f", 110, 12), ch("g", 121, 12)};
    // "e" is given first but lands on the second line: characters are ordered by line, then by x.
    // "c" and "d" sit half a point lower yet join the same line. "b" ends at 12 where the blank
    // starts, and "f" ends at 115 with "g" at 121, a gap that yields a space.
    Table t = read_table(g, chars);
    ASSERT_EQ(t.size(), 1u);
    ASSERT_TRUE(t[0].has_value());
    EXPECT_EQ(*t[0], (std::vector<TableCell>{std::string("ab cd\ne"), std::string("f g")}));
}

// ------------------------------------------------------------------ real PDFs

TEST(PdfTables, ReadsStrokedAndFilledRuledTablesButNotALoneFrame) {
    auto result = extract_tables_from_pdf(DATA / "ruled_table.pdf");
    // The streamed `*result.error` is evaluated only when the assertion fails, that is, when an
    // error is present.
    ASSERT_FALSE(result.error) << *result.error;
    ASSERT_EQ(result.pages.size(), 1u);
    const auto& tables = result.pages[0];
    ASSERT_EQ(tables.size(), 2u);

    const Table stroked = {
        std::vector<TableCell>{std::string("Parcela"), std::string("Vencimento"), std::string("Valor")},
        std::vector<TableCell>{std::string("1"), std::string("10/01/2024"), std::string("R$ 1.500,00")},
        std::vector<TableCell>{std::string("2"), std::string(""), std::string("R$ 2.000,00")},
    };
    EXPECT_EQ(tables[0], stroked);

    const Table filled = {
        std::vector<TableCell>{std::string("Autor"), std::string("Maria da Silva\nCPF omitido")},
        std::vector<TableCell>{std::string("Réu"), std::string("Banco Exemplo S.A.")},
    };
    EXPECT_EQ(tables[1], filled);
}

TEST(PdfTables, EveryPageGetsAnEntry) {
    auto result = extract_tables_from_pdf(DATA / "case_file.pdf");
    ASSERT_FALSE(result.error) << *result.error;
    ASSERT_EQ(result.pages.size(), 3u);
    // Pages without tables still get an empty entry, so `pages[i]` always matches page i.
    EXPECT_TRUE(result.pages[0].empty());
    ASSERT_EQ(result.pages[1].size(), 1u);
    // The single table on the second page has three rows.
    EXPECT_EQ(result.pages[1][0].size(), 3u);
    EXPECT_TRUE(result.pages[2].empty());
}

TEST(PdfTables, UnreadableFileReportsAnErrorAndNoPages) {
    kestrovan::test::TempDir dir;
    kestrovan::test::write_file(dir / "broken.pdf", "not a pdf at all");
    auto result = extract_tables_from_pdf(dir / "broken.pdf");
    EXPECT_TRUE(result.error.has_value());
    // Neither a file that cannot be parsed nor a missing one throws; both report through `error`
    // and leave no pages.
    EXPECT_TRUE(result.pages.empty());
    auto missing = extract_tables_from_pdf(dir / "missing.pdf");
    EXPECT_TRUE(missing.error.has_value());
}

TEST(PdfTables, ThreadsReadWithTheirOwnContexts) {
    const auto expected = extract_tables_from_pdf(DATA / "ruled_table.pdf");
    ASSERT_FALSE(expected.error);
    std::vector<PdfTables> results(3);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
        // Each thread writes only its own slot of `results`. Its last pass (k = 4, even) reads
        // `ruled_table.pdf`, so every slot should end equal to `expected`.
        threads.emplace_back([&, t] {
            for (int k = 0; k < 5; ++k)
                results[t] = extract_tables_from_pdf(DATA / (k % 2 ? "case_file.pdf" : "ruled_table.pdf"));
        });
    }
    for (auto& th : threads) th.join();
    for (const auto& r : results) {
        ASSERT_FALSE(r.error);
        EXPECT_EQ(r.pages, expected.pages);
    }
}

TEST(PdfTables, AccentedFileNamesAreRead) {
    kestrovan::test::TempDir dir;
    // A UTF-8 literal, so the path holds the accented characters whatever the narrow encoding of
    // the system is.
    const auto name = std::filesystem::path(u8"planilha de cálculo ação.pdf");
    std::filesystem::copy_file(DATA / "ruled_table.pdf", dir.path() / name);
    auto result = extract_tables_from_pdf(dir.path() / name);
    ASSERT_FALSE(result.error) << *result.error;
    ASSERT_EQ(result.pages.size(), 1u);
    EXPECT_EQ(result.pages[0].size(), 2u);
}
