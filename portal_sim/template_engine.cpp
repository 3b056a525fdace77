/*
 * Renders the page templates. render_template puts the context at the bottom of a stack of JSON
 * values and hands the text to a Renderer, which copies literal text to the output and replaces
 * each tag as it meets it. Names resolve from the top of the stack down, so values of an entered
 * section shadow outer ones. A section is found by scanning forward to its matching close tag, and
 * its inner text is rendered by a recursive call, with each list item or object pushed onto the
 * stack for that call and popped after. Partials come from the caller's lookup and render against
 * the same stack.
 */
#include "portal_sim/template_engine.h"

#include <stdexcept>
#include <vector>

#include "portal_sim/http_util.h"

namespace kestrovan::portal_sim {

namespace {

using Json = nlohmann::json;

// Holds one rendering pass. `depth` counts the render calls in progress, for both sections and
// partials.
struct Renderer {
    const PartialLookup& partials;
    std::string name;
    int depth = 0;

    // Every error goes through here, so each message names the template.
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("template '" + name + "': " + what);
    }

    static std::string trim(std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.remove_suffix(1);
        return std::string(s);
    }

    // Resolves a name from the innermost stack value outward. Only the first segment of a dotted
    // name is searched outward; the rest must follow from the value where the first was found. For
    // {{case.number}} with stack [{case:{number:1}}, {x:2}], the top lacks "case", the bottom has
    // it, and the result is 1. If that "case" had no "number", the result would be null even when
    // an outer value has one.
    static const Json* lookup(const std::vector<const Json*>& stack, const std::string& key) {
        // "." is the innermost value itself, such as the current list item.
        if (key == ".") return stack.back();
        std::string first = key;
        std::string rest;
        const std::size_t dot = key.find('.');
        if (dot != std::string::npos) {
            first = key.substr(0, dot);
            rest = key.substr(dot + 1);
        }
        for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
            const Json& ctx = **it;
            // List items that are strings or numbers hold no names and are passed over.
            if (!ctx.is_object()) continue;
            auto found = ctx.find(first);
            if (found == ctx.end()) continue;
            const Json* value = &*found;
            std::size_t pos = 0;
            while (!rest.empty() && pos != std::string::npos) {
                const std::size_t next = rest.find('.', pos);
                const std::string part = rest.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
                if (!value->is_object() || !value->contains(part)) return nullptr;
                value = &(*value)[part];
                pos = next == std::string::npos ? std::string::npos : next + 1;
            }
            return value;
        }
        return nullptr;
    }

    // Decides whether a section shows: missing, null, false, zero, and empty strings, lists and
    // objects count as false, and everything else as true.
    static bool truthy(const Json* v) {
        if (v == nullptr || v->is_null()) return false;
        if (v->is_boolean()) return v->get<bool>();
        if (v->is_array() || v->is_object()) return !v->empty();
        if (v->is_string()) return !v->get_ref<const std::string&>().empty();
        if (v->is_number_integer()) return v->get<long long>() != 0;
        if (v->is_number()) return v->get<double>() != 0.0;
        return true;
    }

    // Strings are written as they are, null or missing as nothing, booleans as true or false, and
    // numbers, lists and objects as their JSON text.
    static std::string to_text(const Json* v) {
        if (v == nullptr || v->is_null()) return "";
        if (v->is_string()) return v->get<std::string>();
        if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
        return v->dump();
    }

    // Finds the {{/key}} that closes a section opened just before `from`.
    std::size_t find_close(std::string_view text, std::size_t from, const std::string& key,
                           std::size_t& after_close) const {
        // Counts nested sections of the same name, so {{#a}}{{#a}}{{/a}}{{/a}} closes at the outer
        // end; sections of other names are not counted. It returns where the close tag starts and
        // sets `after_close` just past it.
        int level = 1;
        std::size_t pos = from;
        while (true) {
            const std::size_t open = text.find("{{", pos);
            if (open == std::string_view::npos) fail("section '" + key + "' is not closed");
            const std::size_t close = text.find("}}", open + 2);
            if (close == std::string_view::npos) fail("tag not closed");
            const std::string_view tag = text.substr(open + 2, close - open - 2);
            if (!tag.empty() && (tag[0] == '#' || tag[0] == '^') && trim(tag.substr(1)) == key) {
                ++level;
            } else if (!tag.empty() && tag[0] == '/' && trim(tag.substr(1)) == key) {
                if (--level == 0) {
                    after_close = close + 2;
                    return open;
                }
            }
            pos = close + 2;
        }
    }

