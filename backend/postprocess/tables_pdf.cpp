// Reading the ruled tables of a PDF with MuPDF: each page is interpreted once
// into a display list, which is run through a small device that keeps the
// straight horizontal and vertical segments of stroked and filled paths, and
// turned into structured text for the characters of the cells.
//
// MuPDF reports errors with setjmp/longjmp (fz_try/fz_catch), so the code
// between fz_try and fz_catch holds no C++ object with a destructor, and the
// device callbacks never let a C++ exception out.
#include <mupdf/fitz.h>

#include <cmath>
#include <string>
#include <vector>

#include "backend/postprocess/mupdf_context.h"
#include "backend/postprocess/tables.h"

namespace kestrovan::postprocess {

namespace {

// A segment is kept as horizontal (vertical) when its ends differ by less
// than this in y (x); drawn rules are rarely exactly level after transforms.
constexpr float AXIS_SLACK = 0.5f;
// Pieces shorter than this are dropped when collected.
constexpr float MIN_PIECE = 1.0f;

// Per-path walking state. current is the pen position in path space, and start is the subpath
// start used by closepath. failed and overflow are copied to the device after each path.
struct PathCollector {
    fz_matrix ctm;
    fz_point start{0, 0};
    fz_point current{0, 0};
    std::vector<Segment>* out = nullptr;
    bool failed = false;
    bool overflow = false;
};

// Both ends are first transformed into page space. For example, ends (10, 100.2) and (200, 100.4)
// give dy 0.2 and dx 190, so the result is a horizontal segment at y 100.3 from 10 to 200.
void add_segment(PathCollector& c, fz_point a, fz_point b) {
    const fz_point p = fz_transform_point(a, c.ctm);
    const fz_point q = fz_transform_point(b, c.ctm);
    const float dx = std::fabs(q.x - p.x);
    const float dy = std::fabs(q.y - p.y);
    Segment s;
    if (dy < AXIS_SLACK && dx >= MIN_PIECE) {
        const double y = (static_cast<double>(p.y) + static_cast<double>(q.y)) / 2;
        s = {std::fmin(p.x, q.x), y, std::fmax(p.x, q.x), y};
    } else if (dx < AXIS_SLACK && dy >= MIN_PIECE) {
        const double x = (static_cast<double>(p.x) + static_cast<double>(q.x)) / 2;
        s = {x, std::fmin(p.y, q.y), x, std::fmax(p.y, q.y)};
    } else {
        return;
    }
    // The limit is checked only for segments that pass the axis tests, so diagonals and tiny
    // pieces do not count toward it.
    if (c.out->size() >= MAX_PAGE_SEGMENTS) {
        c.overflow = true;  // the page is not searched; no need to keep more
        return;
    }
    // A C++ exception must not cross MuPDF's C callback frames, so an allocation failure becomes a
    // flag.
    try {
        c.out->push_back(s);
    } catch (...) {
        c.failed = true;
    }
}

// A move starts a new subpath: the pen and the subpath start both go to the point.
void walk_moveto(fz_context*, void* arg, float x, float y) {
    auto& c = *static_cast<PathCollector*>(arg);
    c.start = c.current = {x, y};
}

void walk_lineto(fz_context*, void* arg, float x, float y) {
    auto& c = *static_cast<PathCollector*>(arg);
    add_segment(c, c.current, {x, y});
    c.current = {x, y};
}

// Curves add no segment; they only move the pen to their end point, so the next line starts in the
// right place.
void walk_curveto(fz_context*, void* arg, float, float, float, float, float x3, float y3) {
    static_cast<PathCollector*>(arg)->current = {x3, y3};
}

void walk_quadto(fz_context*, void* arg, float, float, float x2, float y2) {
    static_cast<PathCollector*>(arg)->current = {x2, y2};
}

// WALKER uses this for both shorthand curve slots; in each, the last two arguments are the end
// point.
void walk_curvetov(fz_context*, void* arg, float, float, float x3, float y3) {
    static_cast<PathCollector*>(arg)->current = {x3, y3};
}

// Closing adds the side back to the subpath start, which completes outlines drawn with moveto and
// lineto.
void walk_closepath(fz_context*, void* arg) {
    auto& c = *static_cast<PathCollector*>(arg);
    add_segment(c, c.current, c.start);
    c.current = c.start;
}

// A rectangle gives its four sides, and the pen and start go to its first corner.
void walk_rectto(fz_context*, void* arg, float x1, float y1, float x2, float y2) {
    auto& c = *static_cast<PathCollector*>(arg);
    add_segment(c, {x1, y1}, {x2, y1});
    add_segment(c, {x2, y1}, {x2, y2});
    add_segment(c, {x2, y2}, {x1, y2});
    add_segment(c, {x1, y2}, {x1, y1});
    c.start = c.current = {x1, y1};
}

// The entries follow the field order of fz_path_walker: moveto, lineto, curveto, closepath,
// quadto, curvetov, curvetoy, rectto.
const fz_path_walker WALKER = {walk_moveto, walk_lineto,   walk_curveto,  walk_closepath,
                               walk_quadto, walk_curvetov, walk_curvetov, walk_rectto};

// super must stay the first member so that MuPDF's fz_device pointer and this struct can be cast
// into each other.
struct EdgeDevice {
    fz_device super;
    std::vector<Segment>* out;
    bool failed;
    bool overflow;
};

// Once the page has overflowed, later paths are not walked at all, because that page will not be
// searched.
void collect(fz_context* ctx, fz_device* dev, const fz_path* path, fz_matrix ctm) {
    auto* d = reinterpret_cast<EdgeDevice*>(dev);
    PathCollector c;
    c.ctm = ctm;
    c.out = d->out;
    if (d->overflow)
        return;
    fz_walk_path(ctx, path, &WALKER, &c);
    if (c.failed)
        d->failed = true;
    if (c.overflow)
        d->overflow = true;
}

// Filled paths count as rules too. A filled bar 0.3 points high gives two long horizontals, while
// its short sides fail both axis tests; snapping later merges the two horizontals.
void dev_fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int, fz_matrix ctm, fz_colorspace*,
                   const float*, float, fz_color_params) {
    collect(ctx, dev, path, ctm);
}

void dev_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state*,
                     fz_matrix ctm, fz_colorspace*, const float*, float, fz_color_params) {
    collect(ctx, dev, path, ctm);
}

