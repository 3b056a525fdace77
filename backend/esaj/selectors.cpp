/*
 * Builds and queries selector catalogues, which are ordered lists of ways to locate one page
 * element, keyed by name. The SelectorDefinition factories write their `type` text from one shared
 * name table, so kind() and parse_selector_type read back exactly what the factories wrote.
 * SelectorCatalogue keeps its entries in insertion order in a vector and searches it linearly.
 * Each entry holds either a definition list or one CSS group string. The free readers all go
 * through definitions(), so they see nothing for a key that holds a CSS group string. The portal
 * catalogue is built once, on first call, from a literal table.
 */
#include "backend/esaj/selectors.h"

#include <algorithm>
#include <array>

namespace kestrovan {

namespace {

// This is the single source of the kind names, used in both directions by to_string and
// parse_selector_type. A new enumerator needs a row here and a larger array size; otherwise
// to_string gives an empty view for it and its name never parses.
constexpr std::array<std::pair<SelectorType, std::string_view>, 7> TYPE_NAMES = {{
    {SelectorType::css, "css"},
    {SelectorType::xpath, "xpath"},
    {SelectorType::role, "role"},
    {SelectorType::label, "label"},
    {SelectorType::placeholder, "placeholder"},
    {SelectorType::text, "text"},
    {SelectorType::alt, "alt"},
}};

// Shared body of the label, placeholder, text and alt factories. The matcher's text becomes
// `selector` and its flags become `regex_flags`, which is exactly what matcher() puts back
// together; pattern("captcha") comes back as text "captcha" with flags "i".
SelectorDefinition text_definition(SelectorType type, TextMatcher matcher) {
    SelectorDefinition d;
    d.type = std::string(to_string(type));
    d.selector = std::move(matcher.text);
    d.regex_flags = std::move(matcher.regex_flags);
    return d;
}

}  // namespace

std::string_view to_string(SelectorType type) {
    for (const auto& [kind, name] : TYPE_NAMES) {
        if (kind == type) return name;
    }
    return {};
}

// The comparison is exact and case-sensitive: "css" gives SelectorType::css, while "CSS" gives
// nothing, so a definition with such a type has no kind().
std::optional<SelectorType> parse_selector_type(std::string_view type) {
    for (const auto& [kind, name] : TYPE_NAMES) {
        if (name == type) return kind;
    }
    return std::nullopt;
}

// A literal carries no flags, and that absence is how is_regex() and display() tell it from a
// pattern.
TextMatcher TextMatcher::literal(std::string value) { return TextMatcher{std::move(value), std::nullopt}; }

// The flags are fixed to "i", so this factory can only build case-insensitive patterns.
TextMatcher TextMatcher::pattern(std::string source) { return TextMatcher{std::move(source), "i"}; }

// Literal text comes back unchanged, while a regex is wrapped as /source/flags;
// pattern("^Consultar$") shows as /^Consultar$/i.
std::string TextMatcher::display() const {
    if (!regex_flags) return text;
    return "/" + text + "/" + *regex_flags;
}

// CSS and XPath definitions keep the text verbatim in `selector`, with no flags and no name.
SelectorDefinition SelectorDefinition::css(std::string value) {
    SelectorDefinition d;
    d.type = "css";
    d.selector = std::move(value);
    return d;
}

SelectorDefinition SelectorDefinition::xpath(std::string value) {
    SelectorDefinition d;
    d.type = "xpath";
    d.selector = std::move(value);
    return d;
}

// A role alone filters only by role. `name` stays empty, so display() shows just the role, as with
// "alert".
SelectorDefinition SelectorDefinition::role(std::string role_name) {
    SelectorDefinition d;
    d.type = "role";
    d.selector = std::move(role_name);
    return d;
}

SelectorDefinition SelectorDefinition::role(std::string role_name, TextMatcher accessible_name) {
    SelectorDefinition d = role(std::move(role_name));
    d.name = std::move(accessible_name);
    return d;
}

// The four text-based kinds differ only in the type name that text_definition writes.
SelectorDefinition SelectorDefinition::label(TextMatcher matcher) {
    return text_definition(SelectorType::label, std::move(matcher));
}

SelectorDefinition SelectorDefinition::placeholder(TextMatcher matcher) {
    return text_definition(SelectorType::placeholder, std::move(matcher));
}

SelectorDefinition SelectorDefinition::text(TextMatcher matcher) {
    return text_definition(SelectorType::text, std::move(matcher));
}

SelectorDefinition SelectorDefinition::alt(TextMatcher matcher) {
    return text_definition(SelectorType::alt, std::move(matcher));
}

// Kinds are checked in order. css and xpath give the raw selector. role appends the name filter,
// so role("button", pattern("^Consultar$")) shows as button name=/^Consultar$/i. Any other known
// kind shows its matcher, and a type text that names no kind falls back to the raw selector.
std::string SelectorDefinition::display() const {
    const auto k = kind();
    if (k == SelectorType::css || k == SelectorType::xpath) return selector;
    if (k == SelectorType::role) return name ? selector + " name=" + name->display() : selector;
    if (k) return matcher().display();
    return selector;
}

// Each entry goes through set(), so a key repeated in the list keeps its first position but takes
// its last value.
SelectorCatalogue::SelectorCatalogue(std::initializer_list<Entry> entries) {
    for (const auto& e : entries) set(e.key, e.value);
}

// The linear search keeps insertion order, which keys(), iteration and operator== all rely on.
void SelectorCatalogue::set(std::string key, Value value) {
    for (auto& e : entries_) {
        if (e.key == key) {
            e.value = std::move(value);
            return;
        }
    }
    entries_.push_back(Entry{std::move(key), std::move(value)});
}

std::vector<std::string> SelectorCatalogue::keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.key);
    return out;
}

