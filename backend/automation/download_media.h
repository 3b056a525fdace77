// The hearing-recordings download (module midias): bring the case's
// first-instance page up, show every movement and every collapsed recordings
// block, collect the recording links (one per file name) and store each one in
// the media module folder as
//
//   {safe case number}_Midia_{position from 1}_{file name, sanitised}
//
// first directly over HTTP with the court's cookies when a session exists,
// then by clicking the link in the browser. On eproc the search opens the case
// in a new tab; the flow works on that tab and closes it at the end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/automation/download_context.h"
#include "backend/automation/portal_session.h"
#include "browser/locator.h"

namespace kestrovan {

// The module work of midias, as the browser session calls it: true when the
// case has no recording links or at least one recording was stored.
bool run_download_media(DownloadContext& ctx, const ModuleWork& work);

namespace downloads {

struct MediaLink {
    browser::Locator element;
    std::string href;
    std::string file_name;
    std::string text;  // trimmed
};

// The recording's file name of a link address: the last component (after the
// last "/" or "\") of the first value of gravacaoAudiencia in its query, with
// "+" and percent-escapes decoded. Absent when there is none.
std::optional<std::string> media_file_name_from_href(std::string_view href);

// Decodes a query component: "+" is a blank, "%XX" a byte.
std::string decode_query_component(std::string_view text);

// The stored name: every character other than A-Z, a-z, 0-9, "_", "." and "-"
// becomes "_" (one per character), so nothing from the page can add a folder
// or leave the module folder.
std::string sanitize_media_file_name(std::string_view name);
std::string media_target_name(const std::string& case_number, std::size_t index, const std::string& file_name);

// The direct address of a link: "/..." on the active system's portal origin (or
// the e-SAJ host over https when the portal address has none), another
// relative address against the page's address, "http..." unchanged.
std::string media_direct_url(const std::string& href, const std::string& portal_url, const std::string& page_url);

bool _execute_download_media(DownloadContext& ctx, const ModuleWork& work);
// Clicks every visible expander of collapsed recordings blocks on `page`.
void _expand_hidden_media_blocks(DownloadContext& ctx, const browser::Page& page);
// The media links of `page`, in page order.
std::vector<MediaLink> _find_media_links(DownloadContext& ctx, const browser::Page& page);
// One recording; true when it is on disk (stored now or already there).
bool _download_single_media(DownloadContext& ctx, const browser::Page& page, const ModuleWork& work,
                            std::size_t index, const MediaLink& link);

}  // namespace downloads
}  // namespace kestrovan