// Only the path callbacks are set; every other drawing operation keeps the default from
// fz_new_device_of_size and is ignored.
fz_device* new_edge_device(fz_context* ctx, std::vector<Segment>* out) {
    auto* d = reinterpret_cast<EdgeDevice*>(fz_new_device_of_size(ctx, static_cast<int>(sizeof(EdgeDevice))));
    d->super.fill_path = dev_fill_path;
    d->super.stroke_path = dev_stroke_path;
    d->out = out;
    d->failed = false;
    d->overflow = false;
    return &d->super;
}

// fz_runetochar returns the number of bytes it wrote, and only those bytes are kept.
std::string utf8(int c) {
    char buf[8];
    const int n = fz_runetochar(buf, c);
    return std::string(buf, static_cast<std::size_t>(n));
}

// Only text blocks are read. Each character's box encloses its quad, so a rotated glyph gets its
// bounding rectangle, and its baseline is the origin's y.
std::vector<PlacedChar> chars_of(const fz_stext_page* page) {
    std::vector<PlacedChar> chars;
    for (const fz_stext_block* b = page->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        for (const fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            for (const fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
                const fz_rect r = fz_rect_from_quad(ch->quad);
                chars.push_back({utf8(ch->c), r.x0, r.y0, r.x1, r.y1, ch->origin.y});
            }
        }
    }
    return chars;
}

