// A small logic-less template language for the portal's pages, a subset of
// Mustache: {{name}} (HTML-escaped), {{{name}}} and {{&name}} (raw),
// {{#name}}...{{/name}} (lists repeat, objects enter, true-ish values show),
// {{^name}}...{{/name}} (shown when missing, false, empty), {{> partial}} and
// {{! comments}}. Names may be dotted ("case.number"); {{.}} is the current item.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kestrovan::portal_sim {

// Finds a partial's text by name; absent when there is none.
using PartialLookup = std::function<std::optional<std::string_view>(std::string_view name)>;

// Renders `text` with `context`. Throws std::runtime_error on an unbalanced
// section or a missing partial, naming the template.
std::string render_template(std::string_view text, const nlohmann::json& context,
                            const PartialLookup& partials, std::string_view template_name = "");

}  // namespace kestrovan::portal_sim
