// Ruled tables of a PDF page, found from the lines the page draws.
//
// A lattice finder: the page's stroked and filled straight path segments
// become horizontal and vertical edges; edges close to each other are snapped
// onto one position and collinear pieces joined; their crossings are the
// vertices; four vertices connected by edges make a cell; cells sharing a
// corner make a table (one lone cell is not a table). A table reads as rows of
// cells (top to bottom, left to right); where the grid has no cell the entry is
// absent. A cell's text is made of the characters whose centre lies in it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrovan::postprocess {

using TableCell = std::optional<std::string>;            // absent: no cell at that place
using TableRow = std::optional<std::vector<TableCell>>;  // absent: no row at all
using Table = std::vector<TableRow>;
using PageTables = std::vector<Table>;

// An axis-aligned drawn segment in page space (points, origin top left).
struct Segment {
    double x0 = 0, top = 0, x1 = 0, bottom = 0;
    bool horizontal() const { return top == bottom; }
};

// A rectangle in page space.
struct Box {
    double x0 = 0, top = 0, x1 = 0, bottom = 0;
};

// One character with its box and its baseline, in page space.
struct PlacedChar {
    std::string text;  // UTF-8 of one code point
    double x0 = 0, top = 0, x1 = 0, bottom = 0;
    double baseline = 0;
};

// A table's cells laid out as rows of optional boxes.
struct TableGrid {
    Box bbox;
    std::vector<std::vector<std::optional<Box>>> rows;
};

// Tolerances of the finder, in points.
struct LatticeSettings {
    double snap_tolerance = 3.0;          // edges this close are put on one line
    double join_tolerance = 3.0;          // collinear pieces with gaps up to this are joined
    double edge_min_length = 3.0;         // shorter edges (after joining) are ignored
    double intersection_tolerance = 3.0;  // how far an edge may miss another and still cross it

    // Bounds of the work on one page. A page past one of them (a drawing, a
    // hatched area, a page of tiny strokes) is not searched for tables: its
    // time and memory would grow with the square of its strokes or worse.
    std::size_t max_edges = 4000;             // horizontal plus vertical edges, after joining
    std::size_t max_vertices = 100000;        // crossings of those edges
    std::size_t max_cell_steps = 20000000;    // candidate corners tried while forming cells
};

// Most straight segments collected from one page; a page drawing more is not
// searched for tables.
inline constexpr std::size_t MAX_PAGE_SEGMENTS = 50000;

// Why a page was not searched (empty when it was), for a DEBUG line.
struct GridSearch {
    std::vector<TableGrid> grids;
    std::string skipped;
    bool stopped = false;  // the stop test answered true
};

// A test without arguments that answers true once the user asked to stop.
using TableStopCheck = std::function<bool()>;

// The tables drawn by `segments` (any segment neither horizontal nor vertical
// is ignored), top to bottom, then left to right. Past a bound of `settings`
// the result has no grid and says why; `stop` is asked now and then and ends
// the search early.
GridSearch search_table_grids(const std::vector<Segment>& segments, const LatticeSettings& settings = {},
                              const TableStopCheck& stop = {});

// The grids of search_table_grids.
std::vector<TableGrid> find_table_grids(const std::vector<Segment>& segments,
                                        const LatticeSettings& settings = {});

// The text of every cell of `grid`: the characters whose centre lies in the
// cell, in lines by baseline, words split at blanks and at gaps wider than
// 3 points, joined by single blanks; lines joined by LF.
Table read_table(const TableGrid& grid, const std::vector<PlacedChar>& chars);

// Ruled tables of every page of a PDF, read with MuPDF.
struct PdfTables {
    std::vector<PageTables> pages;     // one entry per page read, in page order
    std::optional<std::string> error;  // set when reading stopped early; `pages` holds what was read
    bool stopped = false;              // reading ended early because `stop_check` answered true
    std::vector<std::string> skipped;  // one line per page not searched (too many strokes)
};
// `stop_check` (may be empty) is asked before each page and during the search
// of a page. Pages past the bounds of the search get no table and a line in
// `skipped`, which `debug_log` (may be empty) also receives.
PdfTables extract_tables_from_pdf(const std::filesystem::path& pdf_path, const TableStopCheck& stop_check = {},
                                  const std::function<void(const std::string&)>& debug_log = {});

}  // namespace kestrovan::postprocess
