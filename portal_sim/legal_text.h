// Body text for the simulated case documents: short Portuguese paragraphs in
// the register of court filings, chosen by the kind of document.
#pragma once

#include <string>
#include <vector>

namespace kestrovan::portal_sim {

// Paragraphs for page `page` (from 0) of a document titled `title`.
std::vector<std::string> paragraphs_for(const std::string& title, int page);

}  // namespace kestrovan::portal_sim