// Returns a pointer into entries_. A later set() that appends may move the entries, so do not hold
// the pointer across it.
const SelectorCatalogue::Entry* SelectorCatalogue::find(std::string_view key) const {
    for (const auto& e : entries_) {
        if (e.key == key) return &e;
    }
    return nullptr;
}

// get_if yields nullptr when the entry holds a CSS group string, so a group key looks like a
// missing key here.
const SelectorList* SelectorCatalogue::definitions(std::string_view key) const {
    const Entry* e = find(key);
    return e ? std::get_if<SelectorList>(&e->value) : nullptr;
}

// Returns a copy of the group text. A key holding a definition list reads as nothing, just like a
// missing key.
std::optional<std::string> SelectorCatalogue::css_group(std::string_view key) const {
    const Entry* e = find(key);
    if (!e) return std::nullopt;
    if (const auto* group = std::get_if<std::string>(&e->value)) return *group;
    return std::nullopt;
}

// The comparison is order-sensitive: the same entries in a different order compare unequal. The
// four-iterator std::equal makes catalogues of different sizes unequal.
bool SelectorCatalogue::operator==(const SelectorCatalogue& other) const {
    return std::equal(entries_.begin(), entries_.end(), other.entries_.begin(), other.entries_.end(),
                      [](const Entry& a, const Entry& b) { return a.key == b.key && a.value == b.value; });
}

// Only css members contribute. For numero_processo the role and placeholder definitions are
// skipped, giving "#numeroDigitoAnoUnificado, #nuProcesso". A CSS group key gives empty text.
std::string joined_css_group(const SelectorCatalogue& catalogue, std::string_view key) {
    std::string out;
    const SelectorList* list = catalogue.definitions(key);
    if (!list) return out;
    for (const auto& d : *list) {
        if (d.kind() != SelectorType::css) continue;
        if (!out.empty()) out += ", ";
        out += d.selector;
    }
    return out;
}

// The first definition's selector is returned as it stands, whatever its kind; for
// cabecalho_processo that is ".unj-entity-header". A CSS group key also yields `fallback`.
std::string first_css_value(const SelectorCatalogue& catalogue, std::string_view key,
                            std::string_view fallback) {
    const SelectorList* list = catalogue.definitions(key);
    if (!list || list->empty()) return std::string(fallback);
    return list->front().selector;
}

// Returns a copy of the list, and a CSS group key gives an empty list.
SelectorList all_matches_definitions(const SelectorCatalogue& catalogue, std::string_view key) {
    const SelectorList* list = catalogue.definitions(key);
    return list ? *list : SelectorList{};
}

