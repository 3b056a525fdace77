/*
 * Finds ruled tables from drawn segments in a fixed pipeline run by search_table_grids. Segments
 * are split into horizontal and vertical edges, snapped onto shared positions, joined and filtered
 * by length, with bounds checked between steps. Crossings become vertices keyed by exact (y, x),
 * and cells_from builds cells from them while a Budget counts the work and polls the stop test.
 * group_cells unites cells that share a corner, and grid_of lays each group out as rows by
 * distinct tops and columns by distinct lefts. read_table then fills each cell box with the
 * characters whose centres fall inside it.
 */
#include "backend/postprocess/tables.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <utility>

namespace kestrovan::postprocess {

namespace {

// ------------------------------------------------------------------ edges

double length(const Segment& s) {
    // Horizontal edges are measured along x and vertical edges along y; this assumes the
    // coordinates are ordered, which search_table_grids ensures first.
    return s.horizontal() ? s.x1 - s.x0 : s.bottom - s.top;
}

// Moves the positions of nearby parallel edges onto their cluster's mean: a
// cluster grows while each next position is within `tol` of the previous one.
void snap(std::vector<Segment>& edges, bool horizontal, double tol) {
    // The compared position is top for horizontal edges and x0 for vertical ones.
    auto pos = [horizontal](const Segment& s) { return horizontal ? s.top : s.x0; };
    std::vector<std::size_t> order(edges.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return pos(edges[a]) < pos(edges[b]); });
    std::size_t k = 0;
    while (k < order.size()) {
        std::size_t end = k + 1;
        while (end < order.size() && pos(edges[order[end]]) - pos(edges[order[end - 1]]) <= tol) ++end;
        double sum = 0;
        for (std::size_t j = k; j < end; ++j) sum += pos(edges[order[j]]);
        const double mean = sum / static_cast<double>(end - k);
        for (std::size_t j = k; j < end; ++j) {
            auto& e = edges[order[j]];
            if (horizontal)
                e.top = e.bottom = mean;
            else
                e.x0 = e.x1 = mean;
        }
        k = end;
    }
}

// Joins collinear edges whose gap is at most `tol`.
std::vector<Segment> join(std::vector<Segment> edges, bool horizontal, double tol) {
    // Sorting by line position, then by start, lets each edge be compared only with the last
    // joined edge.
    std::sort(edges.begin(), edges.end(), [horizontal](const Segment& a, const Segment& b) {
        if (horizontal)
            return a.top != b.top ? a.top < b.top : a.x0 < b.x0;
        return a.x0 != b.x0 ? a.x0 < b.x0 : a.top < b.top;
    });
    std::vector<Segment> out;
    for (const auto& e : edges) {
        if (!out.empty()) {
            auto& last = out.back();
            // Exact equality of top is enough because snap has already put nearby edges on one
            // value. With tol 3, pieces 0..10 and 12..20 join into 0..20; a piece starting at 14
            // would stay separate.
            if (horizontal && last.top == e.top && e.x0 <= last.x1 + tol) {
                last.x1 = std::max(last.x1, e.x1);
                continue;
            }
            if (!horizontal && last.x0 == e.x0 && e.top <= last.bottom + tol) {
                last.bottom = std::max(last.bottom, e.bottom);
                continue;
            }
        }
        out.push_back(e);
    }
    return out;
}

// ------------------------------------------------------------------ vertices

struct Vertex {
    double x = 0, y = 0;
    std::set<std::size_t> verticals;    // indices of the vertical edges through it
    std::set<std::size_t> horizontals;  // indices of the horizontal edges through it
};

// True when any edge index appears in both sets, meaning the two vertices lie on one common edge.
bool share(const std::set<std::size_t>& a, const std::set<std::size_t>& b) {
    for (auto v : a) {
        if (b.count(v))
            return true;
    }
    return false;
}

using Point = std::pair<double, double>;  // (y, x): sorts top to bottom, then left to right

// Several edge pairs can land on the same snapped point, so one vertex gathers all the edges that
// pass through it.
std::map<Point, Vertex> intersections(const std::vector<Segment>& vs, const std::vector<Segment>& hs,
                                      double tol) {
    std::map<Point, Vertex> out;
    for (std::size_t i = 0; i < vs.size(); ++i) {
        const auto& v = vs[i];
        for (std::size_t j = 0; j < hs.size(); ++j) {
            const auto& h = hs[j];
            // The tolerance lets an edge that stops just short still cross. With tol 3, a
            // horizontal from x 0 to 99 at top 48 meets a vertical at x 100 spanning 50..200,
            // giving vertex (48, 100).
            if (v.x0 < h.x0 - tol || v.x0 > h.x1 + tol)
                continue;
            if (h.top < v.top - tol || h.top > v.bottom + tol)
                continue;
            auto& vx = out[{h.top, v.x0}];
            vx.x = v.x0;
            vx.y = h.top;
            vx.verticals.insert(i);
            vx.horizontals.insert(j);
        }
    }
    return out;
}

// Bounds the work of the cell search: counts steps and asks the stop test
// every few thousand of them.
struct Budget {
    // Once exhausted or stopped is set, every later spend returns false, so each loop in
    // cells_from unwinds at its next step.
    std::size_t steps_left = 0;
    const TableStopCheck* stop = nullptr;
    std::size_t until_stop_check = 0;
    bool exhausted = false;
    bool stopped = false;

