// The files the simulated portals hand out: the case folder as one PDF or as
// a ZIP of one PDF per document, eproc's printable version, and hearing
// recordings. Every page carries the case number, readable text and the
// court's vertical signature strip along the right edge; documents marked as
// scanned are page images without a text layer (except the strip).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "portal_sim/case_book.h"

namespace kestrovan::portal_sim {

struct DocumentStyle {
    std::string portal = "esaj";     // esaj or eproc: heading and strip wording
    std::string verification_host;   // host printed in the strip's verification address
    std::string lawyer;              // who signs the parties' petitions
    std::filesystem::path font_file; // TrueType font for scanned pages; empty: none found
};

// The selected documents (indexes into `instance.documents`, in that order)
// as one PDF; pages are numbered ("fls.") as in the whole case folder.
std::string build_case_pdf(const Case& c, const InstanceData& instance, const std::vector<std::size_t>& documents,
                           const DocumentStyle& style);

// One PDF per selected document, named by zip_entry_name.
std::string build_case_zip(const Case& c, const InstanceData& instance, const std::vector<std::size_t>& documents,
                           const DocumentStyle& style);

// "003 - Documentos Diversos.pdf": position in the folder and title.
std::string zip_entry_name(std::size_t index, const Document& doc);

// First page number ("fls.") of each document in the folder.
std::vector<int> first_pages(const InstanceData& instance);

// Audio bytes of a recording (a WAV tone; empty when the recording is marked empty).
std::string build_recording(const Recording& r);

}  // namespace kestrovan::portal_sim
