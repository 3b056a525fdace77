// Finding the recordings of a case page: the expanders of collapsed blocks,
// the recording links with their file names, the stored names and the direct
// addresses of the links.
#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "backend/common/fs_util.h"
#include "backend/automation/court_hosts.h"
#include "backend/automation/download_media.h"
#include "backend/automation/element_lookup.h"
#include "backend/automation/element_lookup_support.h"
#include "backend/automation/page_readiness.h"
#include "backend/automation/process_log.h"
#include "backend/automation/task_records.h"
#include "backend/common/log.h"

namespace kestrovan::downloads {

namespace {

using browser::Milliseconds;

constexpr std::string_view RECORDING_KEY = "gravacaoAudiencia";
constexpr long long LINK_READ_TIMEOUT_MS = 1000;

// Expanders of collapsed recordings blocks are marked before any is clicked,
// and clicked through their mark: an expander that changes its own class or
// text when clicked (a closed icon turning into an open one) leaves the list
// of located elements, which would shift every later position. The page is
// looked at again after the clicks (a block may show further expanders) until
// no new visible expander is left, at most this many times.
constexpr int EXPANDER_ROUNDS = 5;
constexpr std::string_view EXPANDER_MARK = "data-kestrovan-expansor";
// Marks the element with `arg.tag` unless it, an element around it or one
// inside it already carries a mark of this pass (`arg.pass`): one expander
// located by two definitions (a link and its icon) or already clicked is
// not clicked again, which would close its block. True when marked now.
constexpr std::string_view MARK_EXPANDER =
    "(el, arg) => { const mark = '[' + arg.attribute + '^=\"' + arg.pass + '-\"]';"
    " if (el.closest(mark) || el.querySelector(mark)) return false;"
    " el.setAttribute(arg.attribute, arg.tag); return true; }";

// A mark prefix of its own for each pass, so that the marks of an earlier
// pass on the same page never hide an expander closed again since.
std::string next_expander_pass() {
    static std::atomic<unsigned long long> passes{0};
    return "p" + std::to_string(++passes);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_kept_character(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

}  // namespace

std::string decode_query_component(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<std::string> media_file_name_from_href(std::string_view href) {
    if (href.empty() || href.find(std::string(RECORDING_KEY) + "=") == std::string_view::npos) return std::nullopt;
    const std::size_t question = href.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = href.substr(question + 1);
    if (const std::size_t hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);

    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view pair = query.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos) {
            const std::string key = decode_query_component(pair.substr(0, eq));
            const std::string value = decode_query_component(pair.substr(eq + 1));
            if (key == RECORDING_KEY && !value.empty()) {
                const std::size_t cut_at = value.find_last_of("/\\");
                std::string name = cut_at == std::string::npos ? value : value.substr(cut_at + 1);
                if (name.empty()) return std::nullopt;
                return name;
            }
        }
        if (end == query.size()) break;
        start = end + 1;
    }
    return std::nullopt;
}

std::string sanitize_media_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            out.push_back(is_kept_character(c) ? static_cast<char>(c) : '_');
            continue;
        }
        // One "_" per character: skip the continuation bytes of a UTF-8 sequence.
        out.push_back('_');
        while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) ++i;
    }
    return out;
}

std::string media_target_name(const std::string& case_number, std::size_t index, const std::string& file_name) {
    return windows_safe_file_name(safe_case_number(case_number) + "_Midia_" + std::to_string(index + 1) + "_" +
                                  sanitize_media_file_name(file_name));
}

std::string media_direct_url(const std::string& href, const std::string& portal_url, const std::string& page_url) {
    if (!href.empty() && href.front() == '/') {
        std::string origin = url_origin(portal_url);
        if (origin.empty() || origin.find("://") == std::string::npos || url_host(portal_url).empty()) {
            origin = "https://" + court_hosts().esaj_host;
        }
        return origin + href;
    }
    if (!starts_with_http(href)) return resolve_url(page_url, href);
    return href;
}