    bool spend(std::size_t steps = 1) {
        if (exhausted || stopped) return false;
        // Asking for more steps than remain sets exhausted without spending any; with steps_left 0
        // the first call fails.
        if (steps > steps_left) {
            exhausted = true;
            return false;
        }
        steps_left -= steps;
        // until_stop_check starts at 0, so the stop test runs on the first spend and then after
        // about every 4096 steps.
        if (until_stop_check <= steps) {
            until_stop_check = 4096;
            if (stop && *stop && (*stop)()) {
                stopped = true;
                return false;
            }
        } else {
            until_stop_check -= steps;
        }
        return true;
    }
};

// From each vertex, the smallest cell whose top-left corner it is: the nearest
// vertex below on a shared vertical edge, the nearest to the right on a shared
// horizontal edge, and a bottom-right vertex connected to both.
std::vector<Box> cells_from(const std::map<Point, Vertex>& vertices, Budget& budget) {
    // Vertices by column (top to bottom) and by row (left to right), each
    // with its position in that list.
    std::map<double, std::vector<const Vertex*>> by_x, by_y;
    // The vertex map iterates by (y, x), so each column fills top to bottom and each row left to
    // right; place holds each vertex's index in both lists.
    std::map<const Vertex*, std::pair<std::size_t, std::size_t>> place;
    for (const auto& [key, v] : vertices) {
        auto& column = by_x[v.x];
        auto& row = by_y[v.y];
        place[&v] = {column.size(), row.size()};
        column.push_back(&v);
        row.push_back(&v);
    }
    std::vector<Box> cells;
    for (const auto& [key, p] : vertices) {
        const auto& column = by_x[p.x];
        const auto& row = by_y[p.y];
        const auto [in_column, in_row] = place[&p];
        std::vector<const Vertex*> below, right;
        // Only vertices further down the same column that share a vertical edge qualify; a vertex
        // at the same x across a gap between edges does not.
        for (std::size_t k = in_column + 1; k < column.size(); ++k) {
            if (!budget.spend()) return cells;
            if (share(p.verticals, column[k]->verticals))
                below.push_back(column[k]);
        }
        for (std::size_t k = in_row + 1; k < row.size(); ++k) {
            if (!budget.spend()) return cells;
            if (share(p.horizontals, row[k]->horizontals))
                right.push_back(row[k]);
        }
        // below and right are both nearest first, so the first closing corner found gives the
        // smallest cell at this vertex, and only one cell is kept per vertex.
        bool found = false;
        for (const Vertex* b : below) {
            for (const Vertex* r : right) {
                if (!budget.spend()) return cells;
                // The corner must exist at exactly (b.y, r.x); this works only because snapping
                // made the coordinates equal.
                auto it = vertices.find({b->y, r->x});
                if (it == vertices.end())
                    continue;
                const Vertex& corner = it->second;
                // The corner must be joined to b by a horizontal edge and to r by a vertical edge,
                // so all four sides are drawn.
                if (share(corner.horizontals, b->horizontals) && share(corner.verticals, r->verticals)) {
                    cells.push_back({p.x, p.y, r->x, b->y});
                    found = true;
                    break;
                }
            }
            if (found)
                break;
        }
    }
    return cells;
}

// ------------------------------------------------------------------ tables

std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i) {
    // Path halving: each step points a node at its grandparent, which keeps later lookups short.
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

std::vector<std::vector<Box>> group_cells(const std::vector<Box>& cells) {
    std::vector<std::size_t> parent(cells.size());
    std::iota(parent.begin(), parent.end(), 0);
    std::map<Point, std::size_t> first_owner;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const auto& c = cells[i];
        // Cells are united whenever any of their four corners coincide exactly, so cells that only
        // touch at one corner still join one table.
        const Point corners[4] = {{c.top, c.x0}, {c.top, c.x1}, {c.bottom, c.x0}, {c.bottom, c.x1}};
        for (const auto& pt : corners) {
            auto [it, inserted] = first_owner.emplace(pt, i);
            // Each repeated corner is united with the first cell that claimed it, which is enough
            // to link all cells sharing that point.
            if (!inserted)
                parent[find_root(parent, i)] = find_root(parent, it->second);
        }
    }
    std::map<std::size_t, std::vector<Box>> groups;
    for (std::size_t i = 0; i < cells.size(); ++i) groups[find_root(parent, i)].push_back(cells[i]);
    std::vector<std::vector<Box>> out;
    for (auto& [root, group] : groups) {
        // Single cells are dropped, so a lone ruled box is never reported as a table.
        if (group.size() > 1)
            out.push_back(std::move(group));
    }
    return out;
}