// Interprets page `index` once: its segments go to `segments`, its structured
// text is returned (nullptr with `error` set on failure).
// `overflow` is set when the page drew more than MAX_PAGE_SEGMENTS segments.
fz_stext_page* read_page(fz_context* ctx, fz_document* doc, int index, std::vector<Segment>* segments,
                         std::string& error, bool& overflow) {
    // fz_var keeps these locals valid after a longjmp out of fz_try, since they change inside it.
    fz_display_list* list = nullptr;
    fz_device* dev = nullptr;
    fz_stext_page* text = nullptr;
    int device_failed = 0;
    int device_overflow = 0;
    fz_var(list);
    fz_var(dev);
    fz_var(text);
    fz_var(device_failed);
    fz_var(device_overflow);
    fz_try(ctx) {
        list = fz_new_display_list_from_page_number(ctx, doc, index);
        dev = new_edge_device(ctx, segments);
        // The identity matrix and the shared display list put the segments and the structured-text
        // characters in the same page space.
        fz_run_display_list(ctx, list, dev, fz_identity, fz_infinite_rect, nullptr);
        fz_close_device(ctx, dev);
        // The flags are read before fz_always drops the device.
        device_failed = reinterpret_cast<EdgeDevice*>(dev)->failed ? 1 : 0;
        device_overflow = reinterpret_cast<EdgeDevice*>(dev)->overflow ? 1 : 0;
        fz_stext_options options = {0, 1.0f};
        text = fz_new_stext_page_from_display_list(ctx, list, &options);
    }
    // The device and the display list are dropped on success and on error; only the structured
    // text outlives this block.
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
        fz_drop_display_list(ctx, list);
    }
    fz_catch(ctx) {
        error = fz_caught_message(ctx);
        return nullptr;
    }
    // The structured text was built even though collecting segments failed, so it is dropped here.
    if (device_failed) {
        fz_drop_stext_page(ctx, text);
        error = "out of memory collecting the page's lines";
        return nullptr;
    }
    // overflow is written only on success; on failure the caller's value stays unchanged.
    overflow = device_overflow != 0;
    return text;
}

}  // namespace

PdfTables extract_tables_from_pdf(const std::filesystem::path& pdf_path, const TableStopCheck& stop_check,
                                  const std::function<void(const std::string&)>& debug_log) {
    PdfTables result;
    MupdfContext mctx;
    if (!mctx) {
        result.error = "MuPDF could not be started";
        return result;
    }
    fz_context* ctx = mctx.get();
    // MuPDF takes file names in UTF-8 on every system.
    const auto u8 = pdf_path.u8string();
    const std::string path(u8.begin(), u8.end());
    fz_document* doc = nullptr;
    int pages = 0;
    std::string error;
    fz_var(doc);
    fz_var(pages);
    fz_try(ctx) {
        doc = fz_open_document(ctx, path.c_str());
        pages = fz_count_pages(ctx, doc);
    }
    fz_catch(ctx) {
        fz_drop_document(ctx, doc);
        result.error = fz_caught_message(ctx);
        return result;
    }
    // Page numbers in the skip line are 1-based, and each line both goes into skipped and is sent
    // to debug_log.
    auto skip_page = [&](int index, const std::string& why) {
        const std::string line = "Tabelas não procuradas na página " + std::to_string(index + 1) + ": " + why;
        result.skipped.push_back(line);
        if (debug_log) debug_log(line);
    };
    // C++ exceptions from the page loop are caught here, so the document is still dropped at the
    // end and the pages already read are kept.
    try {
        for (int i = 0; i < pages; ++i) {
            if (stop_check && stop_check()) {
                result.stopped = true;
                break;
            }
            std::vector<Segment> segments;
            bool overflow = false;
            fz_stext_page* text = read_page(ctx, doc, i, &segments, error, overflow);
            // One failing page ends the whole read; pages holds only the pages before it.
            if (!text) {
                result.error = "page " + std::to_string(i + 1) + ": " + error;
                break;
            }
            if (overflow) {
                fz_drop_stext_page(ctx, text);
                skip_page(i, "mais de " + std::to_string(MAX_PAGE_SEGMENTS) + " traços desenhados");
                // An overflowing page still gets an empty entry, so each entry of pages keeps
                // matching its page index.
                result.pages.emplace_back();
                continue;
            }
            std::vector<PlacedChar> chars;
            // The structured text is dropped before the exception is rethrown, so it is not
            // leaked.
            try {
                chars = chars_of(text);
            } catch (...) {
                fz_drop_stext_page(ctx, text);
                throw;
            }
            // chars holds copies, so the structured text is no longer needed before the table
            // search.
            fz_drop_stext_page(ctx, text);
            GridSearch search = search_table_grids(segments, LatticeSettings{}, stop_check);
            // When the search is stopped, this page gets no entry and the loop ends.
            if (search.stopped) {
                result.stopped = true;
                break;
            }
            // A page skipped for its bounds still gets an entry below, which is empty because the
            // search returned no grids.
            if (!search.skipped.empty()) skip_page(i, search.skipped);
            PageTables page_tables;
            for (const auto& grid : search.grids)
                page_tables.push_back(read_table(grid, chars));
            result.pages.push_back(std::move(page_tables));
        }
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    fz_drop_document(ctx, doc);
    return result;
}

}  // namespace kestrovan::postprocess