void _expand_hidden_media_blocks(DownloadContext& ctx, const browser::Page& page) {
    int clicked = 0;
    const SelectorCatalogue& catalogue = portal::_selector_map(ctx.host);
    const auto definitions = all_matches_definitions(catalogue, "expandir_midia");
    const std::string pass = next_expander_pass();
    int serial = 0;
    for (int round = 0; round < EXPANDER_ROUNDS; ++round) {
        // Every visible expander located now, in catalogue and page order,
        // marked before the first click changes the page.
        std::vector<std::string> marked;
        for (const auto& definition : definitions) {
            try {
                const auto located = portal::_get_locator(page, definition);
                const int count = located.count();
                for (int i = 0; i < count; ++i) {
                    try {
                        const auto element = located.nth(i);
                        if (!element.is_visible()) continue;
                        const std::string tag = pass + "-" + std::to_string(++serial);
                        const auto answer = element.evaluate(
                            MARK_EXPANDER, {{"attribute", std::string(EXPANDER_MARK)}, {"pass", pass}, {"tag", tag}},
                            Milliseconds{ctx.bounds.media_expander_click});
                        if (answer.is_boolean() && answer.get<bool>()) marked.push_back(tag);
                    } catch (const std::exception& e) {
                        process_log::debug(std::string("Expansor de mídia ignorado: ") + e.what());
                    }
                }
            } catch (const std::exception& e) {
                process_log::debug("Definição de expansor de mídia falhou (" + definition.display() + "): " +
                                   e.what());
            }
        }
        if (marked.empty()) break;
        for (const auto& tag : marked) {
            try {
                browser::ClickOptions forced;
                forced.force = true;
                forced.timeout = Milliseconds{ctx.bounds.media_expander_click};
                page.locator("[" + std::string(EXPANDER_MARK) + "='" + tag + "']").first().click(forced);
                ++clicked;
                fixed_pause(page, ctx.bounds.media_expander_pause);
            } catch (const std::exception& e) {
                process_log::debug(std::string("Expansor de mídia ignorado: ") + e.what());
            }
        }
    }
    if (clicked > 0) {
        ctx.host.log(level::INFO, "Expandidos " + std::to_string(clicked) + " bloco(s) de mídia ocultos.");
        portal::wait_for_esaj_loading(page, ctx.bounds.loading_timeout);
    }
}

std::vector<MediaLink> _find_media_links(DownloadContext& ctx, const browser::Page& page) {
    std::vector<MediaLink> links;
    const auto group = portal::_selector_map(ctx.host).css_group("link_download_gravacoes_css");
    if (!group || group->empty()) return links;
    try {
        // One link per recording. A page may list a recording twice (the
        // latest movements and the full list, one of them hidden once the
        // other is shown): a visible link is preferred to a hidden one, which
        // cannot be clicked.
        std::vector<bool> visible;
        for (const auto& element : page.locator(*group).all()) {
            try {
                const std::string href = element.get_attribute("href", Milliseconds{LINK_READ_TIMEOUT_MS}).value_or("");
                const auto file_name = media_file_name_from_href(href);
                const std::string text = portal::trim_text(element.inner_text(Milliseconds{LINK_READ_TIMEOUT_MS}));
                if (!file_name) continue;
                if (text.find("Recolher") != std::string::npos) continue;
                if (href.empty() || href.front() == '#') continue;
                bool shown = false;
                try {
                    shown = element.is_visible();
                } catch (const std::exception&) {
                    // Taken as hidden: a visible twin, if any, is preferred.
                }
                const auto same = std::find_if(links.begin(), links.end(),
                                               [&](const MediaLink& l) { return l.file_name == *file_name; });
                if (same != links.end()) {
                    const auto at = static_cast<std::size_t>(same - links.begin());
                    if (shown && !visible[at]) {
                        *same = MediaLink{element, href, *file_name, text};
                        visible[at] = true;
                    }
                    continue;
                }
                links.push_back(MediaLink{element, href, *file_name, text});
                visible.push_back(shown);
            } catch (const std::exception& e) {
                process_log::debug(std::string("Link de mídia ignorado: ") + e.what());
            }
        }
    } catch (const std::exception& e) {
        ctx.host.log(level::ERROR, std::string("Erro ao localizar links de mídia: ") + e.what());
    }
    return links;
}

}  // namespace kestrovan::downloads