TableGrid grid_of(const std::vector<Box>& cells) {
    TableGrid grid;
    // The bounding box is seeded from the first cell, which requires a non-empty group;
    // group_cells only returns groups of two or more.
    grid.bbox = cells.front();
    std::set<double> tops, lefts;
    std::map<Point, Box> by_corner;
    for (const auto& c : cells) {
        grid.bbox.x0 = std::min(grid.bbox.x0, c.x0);
        grid.bbox.top = std::min(grid.bbox.top, c.top);
        grid.bbox.x1 = std::max(grid.bbox.x1, c.x1);
        grid.bbox.bottom = std::max(grid.bbox.bottom, c.bottom);
        tops.insert(c.top);
        lefts.insert(c.x0);
        // A cell is placed only at its top-left corner. Take cells (0,0)-(100,20), (0,20)-(50,40)
        // and (50,20)-(100,40): tops are {0, 20} and lefts {0, 50}, so row 0 is [cell, absent] and
        // row 1 is [cell, cell].
        by_corner.emplace(Point{c.top, c.x0}, c);
    }
    for (double top : tops) {
        std::vector<std::optional<Box>> row;
        for (double left : lefts) {
            auto it = by_corner.find({top, left});
            row.push_back(it == by_corner.end() ? std::nullopt : std::optional<Box>(it->second));
        }
        grid.rows.push_back(std::move(row));
    }
    return grid;
}

// ------------------------------------------------------------------ cell text

bool is_blank(const std::string& s) {
    // Blank characters only mark word breaks and never enter the text.
    return s.empty() || s == " " || s == "\t" || s == "\xC2\xA0";
}

std::string cell_text(const Box& cell, const std::vector<PlacedChar>& chars) {
    constexpr double LINE_TOLERANCE = 3.0;  // baselines this close are one line
    constexpr double WORD_GAP = 3.0;        // a wider gap starts a new word
    std::vector<const PlacedChar*> inside;
    for (const auto& ch : chars) {
        const double cx = (ch.x0 + ch.x1) / 2;
        const double cy = (ch.top + ch.bottom) / 2;
        // Containment is half-open, so a character centred exactly on a shared border belongs to
        // one cell only.
        if (cx >= cell.x0 && cx < cell.x1 && cy >= cell.top && cy < cell.bottom)
            inside.push_back(&ch);
    }
    std::stable_sort(inside.begin(), inside.end(),
                     [](const PlacedChar* a, const PlacedChar* b) { return a->baseline < b->baseline; });
    std::vector<std::vector<const PlacedChar*>> lines;
    for (const PlacedChar* ch : inside) {
        // Each character is compared with the first baseline of the current line, so lines cannot
        // drift. With tolerance 3, baselines 100 and 102 form one line and 104 starts a new one.
        if (lines.empty() || ch->baseline - lines.back().front()->baseline > LINE_TOLERANCE)
            lines.emplace_back();
        lines.back().push_back(ch);
    }
    std::string out;
    for (auto& line : lines) {
        std::stable_sort(line.begin(), line.end(),
                         [](const PlacedChar* a, const PlacedChar* b) { return a->x0 < b->x0; });
        std::string text;
        bool gap = false;
        const PlacedChar* prev = nullptr;
        for (const PlacedChar* ch : line) {
            if (is_blank(ch->text)) {
                gap = true;
                continue;
            }
            // A blank before the first kept character adds nothing, because prev is still null;
            // runs of blanks collapse to one space.
            if (prev && (gap || ch->x0 - prev->x1 > WORD_GAP))
                text += ' ';
            text += ch->text;
            prev = ch;
            gap = false;
        }
        // Lines made only of blanks are skipped, so they add no empty LF-separated lines.
        if (text.empty())
            continue;
        if (!out.empty())
            out += '\n';
        out += text;
    }
    return out;
}

}  // namespace

