// The ruled-table finder on pages that draw thousands of strokes (a drawing,
// a hatched area, a dense grid): such a page is left unsearched with a line
// saying why, in bounded time and memory, the other pages keep their tables,
// and a stop ends the reading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/postprocess/tables.h"
#include "tests/support/child_process.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/test_support.h"

namespace kestrovan::postprocess {
namespace {

namespace fs = std::filesystem;
namespace pdf = kestrovan::test::pdf;

// A 2 x 2 ruled table with a word in each cell.
pdf::Page table_page() {
    pdf::Page page;
    for (double y : {700.0, 680.0, 660.0}) page.lines.push_back({100, y, 300, y, 1});
    for (double x : {100.0, 200.0, 300.0}) page.lines.push_back({x, 660, x, 700, 1});
    page.texts = {{110, 686, 10, "Parte"}, {210, 686, 10, "Valor"}, {110, 666, 10, "Autor"}, {210, 666, 10, "100"}};
    return page;
}

// `n` horizontal and `n` vertical rules 5 points apart, all crossing:
// n * n crossings.
pdf::Page dense_grid_page(int n) {
    pdf::Page page;
    const double size = 200 + 5.0 * n;
    page.media_box = std::array<double, 4>{0, 0, size, size};
    const double end = 100 + 5.0 * (n - 1);
    for (int i = 0; i < n; ++i) {
        const double at = 100 + 5.0 * i;
        page.lines.push_back({100, at, end, at, 0.2});
        page.lines.push_back({at, 100, at, end, 0.2});
    }
    return page;
}

// `n` x `n` small "+" marks 10 points apart (a hatched area): 2 n^2 strokes.
pdf::Page hatched_page(int n) {
    pdf::Page page;
    const double size = 100 + 10.0 * n;
    page.media_box = std::array<double, 4>{0, 0, size, size};
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const double x = 50 + 10.0 * i;
            const double y = 50 + 10.0 * j;
            page.lines.push_back({x - 2, y, x + 2, y, 0.2});
            page.lines.push_back({x, y - 2, x, y + 2, 0.2});
        }
    }
    return page;
}

TEST(TableBounds, PagesWithThousandsOfStrokesAreSkippedInBoundedTimeAndMemory) {
    test::TempDir dir;
    const fs::path path = dir / "laudo.pdf";
    // 1500 + 1500 rules (2.25 million crossings) and 173 x 173 marks (59858 strokes).
    pdf::write_pdf(pdf::document_of({table_page(), dense_grid_page(1500), hatched_page(173), table_page()}), path);

    // In a child process: its memory is measured, and a finder without
    // bounds (hours, gigabytes) is killed at the deadline instead of hanging
    // the suite.
    const test::ChildResult r = test::run_in_child(
        [&] {
            std::vector<std::string> debug;
            const PdfTables t = extract_tables_from_pdf(path, {}, [&](const std::string& line) { debug.push_back(line); });
            if (t.error || t.stopped || t.pages.size() != 4) return 1;
            if (t.pages[0].size() != 1 || t.pages[3].size() != 1) return 2;  // the real tables are still read
            if (!t.pages[1].empty() || !t.pages[2].empty()) return 3;
            const auto& cells = t.pages[3][0];
            if (cells.size() != 2 || !cells[0] || (*cells[0])[1] != std::optional<std::string>("Valor")) return 4;
            const std::vector<std::string> want = {
                "Tabelas não procuradas na página 2: 2250000 cruzamentos de linhas (limite 100000)",
                "Tabelas não procuradas na página 3: mais de 50000 traços desenhados"};
            if (t.skipped != want || debug != want) return 5;
            return 0;
        },
        std::chrono::seconds(600));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << "1: read failed, 2: tables lost, 3: tables on busy pages, 4: cell text, 5: lines";
    EXPECT_LT(r.peak_rss_kb, test::ONE_GIGABYTE_KB);
    std::printf("peak_rss_kb=%ld\n", r.peak_rss_kb);
}

TEST(TableBounds, EdgeAndCrossingCapsApplyToTheStrokesGiven) {
    LatticeSettings settings;
    settings.max_edges = 10;
    std::vector<Segment> segments;
    for (int i = 0; i < 6; ++i) {
        const double at = 10.0 * i;
        segments.push_back({0, at, 50, at});   // horizontal
        segments.push_back({at, 0, at, 50});   // vertical
    }
    GridSearch search = search_table_grids(segments, settings);
    EXPECT_TRUE(search.grids.empty());
    EXPECT_EQ(search.skipped, "12 linhas (limite 10)");

    settings.max_edges = 12;
    settings.max_vertices = 35;
    search = search_table_grids(segments, settings);
    EXPECT_EQ(search.skipped, "36 cruzamentos de linhas (limite 35)");

    settings.max_vertices = 36;
    search = search_table_grids(segments, settings);
    EXPECT_EQ(search.skipped, "");
    ASSERT_EQ(search.grids.size(), 1u);
    EXPECT_EQ(search.grids[0].rows.size(), 5u);
}

TEST(TableBounds, AStopEndsTheReadingBetweenPagesAndWithinOne) {
    test::TempDir dir;
    const fs::path path = dir / "tabelas.pdf";
    pdf::write_pdf(pdf::document_of({table_page(), table_page(), table_page()}), path);
    const PdfTables none = extract_tables_from_pdf(path, [] { return true; });
    EXPECT_TRUE(none.stopped);
    EXPECT_TRUE(none.pages.empty());

    // A stop that comes while the reading is under way.
    int asked = 0;
    const PdfTables t = extract_tables_from_pdf(path, [&] { return ++asked > 4; });
    EXPECT_TRUE(t.stopped);
    EXPECT_FALSE(t.error.has_value());
    EXPECT_GE(t.pages.size(), 1u);
    EXPECT_LT(t.pages.size(), 3u);
    for (const auto& page : t.pages) EXPECT_EQ(page.size(), 1u);  // pages read before the stop keep their table

    // Within a page: the cell search asks too.
    std::vector<Segment> grid;
    for (int i = 0; i < 40; ++i) {
        grid.push_back({0, 10.0 * i, 390, 10.0 * i});
        grid.push_back({10.0 * i, 0, 10.0 * i, 390});
    }
    int calls = 0;
    const GridSearch search = search_table_grids(grid, {}, [&] { return ++calls > 2; });
    EXPECT_TRUE(search.stopped);
    EXPECT_TRUE(search.grids.empty());
}

}  // namespace
}  // namespace kestrovan::postprocess
