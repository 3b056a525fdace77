// Housekeeping of the download area: removes the leftovers of broken
// downloads (partial files, empty files named like temporaries, empty PDFs and
// ZIPs, old browser download stubs) at worker start and at the end of a run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backend/common/log.h"

namespace kestrovan {

// Whether a file is removed, and why (the reason goes to the process log).
struct TempFileVerdict {
    bool remove = false;
    std::string_view reason;  // empty when kept
};

// The first rule that applies to a file of this name, size and age wins:
//  1. extension .tmp .part .partial .download .crdownload (any case) -> remove
//  2. size 0 and the lower-cased name contains download/tmp/temp/partial -> remove
//  3. size 0 and extension .pdf or .zip (any case) -> remove
//  4. any other empty file -> keep
//  5. size > 0, name starting with "download" (as written), longer than 15
//     characters, last modified more than 3600 s ago -> remove
//  6. anything else -> keep
TempFileVerdict judge_temp_file(std::string_view file_name, std::uintmax_t size, double age_seconds);

// Walks every file at any depth under `folder` (links are not followed) and
// removes those judge_temp_file() condemns. Each removal goes to the process
// log ("Removido: {name} ({reason})"); when at least one file went, `log` gets
// INFO "Limpeza: {count} arquivo(s) temporário(s) removido(s) ({MB} MB)". A
// failing walk ends with DEBUG "Erro durante limpeza de temporários: {error}".
// A missing folder does nothing. Gives the number of files removed.
int cleanup_temp_downloads_in(const std::filesystem::path& folder, const LogFn& log);

}  // namespace kestrovan