GridSearch search_table_grids(const std::vector<Segment>& segments, const LatticeSettings& settings,
                              const TableStopCheck& stop) {
    GridSearch search;
    auto stopped = [&] { return stop && stop(); };
    std::vector<Segment> hs, vs;
    // Segments are copied so their ends can be put in order: x0 ≤ x1 and top ≤ bottom.
    for (auto s : segments) {
        if (s.x0 > s.x1)
            std::swap(s.x0, s.x1);
        if (s.top > s.bottom)
            std::swap(s.top, s.bottom);
        // Points and diagonal segments fit neither test and are dropped.
        if (s.top == s.bottom && s.x0 != s.x1)
            hs.push_back(s);
        else if (s.x0 == s.x1 && s.top != s.bottom)
            vs.push_back(s);
    }
    // Snapping comes before joining because join compares positions exactly.
    snap(hs, true, settings.snap_tolerance);
    snap(vs, false, settings.snap_tolerance);
    hs = join(std::move(hs), true, settings.join_tolerance);
    vs = join(std::move(vs), false, settings.join_tolerance);
    // The length filter runs after joining, so short pieces that together form a long rule
    // survive.
    auto too_short = [&](const Segment& s) { return length(s) < settings.edge_min_length; };
    hs.erase(std::remove_if(hs.begin(), hs.end(), too_short), hs.end());
    vs.erase(std::remove_if(vs.begin(), vs.end(), too_short), vs.end());
    if (stopped()) {
        search.stopped = true;
        return search;
    }
    if (hs.size() + vs.size() > settings.max_edges) {
        search.skipped = std::to_string(hs.size() + vs.size()) + " linhas (limite " +
                         std::to_string(settings.max_edges) + ")";
        return search;
    }
    // Crossings are counted before any is stored: their number grows with
    // the product of the two kinds of edges.
    std::size_t crossings = 0;
    const double tol = settings.intersection_tolerance;
    for (const auto& v : vs) {
        for (const auto& h : hs) {
            if (v.x0 < h.x0 - tol || v.x0 > h.x1 + tol || h.top < v.top - tol || h.top > v.bottom + tol)
                continue;
            ++crossings;
        }
    }
    if (crossings > settings.max_vertices) {
        search.skipped = std::to_string(crossings) + " cruzamentos de linhas (limite " +
                         std::to_string(settings.max_vertices) + ")";
        return search;
    }
    if (stopped()) {
        search.stopped = true;
        return search;
    }

    const auto vertices = intersections(vs, hs, tol);
    Budget budget;
    budget.steps_left = settings.max_cell_steps;
    budget.stop = &stop;
    const std::vector<Box> cells = cells_from(vertices, budget);
    if (budget.stopped) {
        search.stopped = true;
        return search;
    }
    // Cells gathered before the budget ran out are thrown away: a page past a bound gets no grids
    // at all.
    if (budget.exhausted) {
        search.skipped = "busca de células passou de " + std::to_string(settings.max_cell_steps) + " passos";
        return search;
    }
    // Groups come out in union-find root order, so the grids are sorted by top, then left, to read
    // in page order.
    for (const auto& group : group_cells(cells)) search.grids.push_back(grid_of(group));
    std::sort(search.grids.begin(), search.grids.end(), [](const TableGrid& a, const TableGrid& b) {
        return a.bbox.top != b.bbox.top ? a.bbox.top < b.bbox.top : a.bbox.x0 < b.bbox.x0;
    });
    return search;
}

// Without a stop test this runs until done or until a bound is passed, and the skip reason is
// discarded.
std::vector<TableGrid> find_table_grids(const std::vector<Segment>& segments, const LatticeSettings& settings) {
    return search_table_grids(segments, settings).grids;
}

Table read_table(const TableGrid& grid, const std::vector<PlacedChar>& chars) {
    Table table;
    for (const auto& row : grid.rows) {
        std::vector<TableCell> cells;
        for (const auto& box : row) {
            // Every row is present; only its entries may be absent, where the grid has no cell.
            cells.push_back(box ? TableCell(cell_text(*box, chars)) : std::nullopt);
        }
        table.emplace_back(std::move(cells));
    }
    return table;
}

}  // namespace kestrovan::postprocess
