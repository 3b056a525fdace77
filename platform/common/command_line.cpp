#include "platform/process.h"

namespace kestrovan::platform {

std::string quote_windows_argument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    // Backslashes are literal unless a quote follows them; before a quote
    // (an escaped one, or the closing one) each must be doubled.
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        out.push_back(c);
        backslashes = 0;
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& arguments) {
    // The program name follows simpler rules (no escapes): quoted whole when
    // it holds a blank; a path never holds a quote.
    std::string line = program.find_first_of(" \t") == std::string_view::npos
                           ? std::string(program)
                           : "\"" + std::string(program) + "\"";
    for (const auto& a : arguments) {
        line += ' ';
        line += quote_windows_argument(a);
    }
    return line;
}

}  // namespace kestrovan::platform
