// Page templates and the small text helpers of the HTTP answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "portal_sim/http_util.h"
#include "portal_sim/template_engine.h"

namespace kestrovan::portal_sim {
namespace {

// Wraps render_template with a partial resolver that knows only the name "item". Any other partial
// name resolves to nullopt, which ReportBrokenTemplates expects to raise std::runtime_error.
std::string render(const std::string& text, const nlohmann::json& ctx) {
    return render_template(text, ctx, [](std::string_view name) -> std::optional<std::string_view> {
        if (name == "item") return std::string_view("<li>{{nome}}</li>");
        return std::nullopt;
    });
}

// Each row renders against one shared context. Double braces escape < and > but keep accented
// letters. Triple braces and & leave text raw. A section runs once per array element, with that
// element as the context. An empty array or false skips a section and lets the inverted form
// render. A missing key such as "falta" renders nothing. Inside a nested section, names not found
// in the element, like "sim", are looked up in the outer context.
TEST(Templates, RenderTheSupportedTags) {
    const nlohmann::json ctx = {{"nome", "Ação <b>"},
                                {"html", "<i>x</i>"},
                                {"lista", {{{"nome", "a"}}, {{"nome", "b"}}}},
                                {"vazia", nlohmann::json::array()},
                                {"sim", true},
                                {"nao", false},
                                {"pessoa", {{"nome", "Ana"}, {"oab", "1/SP"}}},
                                {"numeros", {1, 2}}};
    struct Row {
        const char* text;
        const char* expected;
    };
    const Row rows[] = {
        {"{{nome}}", "Ação &lt;b&gt;"},
        {"{{{html}}}|{{&html}}", "<i>x</i>|<i>x</i>"},
        {"{{#lista}}[{{nome}}]{{/lista}}", "[a][b]"},
        {"{{#lista}}{{> item}}{{/lista}}", "<li>a</li><li>b</li>"},
        {"{{#vazia}}x{{/vazia}}{{^vazia}}vazia{{/vazia}}", "vazia"},
        {"{{#sim}}S{{/sim}}{{#nao}}N{{/nao}}{{^nao}}n{{/nao}}{{#falta}}F{{/falta}}", "Sn"},
        {"{{pessoa.oab}} {{#pessoa}}{{nome}}/{{sim}}{{/pessoa}}", "1/SP Ana/true"},
        {"{{#numeros}}{{.}},{{/numeros}}", "1,2,"},
        {"a{{! comentário }}b", "ab"},
        {"{{#lista}}{{#sim}}{{nome}}{{/sim}}{{/lista}}", "ab"},
    };
    // The streamed template text labels a failing row, so one bad row does not hide the others.
    for (const Row& r : rows) EXPECT_EQ(render(r.text, ctx), r.expected) << r.text;
}

// The four broken forms are an unclosed section, a close with no opening, an unknown partial and a
// tag without its closing braces. Each must throw rather than render partial output.
TEST(Templates, ReportBrokenTemplates) {
    EXPECT_THROW(render("{{#a}}x", {{"a", true}}), std::runtime_error);
    EXPECT_THROW(render("{{/a}}", {}), std::runtime_error);
    EXPECT_THROW(render("{{> nada}}", {}), std::runtime_error);
    EXPECT_THROW(render("{{nome", {}), std::runtime_error);
}

// A plain ASCII name gets only the quoted filename. A name with any non-ASCII byte also gets the
// RFC 5987 filename* form. In the quoted fallback, accented letters lose their marks ("º" to "o",
// "ç" to "c"), while quotes and characters with no ASCII form, such as "€", become "_".
TEST(HttpText, AttachmentNamesKeepAnAsciiFallbackAndTheUtf8Name) {
    struct Row {
        const char* name;
        const char* expected;
    };
    const Row rows[] = {
        {"autos.pdf", "attachment; filename=\"autos.pdf\""},
        {"Autos 1º Grau.pdf",
         "attachment; filename=\"Autos 1o Grau.pdf\"; filename*=UTF-8''Autos%201%C2%BA%20Grau.pdf"},
        {"ação \"x\".zip", "attachment; filename=\"acao _x_.zip\"; filename*=UTF-8''a%C3%A7%C3%A3o%20%22x%22.zip"},
        {"€.wav", "attachment; filename=\"_.wav\"; filename*=UTF-8''%E2%82%AC.wav"},
    };
    for (const Row& r : rows) EXPECT_EQ(attachment_disposition(r.name), r.expected) << r.name;
}

TEST(HttpText, EncodingAndNumbers) {
    // Space is encoded as %20 and "/" as %2F, while "~" is left as an unreserved character. "ç"
    // becomes its two UTF-8 bytes.
    EXPECT_EQ(url_encode("a b/ç~"), "a%20b%2F%C3%A7~");
    // By default "+" decodes to a space. A malformed escape such as "%zz" passes through literally
    // instead of failing. Passing false as the second argument keeps "+" as is.
    EXPECT_EQ(url_decode("a+b%2Fc%C3%A7%zz"), "a b/cç%zz");
    EXPECT_EQ(url_decode("a+b", false), "a+b");
    // A 20-digit number is split into 7-2-4-1-2-4 groups as NNNNNNN-DD.AAAA.J.TR.OOOO. Input of
    // any other length comes back unchanged.
    EXPECT_EQ(format_case_number("00012340820238260100"), "0001234-08.2023.8.26.0100");
    EXPECT_EQ(format_case_number("123"), "123");
    EXPECT_EQ(digits_of("0001234-08.2023.8.26.0100"), "00012340820238260100");
    // The host is lowercased and the port is dropped. For a bracketed IPv6 literal, only the part
    // after the closing bracket counts as the port.
    EXPECT_EQ(host_without_port("Esaj.TJSP.localhost:8080"), "esaj.tjsp.localhost");
    EXPECT_EQ(host_without_port("[::1]:80"), "[::1]");
    // The first occurrence of a repeated name wins, so "a" is "1". The value is split at the first
    // "=" only, which keeps the trailing "=" of "abc=". An entry without "=", like "b", is
    // dropped.
    const auto cookies = parse_cookie_header("a=1; JSESSIONID=abc=; a=2;b");
    EXPECT_EQ(cookies.at("a"), "1");
    EXPECT_EQ(cookies.at("JSESSIONID"), "abc=");
    EXPECT_EQ(cookies.count("b"), 0u);
    EXPECT_EQ(json_for_script(R"({"x":"</script><b>"})"), R"({"x":"\u003c/script>\u003cb>"})");
}

}  // namespace
}  // namespace kestrovan::portal_sim
