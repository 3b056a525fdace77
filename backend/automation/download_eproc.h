// The case-file download of eproc (module autos_1g): the quick search opens the
// case in a new tab, its document tree ("Árvore") marks every document, and the
// page's printable version is one PDF that the portal opens through
// window.open. The flow captures that address by wrapping window.open in the
// page's main world, fetches the PDF over HTTP with the court's cookies and,
// when that fails, through a fresh browser tab. Output:
//
//   {safe case number}_{address key}.pdf   (whatever format was asked for)
#pragma once

#include <string>

#include "backend/automation/download_context.h"
#include "backend/automation/portal_session.h"

namespace kestrovan::downloads {

// True when the PDF is on disk (downloaded now or already there).
bool _execute_download_autos_eproc(DownloadContext& ctx, const ModuleWork& work);

// A captured printable-version address made absolute: one beginning with
// "http" (any case) is kept; otherwise its leading slashes are removed and it
// is resolved against the eproc base address (scheme, host and "/eproc/").
std::string absolute_eproc_url(const std::string& captured, const std::string& eproc_base_url);

// The tab that shows the case after an eproc search: the last tab opened since
// `before` was taken, else `main_tab`. Waits `wait_ms` first (a fixed pause).
// `opened` tells whether a new tab was found.
browser::Page eproc_case_tab(DownloadContext& ctx, const std::vector<browser::Page>& before, long long wait_ms,
                             bool& opened);

}  // namespace kestrovan::downloads
