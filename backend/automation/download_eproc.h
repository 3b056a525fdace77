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
#include "backend/automation/tabs.h"

namespace kestrovan::downloads {

// True when the PDF is on disk (downloaded now or already there).
bool _execute_download_autos_eproc(DownloadContext& ctx, const ModuleWork& work);

// A captured printable-version address made absolute: one beginning with
// "http" (any case) is kept; otherwise its leading slashes are removed and it
// is resolved against the eproc base address (scheme, host and "/eproc/").
std::string absolute_eproc_url(const std::string& captured, const std::string& eproc_base_url);

// The tab that shows the case after an eproc search, and how it was found.
struct EprocCaseTab {
    browser::Page page;   // the case tab (the main tab when the case opened in place)
    bool opened = false;  // a new tab opened
    bool found = false;   // false: no new tab and the main tab still shows the panel
};

// Waits up to `limit_ms` for the first tab opened since `watch` began (made
// before the search); a main tab that left the panel meanwhile means the case
// opened in place. A tab opened blank is followed to its address.
EprocCaseTab eproc_case_tab(DownloadContext& ctx, portal::NewTabWatch& watch, long long limit_ms);

// The error line of a case tab that never showed up.
std::string eproc_case_tab_missing_message(const std::string& case_number);

}  // namespace kestrovan::downloads
