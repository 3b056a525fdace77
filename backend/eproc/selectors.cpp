/*
 * Builds the eproc selector catalogue once, from its own selector lists and from entries copied by
 * key out of the e-SAJ catalogue. It also chooses between the two catalogues for a profile or a
 * system key. build_eproc_catalogue runs only inside eproc_catalogue's function-local static, and
 * SELETORES_EPROC is bound to that result during this file's static initialisation.
 * selectors_for_system normalises the key and sends everything except "eproc" to the e-SAJ
 * catalogue.
 */
#include "backend/eproc/selectors.h"

#include <string>
#include <utility>

namespace kestrovan::eproc {

namespace {

// Short names for the catalogue table below.
SelectorDefinition css(std::string v) { return SelectorDefinition::css(std::move(v)); }
SelectorDefinition xpath(std::string v) { return SelectorDefinition::xpath(std::move(v)); }
SelectorDefinition role(std::string r, TextMatcher n) { return SelectorDefinition::role(std::move(r), std::move(n)); }
SelectorDefinition label(TextMatcher m) { return SelectorDefinition::label(std::move(m)); }
SelectorDefinition placeholder(TextMatcher m) { return SelectorDefinition::placeholder(std::move(m)); }
SelectorDefinition text(TextMatcher m) { return SelectorDefinition::text(std::move(m)); }
TextMatcher pattern(std::string s) { return TextMatcher::pattern(std::move(s)); }
TextMatcher literal(std::string s) { return TextMatcher::literal(std::move(s)); }

// The value of an e-SAJ key, copied unchanged.
SelectorCatalogue::Entry from_esaj(std::string_view key) {
    // A key missing from the e-SAJ catalogue still gets an entry here, with a default-constructed
    // value, so the eproc key list keeps every key.
    const SelectorCatalogue::Entry* e = esaj::esaj_catalogue().find(key);
    return SelectorCatalogue::Entry{std::string(key), e ? e->value : SelectorCatalogue::Value{}};
}

// The table has 22 entries: 12 lists written here and 10 copies from e-SAJ, which are exactly the
// SHARED_WITH_ESAJ keys. btn_abrir_processo and btn_consultar hold the same definitions, with the
// text match third in one and last in the other.
SelectorCatalogue build_eproc_catalogue() {
    // eproc's own keys in their order, with the keys shared with e-SAJ placed
    // where the e-SAJ catalogue has them.
    return SelectorCatalogue{
        {"campo_otp",
         SelectorList{
             css("#otp"),
             css("input[name='otp']"),
             css("input.form-control.form-control-sm[type='text']"),
         }},
        {"numero_processo",
         SelectorList{
             css("#txtNumProcessoPesquisaRapida"),
             css("input[name='txtNumProcessoPesquisaRapida']"),
             placeholder(pattern("Nº de processo|numero do processo")),
             css("input.search-input"),
         }},
        {"btn_abrir_processo",
         SelectorList{
             xpath("//*[@id='formPesquisaRapida']/button[2]/i[1]"),
             css("i.material-icons.icon-aligned.pr-0"),
             text(literal("open_in_new")),
             css("input[value='Pesquisar']"),
             css("button[type='submit']"),
         }},
        {"foro_numero",
         SelectorList{
             css("#foroNumeroUnificado"),
         }},
        {"btn_consultar",
         SelectorList{
             xpath("//*[@id='formPesquisaRapida']/button[2]/i[1]"),
             css("i.material-icons.icon-aligned.pr-0"),
             css("input[value='Pesquisar']"),
             css("button[type='submit']"),
             text(literal("open_in_new")),
         }},
        from_esaj("captcha_img"),
        from_esaj("mensagem_sistema"),
        from_esaj("cabecalho_processo"),
        {"visualizar_autos",
         SelectorList{
             role("link", pattern("Acessar|Visualizar|Autos")),
             role("button", pattern("Acessar processo|Visualizar autos")),
             css("a[title*='Acessar']"),
             css("a[href*='processo']"),
         }},
        from_esaj("v_btn_selecionar"),
        from_esaj("v_btn_salvar"),
        {"v_opcao_unico_pdf",
         SelectorList{
             label(pattern("Arquivo unico|Todas as pecas em um unico arquivo")),
         }},
        {"v_opcao_arquivo_unico",
         SelectorList{
             label(pattern("Arquivo unico|Todas as pecas em um unico arquivo")),
         }},
        {"v_opcao_zip",
         SelectorList{
             label(pattern("Um arquivo para cada documento|arquivo para cada documento")),
         }},
        {"v_opcao_arquivo_por_documento",
         SelectorList{
             label(pattern("Um arquivo para cada documento|arquivo para cada documento")),
         }},
        from_esaj("v_btn_continuar"),
        from_esaj("v_btn_download_final"),
        from_esaj("fechar_modal_certificado"),
        {"link_ver_todas_mov",
         SelectorList{
             role("link", pattern("Ver todas as movimentacoes")),
             css("a#linkmovimentacoes"),
         }},
        from_esaj("tabela_todas_movimentacoes"),
        from_esaj("link_download_gravacoes_css"),
        {"expandir_midia",
         SelectorList{
             text(pattern("Mostrar gravacoes|Ver gravacoes|Mostrar gravações|Ver gravações")),
             css("i.glyph-chevron-right"),
         }},
    };
}

}  // namespace

const SelectorCatalogue& eproc_catalogue() {
    // The static is built on the first call, with the thread-safe initialisation C++ guarantees
    // for function-local statics. Every later call returns the same object.
    static const SelectorCatalogue catalogue = build_eproc_catalogue();
    return catalogue;
}

// The reference is bound by calling eproc_catalogue rather than by naming an object, so within
// this file it always refers to a built catalogue.
const SelectorCatalogue& SELETORES_EPROC = eproc_catalogue();

const SelectorCatalogue& profile_catalogue(const SelectorCatalogue& own, const SelectorCatalogue& fallback) {
    // The choice depends on emptiness only: a non-empty `own` is used whole, even if it lacks keys
    // that `fallback` has.
    return own.empty() ? fallback : own;
}

const SelectorCatalogue& eproc_profile_selectors() {
    // The 22-entry table makes `own` non-empty, so this returns the eproc catalogue.
    return profile_catalogue(eproc_catalogue(), esaj::esaj_catalogue());
}

}  // namespace kestrovan::eproc

namespace kestrovan {

// Only space, tab, CR and LF are trimmed, and only ASCII letters are lowered. " EPROC\r\n" becomes
// "eproc", while "e-proc" or "eproc2" get the e-SAJ catalogue.
const SelectorCatalogue& selectors_for_system(std::string_view system_key) {
    // System keys are compared trimmed and in lower case, like everywhere else.
    const auto first = system_key.find_first_not_of(" \t\r\n");
    const auto last = system_key.find_last_not_of(" \t\r\n");
    std::string key;
    // Empty or all-blank input leaves key empty, which falls through to e-SAJ. When first is
    // found, last is found too, so the substring length is valid.
    if (first != std::string_view::npos) {
        for (char c : system_key.substr(first, last - first + 1)) {
            key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    if (key == "eproc") return eproc::eproc_profile_selectors();
    return esaj::esaj_catalogue();
}

}  // namespace kestrovan
