// The download history file (.kestrovan_historico.json in the download root):
// any bytes read as a list of entries (empty when not a JSON array), and the
// window's operations on that list (add, note, file text, CSV export) never
// fail hard; the file text the program writes reads back to the same entries.
#include <fstream>
#include <string>

#include "app/history_store.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kestrovan::fuzz {

int history_file(const std::uint8_t* data, std::size_t size) {
    const std::string path = scratch_path("historico.json");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    using namespace kestrovan::app::history;
    History entries(read_history_file(path));

    for (const auto& entry : entries.entries()) {
        for (const char* key : {"processo", "status", "formato", "data", "notas", "documentos_diversos"}) {
            (void)member_text(*entry, key);
        }
    }
    const std::string first_processo = entries.empty() ? std::string("0000001-00.2024.8.26.0100")
                                                       : member_text(entries[0], "processo");
    entries.add_entry(first_processo, "OK", "PDF", "nota; com ponto e vírgula", "01/02/2024 10:00");
    (void)entries.set_note(first_processo, "outra nota");
    const std::string csv = csv_text(entries.entries());
    check(csv.rfind(UTF8_BOM, 0) == 0, "the CSV export does not start with the byte-order mark");

    const std::string text = history_file_text(entries.entries());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    const HistoryList again = read_history_file(path);
    check(again.size() == entries.size(), "the written history does not read back whole");
    check(history_file_text(again) == text, "the written history reads back different");
    (void)sanitize_document_name(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}

}  // namespace kestrovan::fuzz