namespace esaj {

namespace {

// Short names for the catalogue table below.
SelectorDefinition css(std::string v) { return SelectorDefinition::css(std::move(v)); }
SelectorDefinition role(std::string r) { return SelectorDefinition::role(std::move(r)); }
SelectorDefinition role(std::string r, TextMatcher n) { return SelectorDefinition::role(std::move(r), std::move(n)); }
SelectorDefinition label(TextMatcher m) { return SelectorDefinition::label(std::move(m)); }
SelectorDefinition placeholder(TextMatcher m) { return SelectorDefinition::placeholder(std::move(m)); }
SelectorDefinition text(TextMatcher m) { return SelectorDefinition::text(std::move(m)); }
SelectorDefinition alt(TextMatcher m) { return SelectorDefinition::alt(std::move(m)); }
TextMatcher pattern(std::string s) { return TextMatcher::pattern(std::move(s)); }
TextMatcher literal(std::string s) { return TextMatcher::literal(std::move(s)); }

// This list fixes the catalogue's key order. link_download_gravacoes_css is the only string-valued
// entry, so it must be read with css_group(); definitions() returns nullptr for it.
SelectorCatalogue build_esaj_catalogue() {
    // Every pattern is case-insensitive; definitions are in priority order.
    return SelectorCatalogue{
        {"numero_processo",
         SelectorList{
             role("textbox", pattern("Nº do processo")),
             placeholder(pattern("Digite o número do processo|Número do processo")),
             css("#numeroDigitoAnoUnificado"),
             css("#nuProcesso"),
         }},
        {"foro_numero",
         SelectorList{
             label(pattern("Foro")),
             css("#foroNumeroUnificado"),
         }},
        {"btn_consultar",
         SelectorList{
             role("button", pattern("^Consultar$")),
             css("#botaoConsultarProcessos"),
             css("#pbConsultar"),
         }},
        {"captcha_img",
         SelectorList{
             alt(pattern("captcha")),
             css("img[src*='captcha']"),
         }},
        {"mensagem_sistema",
         SelectorList{
             role("alert"),
             css("#spwTabelaMensagem"),
         }},
        {"cabecalho_processo",
         SelectorList{
             css(".unj-entity-header"),
             css("#containerDadosPrincipais"),
         }},
        {"visualizar_autos",
         SelectorList{
             role("link", pattern("Visualizar Autos|Pasta Digital")),
             role("button", pattern("Visualizar Autos|Pasta Digital")),
             css("#linkPasta"),
             css("#pbVisualizarAutos"),
         }},
        {"v_btn_selecionar",
         SelectorList{
             role("button", pattern("Selecionar")),
             css("#selecionarButton"),
         }},
        {"v_btn_salvar",
         SelectorList{
             role("button", pattern("Salvar")),
             css("#salvarButton"),
         }},
        {"v_opcao_unico_pdf",
         SelectorList{
             label(pattern("Todas as peças em um único arquivo PDF")),
             css("#radioagruparpor1"),
             css("#opcao1"),
         }},
        {"v_opcao_zip",
         SelectorList{
             label(pattern("Um arquivo para cada documento")),
             css("#opcao2"),
         }},
        {"v_btn_continuar",
         SelectorList{
             css("#botaoContinuar"),
             css("div.blockUI #botaoContinuar"),
             css(".blockUI input#botaoContinuar"),
             css("div.blockMsg #botaoContinuar"),
             css("input[value='Continuar']"),
         }},
        {"v_btn_download_final",
         SelectorList{
             css("#btnDownloadDocumento"),
             css("body > div:nth-child(9) #btnDownloadDocumento"),
             css("div.blockUI #btnDownloadDocumento"),
             css(".blockUI input#btnDownloadDocumento"),
             css("div.blockMsg #btnDownloadDocumento"),
             css("input[value='Salvar documento']"),
         }},
        {"fechar_modal_certificado",
         SelectorList{
             css("#webSignerNaoInstalado > div > button.fecharModalInstalacao.spwBotao"),
             css("button.fecharModalInstalacao"),
             css("#fecharModal"),
             css(".spwBotao[onclick*='fechar']"),
             css("#webSignerNaoInstalado button"),
             text(literal("Fechar")),
         }},
        {"link_ver_todas_mov",
         SelectorList{
             role("link", pattern("Ver todas as movimentações")),
             css("a#linkmovimentacoes"),
         }},
        {"tabela_todas_movimentacoes",
         SelectorList{
             css("#tabelaTodasMovimentacoes"),
         }},
        {"link_download_gravacoes_css",
         std::string("a.linkGravacaoAudiencia, a[href*='abrirGravacaoAudiencia.do'], a:has(img[alt='vídeo']), a:has(img[alt='video'])")},
        {"expandir_midia",
         SelectorList{
             text(pattern("Mostrar gravações|Ver gravações")),
             css("i.glyph-chevron-right"),
         }},
    };
}

}  // namespace

// The function-local static is built once, on the first call, even when threads race; every call
// returns the same object.
const SelectorCatalogue& esaj_catalogue() {
    static const SelectorCatalogue catalogue = build_esaj_catalogue();
    return catalogue;
}

// Bound by calling esaj_catalogue() when this file's statics are initialised, so the reference and
// the function refer to the same object.
const SelectorCatalogue& SELETORES_ESAJ = esaj_catalogue();

}  // namespace esaj
}  // namespace kestrovan