    void render(std::string_view text, std::vector<const Json*>& stack, std::string& out) {
        // The limit of 40 stops a partial that includes itself from recursing without end; nested
        // sections count toward it as well.
        if (++depth > 40) fail("partials nested too deeply");
        std::size_t pos = 0;
        while (pos < text.size()) {
            const std::size_t open = text.find("{{", pos);
            if (open == std::string_view::npos) {
                out.append(text.substr(pos));
                break;
            }
            out.append(text.substr(pos, open - pos));
            // Triple braces are tested first, so "{{{x}}}" is not read as "{{" followed by "{x".
            const bool triple = text.compare(open, 3, "{{{") == 0;
            const std::size_t close = text.find(triple ? "}}}" : "}}", open + (triple ? 3 : 2));
            if (close == std::string_view::npos) fail("tag not closed");
            std::string_view tag = text.substr(open + (triple ? 3 : 2), close - open - (triple ? 3 : 2));
            const std::size_t tag_end = close + (triple ? 3 : 2);
            if (triple) {
                out += to_text(lookup(stack, trim(tag)));
                pos = tag_end;
                continue;
            }
            // An empty tag "{{}}" falls through to the plain name case with an empty name.
            const char kind = tag.empty() ? ' ' : tag[0];
            if (kind == '!') {
                pos = tag_end;
            } else if (kind == '&') {
                out += to_text(lookup(stack, trim(tag.substr(1))));
                pos = tag_end;
            } else if (kind == '>') {
                const std::string partial = trim(tag.substr(1));
                // Without a lookup function every partial counts as missing.
                auto body = partials ? partials(partial) : std::nullopt;
                if (!body) fail("partial '" + partial + "' not found");
                render(*body, stack, out);
                pos = tag_end;
            } else if (kind == '#' || kind == '^') {
                const std::string key = trim(tag.substr(1));
                std::size_t after = 0;
                // The inner text is located before the value is looked up, so a false section is
                // skipped whole and scanning resumes after its close tag.
                const std::size_t inner_end = find_close(text, tag_end, key, after);
                const std::string_view inner = text.substr(tag_end, inner_end - tag_end);
                const Json* value = lookup(stack, key);
                if (kind == '^') {
                    if (!truthy(value)) render(inner, stack, out);
                } else if (truthy(value)) {
                    // A list renders the inner text once per item, with the item on top of the
                    // stack. An object renders it once with the object on top. Any other true
                    // value renders it once with the stack unchanged.
                    if (value->is_array()) {
                        for (const Json& item : *value) {
                            stack.push_back(&item);
                            render(inner, stack, out);
                            stack.pop_back();
                        }
                    } else if (value->is_object()) {
                        stack.push_back(value);
                        render(inner, stack, out);
                        stack.pop_back();
                    } else {
                        render(inner, stack, out);
                    }
                }
                pos = after;
            } else if (kind == '/') {
                // A close tag met here has no open section, because find_close skips past matched
                // ones.
                fail("unexpected closing tag '" + trim(tag.substr(1)) + "'");
            } else {
                // Plain names are the only tags whose text is HTML-escaped.
                out += html_escape(to_text(lookup(stack, trim(tag))));
                pos = tag_end;
            }
        }
        --depth;
    }
};

}  // namespace

std::string render_template(std::string_view text, const nlohmann::json& context,
                            const PartialLookup& partials, std::string_view template_name) {
    Renderer renderer{partials, std::string(template_name)};
    std::vector<const Json*> stack{&context};
    std::string out;
    // Reserves twice the template's size as an estimate of the output.
    out.reserve(text.size() * 2);
    renderer.render(text, stack, out);
    return out;
}

}  // namespace kestrovan::portal_sim
