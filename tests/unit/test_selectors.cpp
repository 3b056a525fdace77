// The two selector catalogues checked definition by definition against the
// values the portals' pages need, plus the catalogue readings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/eproc/selectors.h"
#include "backend/esaj/selectors.h"

using kestrovan::SelectorCatalogue;
using kestrovan::SelectorDefinition;
using kestrovan::SelectorList;
using kestrovan::SelectorType;
using kestrovan::TextMatcher;
using kestrovan::eproc::SELETORES_EPROC;
using kestrovan::esaj::SELETORES_ESAJ;

namespace {

constexpr const char* NO_NAME = nullptr;

// One definition: key, position in the key's list, type, value, accessible-name
// pattern of a role (none: NO_NAME), and whether the value is a regex.
struct Row {
    // Key must be one of the catalogue's list-valued keys; a missing key makes expect_rows stop
    // checking the rows that follow it, because the ASSERT returns from the helper.
    const char* key;
    // Zero-based position inside the key's list; the scoped trace prints it one-based, so index 2
    // shows as "#3".
    std::size_t index;
    // Compared against the definition's stored type text, and the same definition must also parse
    // to a known SelectorType through kind().
    const char* type;
    const char* selector;
    // Only role rows set this; when set, the definition's name text must equal it and carry the
    // flag "i".
    const char* name;
    // Concerns the definition's own regex_flags, not the name's: true demands exactly "i", false
    // demands no flags at all.
    bool regex;
};

// Rows are grouped by key in catalogue order, with indices running from 0 without gaps. The table
// holds 50 rows, the sum of the ESAJ list sizes (4+2+3+2+2+2+4+2+2+3+2+5+6+6+2+1+2).
// link_download_gravacoes_css has no rows because its value is a CSS group, which the count in
// expect_rows skips.
const std::vector<Row> ESAJ_ROWS = {
    {"numero_processo", 0, "role", "textbox", "Nº do processo", false},
    {"numero_processo", 1, "placeholder", "Digite o número do processo|Número do processo", NO_NAME, true},
    {"numero_processo", 2, "css", "#numeroDigitoAnoUnificado", NO_NAME, false},
    {"numero_processo", 3, "css", "#nuProcesso", NO_NAME, false},
    {"foro_numero", 0, "label", "Foro", NO_NAME, true},
    {"foro_numero", 1, "css", "#foroNumeroUnificado", NO_NAME, false},
    {"btn_consultar", 0, "role", "button", "^Consultar$", false},
    {"btn_consultar", 1, "css", "#botaoConsultarProcessos", NO_NAME, false},
    {"btn_consultar", 2, "css", "#pbConsultar", NO_NAME, false},
    {"captcha_img", 0, "alt", "captcha", NO_NAME, true},
    {"captcha_img", 1, "css", "img[src*='captcha']", NO_NAME, false},
    {"mensagem_sistema", 0, "role", "alert", NO_NAME, false},
    {"mensagem_sistema", 1, "css", "#spwTabelaMensagem", NO_NAME, false},
    {"cabecalho_processo", 0, "css", ".unj-entity-header", NO_NAME, false},
    {"cabecalho_processo", 1, "css", "#containerDadosPrincipais", NO_NAME, false},
    {"visualizar_autos", 0, "role", "link", "Visualizar Autos|Pasta Digital", false},
    {"visualizar_autos", 1, "role", "button", "Visualizar Autos|Pasta Digital", false},
    {"visualizar_autos", 2, "css", "#linkPasta", NO_NAME, false},
    {"visualizar_autos", 3, "css", "#pbVisualizarAutos", NO_NAME, false},
    {"v_btn_selecionar", 0, "role", "button", "Selecionar", false},
    {"v_btn_selecionar", 1, "css", "#selecionarButton", NO_NAME, false},
    {"v_btn_salvar", 0, "role", "button", "Salvar", false},
    {"v_btn_salvar", 1, "css", "#salvarButton", NO_NAME, false},
    {"v_opcao_unico_pdf", 0, "label", "Todas as peças em um único arquivo PDF", NO_NAME, true},
    {"v_opcao_unico_pdf", 1, "css", "#radioagruparpor1", NO_NAME, false},
    {"v_opcao_unico_pdf", 2, "css", "#opcao1", NO_NAME, false},
    {"v_opcao_zip", 0, "label", "Um arquivo para cada documento", NO_NAME, true},
    {"v_opcao_zip", 1, "css", "#opcao2", NO_NAME, false},
    {"v_btn_continuar", 0, "css", "#botaoContinuar", NO_NAME, false},
    {"v_btn_continuar", 1, "css", "div.blockUI #botaoContinuar", NO_NAME, false},
    {"v_btn_continuar", 2, "css", ".blockUI input#botaoContinuar", NO_NAME, false},
    {"v_btn_continuar", 3, "css", "div.blockMsg #botaoContinuar", NO_NAME, false},
    {"v_btn_continuar", 4, "css", "input[value='Continuar']", NO_NAME, false},
    {"v_btn_download_final", 0, "css", "#btnDownloadDocumento", NO_NAME, false},
    {"v_btn_download_final", 1, "css", "body > div:nth-child(9) #btnDownloadDocumento", NO_NAME, false},
    {"v_btn_download_final", 2, "css", "div.blockUI #btnDownloadDocumento", NO_NAME, false},
    {"v_btn_download_final", 3, "css", ".blockUI input#btnDownloadDocumento", NO_NAME, false},
    {"v_btn_download_final", 4, "css", "div.blockMsg #btnDownloadDocumento", NO_NAME, false},
    {"v_btn_download_final", 5, "css", "input[value='Salvar documento']", NO_NAME, false},
    {"fechar_modal_certificado", 0, "css", "#webSignerNaoInstalado > div > button.fecharModalInstalacao.spwBotao", NO_NAME, false},
    {"fechar_modal_certificado", 1, "css", "button.fecharModalInstalacao", NO_NAME, false},
    {"fechar_modal_certificado", 2, "css", "#fecharModal", NO_NAME, false},
    {"fechar_modal_certificado", 3, "css", ".spwBotao[onclick*='fechar']", NO_NAME, false},
    {"fechar_modal_certificado", 4, "css", "#webSignerNaoInstalado button", NO_NAME, false},
    {"fechar_modal_certificado", 5, "text", "Fechar", NO_NAME, false},
    {"link_ver_todas_mov", 0, "role", "link", "Ver todas as movimentações", false},
    {"link_ver_todas_mov", 1, "css", "a#linkmovimentacoes", NO_NAME, false},
    {"tabela_todas_movimentacoes", 0, "css", "#tabelaTodasMovimentacoes", NO_NAME, false},
    {"expandir_midia", 0, "text", "Mostrar gravações|Ver gravações", NO_NAME, true},
    {"expandir_midia", 1, "css", "i.glyph-chevron-right", NO_NAME, false},
};

// 58 rows, matching the eproc list sizes summed. btn_consultar repeats btn_abrir_processo's
// definitions but puts the "open_in_new" text entry last instead of third. Each alias pair
// (v_opcao_unico_pdf / v_opcao_arquivo_unico, v_opcao_zip / v_opcao_arquivo_por_documento) holds
// the same single label row.
const std::vector<Row> EPROC_ROWS = {
    {"campo_otp", 0, "css", "#otp", NO_NAME, false},
    {"campo_otp", 1, "css", "input[name='otp']", NO_NAME, false},
    {"campo_otp", 2, "css", "input.form-control.form-control-sm[type='text']", NO_NAME, false},
    {"numero_processo", 0, "css", "#txtNumProcessoPesquisaRapida", NO_NAME, false},
    {"numero_processo", 1, "css", "input[name='txtNumProcessoPesquisaRapida']", NO_NAME, false},
    {"numero_processo", 2, "placeholder", "Nº de processo|numero do processo", NO_NAME, true},
    {"numero_processo", 3, "css", "input.search-input", NO_NAME, false},
    {"btn_abrir_processo", 0, "xpath", "//*[@id='formPesquisaRapida']/button[2]/i[1]", NO_NAME, false},
    {"btn_abrir_processo", 1, "css", "i.material-icons.icon-aligned.pr-0", NO_NAME, false},
    {"btn_abrir_processo", 2, "text", "open_in_new", NO_NAME, false},
    {"btn_abrir_processo", 3, "css", "input[value='Pesquisar']", NO_NAME, false},
    {"btn_abrir_processo", 4, "css", "button[type='submit']", NO_NAME, false},
    {"foro_numero", 0, "css", "#foroNumeroUnificado", NO_NAME, false},
    {"btn_consultar", 0, "xpath", "//*[@id='formPesquisaRapida']/button[2]/i[1]", NO_NAME, false},
    {"btn_consultar", 1, "css", "i.material-icons.icon-aligned.pr-0", NO_NAME, false},
    {"btn_consultar", 2, "css", "input[value='Pesquisar']", NO_NAME, false},
    {"btn_consultar", 3, "css", "button[type='submit']", NO_NAME, false},
    {"btn_consultar", 4, "text", "open_in_new", NO_NAME, false},
    {"captcha_img", 0, "alt", "captcha", NO_NAME, true},
    {"captcha_img", 1, "css", "img[src*='captcha']", NO_NAME, false},
    {"mensagem_sistema", 0, "role", "alert", NO_NAME, false},
    {"mensagem_sistema", 1, "css", "#spwTabelaMensagem", NO_NAME, false},
    {"cabecalho_processo", 0, "css", ".unj-entity-header", NO_NAME, false},
    {"cabecalho_processo", 1, "css", "#containerDadosPrincipais", NO_NAME, false},
    {"visualizar_autos", 0, "role", "link", "Acessar|Visualizar|Autos", false},
    {"visualizar_autos", 1, "role", "button", "Acessar processo|Visualizar autos", false},
    {"visualizar_autos", 2, "css", "a[title*='Acessar']", NO_NAME, false},
    {"visualizar_autos", 3, "css", "a[href*='processo']", NO_NAME, false},
    {"v_btn_selecionar", 0, "role", "button", "Selecionar", false},
    {"v_btn_selecionar", 1, "css", "#selecionarButton", NO_NAME, false},
    {"v_btn_salvar", 0, "role", "button", "Salvar", false},
    {"v_btn_salvar", 1, "css", "#salvarButton", NO_NAME, false},
    {"v_opcao_unico_pdf", 0, "label", "Arquivo unico|Todas as pecas em um unico arquivo", NO_NAME, true},
    {"v_opcao_arquivo_unico", 0, "label", "Arquivo unico|Todas as pecas em um unico arquivo", NO_NAME, true},
    {"v_opcao_zip", 0, "label", "Um arquivo para cada documento|arquivo para cada documento", NO_NAME, true},
    {"v_opcao_arquivo_por_documento", 0, "label", "Um arquivo para cada documento|arquivo para cada documento", NO_NAME, true},
    {"v_btn_continuar", 0, "css", "#botaoContinuar", NO_NAME, false},
    {"v_btn_continuar", 1, "css", "div.blockUI #botaoContinuar", NO_NAME, false},
    {"v_btn_continuar", 2, "css", ".blockUI input#botaoContinuar", NO_NAME, false},
    {"v_btn_continuar", 3, "css", "div.blockMsg #botaoContinuar", NO_NAME, false},
    {"v_btn_continuar", 4, "css", "input[value='Continuar']", NO_NAME, false},
    {"v_btn_download_final", 0, "css", "#btnDownloadDocumento", NO_NAME, false},
    {"v_btn_download_final", 1, "css", "body > div:nth-child(9) #btnDownloadDocumento", NO_NAME, false},
    {"v_btn_download_final", 2, "css", "div.blockUI #btnDownloadDocumento", NO_NAME, false},
    {"v_btn_download_final", 3, "css", ".blockUI input#btnDownloadDocumento", NO_NAME, false},
    {"v_btn_download_final", 4, "css", "div.blockMsg #btnDownloadDocumento", NO_NAME, false},
    {"v_btn_download_final", 5, "css", "input[value='Salvar documento']", NO_NAME, false},
    {"fechar_modal_certificado", 0, "css", "#webSignerNaoInstalado > div > button.fecharModalInstalacao.spwBotao", NO_NAME, false},
    {"fechar_modal_certificado", 1, "css", "button.fecharModalInstalacao", NO_NAME, false},
    {"fechar_modal_certificado", 2, "css", "#fecharModal", NO_NAME, false},
    {"fechar_modal_certificado", 3, "css", ".spwBotao[onclick*='fechar']", NO_NAME, false},
    {"fechar_modal_certificado", 4, "css", "#webSignerNaoInstalado button", NO_NAME, false},
    {"fechar_modal_certificado", 5, "text", "Fechar", NO_NAME, false},
    {"link_ver_todas_mov", 0, "role", "link", "Ver todas as movimentacoes", false},
    {"link_ver_todas_mov", 1, "css", "a#linkmovimentacoes", NO_NAME, false},
    {"tabela_todas_movimentacoes", 0, "css", "#tabelaTodasMovimentacoes", NO_NAME, false},
    {"expandir_midia", 0, "text", "Mostrar gravacoes|Ver gravacoes|Mostrar gravações|Ver gravações", NO_NAME, true},
    {"expandir_midia", 1, "css", "i.glyph-chevron-right", NO_NAME, false},
};

// Exact text of the link_download_gravacoes_css group: a single comma-joined selector string
// stored as the entry's value, not a list. Both catalogues must hold it character for character,
// including the accented and the unaccented alt value.
const std::string GRAVACOES_GROUP =
    "a.linkGravacaoAudiencia, a[href*='abrirGravacaoAudiencia.do'], a:has(img[alt='vídeo']), "
    "a:has(img[alt='video'])";

// Works in two passes. First it totals the definitions across all list-valued entries and compares
// that with the table size, so a definition added to the catalogue without a matching row fails.
// Then it checks each row field by field against the definition at its position.
void expect_rows(const SelectorCatalogue& catalogue, const std::vector<Row>& rows) {
    std::size_t list_definitions = 0;
    for (const auto& entry : catalogue) {
        // entry.value is a variant; get_if yields null for a string-valued CSS group, so groups
        // add nothing to the total.
        if (const auto* list = std::get_if<SelectorList>(&entry.value)) list_definitions += list->size();
    }
    // EXPECT rather than ASSERT, so a count mismatch still lets the per-row checks run and show
    // which definitions differ.
    EXPECT_EQ(list_definitions, rows.size()) << "every definition is listed in the table";
    for (const Row& row : rows) {
        // Failures inside the loop are labelled with key and one-based position, for example
        // "captcha_img #2" for index 1.
        SCOPED_TRACE(std::string(row.key) + " #" + std::to_string(row.index + 1));
        const SelectorList* list = catalogue.definitions(row.key);
        ASSERT_NE(list, nullptr);
        ASSERT_LT(row.index, list->size());
        const SelectorDefinition& d = (*list)[row.index];
        EXPECT_EQ(d.type, row.type);
        // Catches a type text that both the catalogue and the table misspell the same way, since
        // parsing it must still succeed.
        EXPECT_TRUE(d.kind().has_value());
        EXPECT_EQ(d.selector, row.selector);
        // A role with a name filter, e.g. btn_consultar #1 with "^Consultar$", must match
        // case-insensitively. mensagem_sistema #1 is a role without a name and must carry none.
        if (row.name) {
            ASSERT_TRUE(d.name.has_value());
            EXPECT_EQ(d.name->text, row.name);
            EXPECT_EQ(d.name->regex_flags, std::optional<std::string>("i"));
        } else {
            EXPECT_FALSE(d.name.has_value());
        }
        // Independent of the name check: numero_processo #1 has a name pattern but regex false, so
        // its own regex_flags must be absent.
        if (row.regex) {
            EXPECT_EQ(d.regex_flags, std::optional<std::string>("i"));
        } else {
            EXPECT_FALSE(d.regex_flags.has_value());
        }
    }
}

// Returns 0 both for an absent key and for a key whose value is a CSS group, since definitions()
// is null for either; that is why the expected tables list link_download_gravacoes_css with 0.
std::size_t count_of(const SelectorCatalogue& catalogue, const std::string& key) {
    const SelectorList* list = catalogue.definitions(key);
    return list ? list->size() : 0;
}

}  // namespace

TEST(SelectorCatalogue, EsajDefinitionsMatchTheTable) { expect_rows(SELETORES_ESAJ, ESAJ_ROWS); }

TEST(SelectorCatalogue, EprocDefinitionsMatchTheTable) { expect_rows(SELETORES_EPROC, EPROC_ROWS); }

// Checks each key's list size and then the full ordered key list, so the tests also fix the
// insertion order. The group key sits between tabela_todas_movimentacoes and expandir_midia, 18
// keys in all.
TEST(SelectorCatalogue, EsajKeysInOrderWithTheirCounts) {
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"numero_processo", 4},      {"foro_numero", 2},
        {"btn_consultar", 3},        {"captcha_img", 2},
        {"mensagem_sistema", 2},     {"cabecalho_processo", 2},
        {"visualizar_autos", 4},     {"v_btn_selecionar", 2},
        {"v_btn_salvar", 2},         {"v_opcao_unico_pdf", 3},
        {"v_opcao_zip", 2},          {"v_btn_continuar", 5},
        {"v_btn_download_final", 6}, {"fechar_modal_certificado", 6},
        {"link_ver_todas_mov", 2},   {"tabela_todas_movimentacoes", 1},
        {"link_download_gravacoes_css", 0}, {"expandir_midia", 2},
    };
    std::vector<std::string> keys;
    for (const auto& [key, count] : expected) {
        keys.push_back(key);
        EXPECT_EQ(count_of(SELETORES_ESAJ, key), count) << key;
    }
    // keys() includes group-valued keys, so this equality fails if the group key is missing or
    // moved, even though its count is 0.
    EXPECT_EQ(SELETORES_ESAJ.keys(), keys);
}

// 22 keys: the 18 ESAJ keys in the same relative order plus campo_otp first, btn_abrir_processo
// third and the two v_opcao aliases.
TEST(SelectorCatalogue, EprocKeysInOrderWithTheirCounts) {
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"campo_otp", 3},
        {"numero_processo", 4},
        {"btn_abrir_processo", 5},
        {"foro_numero", 1},
        {"btn_consultar", 5},
        {"captcha_img", 2},
        {"mensagem_sistema", 2},
        {"cabecalho_processo", 2},
        {"visualizar_autos", 4},
        {"v_btn_selecionar", 2},
        {"v_btn_salvar", 2},
        {"v_opcao_unico_pdf", 1},
        {"v_opcao_arquivo_unico", 1},
        {"v_opcao_zip", 1},
        {"v_opcao_arquivo_por_documento", 1},
        {"v_btn_continuar", 5},
        {"v_btn_download_final", 6},
        {"fechar_modal_certificado", 6},
        {"link_ver_todas_mov", 2},
        {"tabela_todas_movimentacoes", 1},
        {"link_download_gravacoes_css", 0},
        {"expandir_midia", 2},
    };
    std::vector<std::string> keys;
    for (const auto& [key, count] : expected) {
        keys.push_back(key);
        EXPECT_EQ(count_of(SELETORES_EPROC, key), count) << key;
    }
    EXPECT_EQ(SELETORES_EPROC.keys(), keys);
}

// Values copied by hand, independently of the tables above, for the ones where
// a slip is easiest: accents, the ordinal sign, quotes, combinators, XPath.
TEST(SelectorCatalogue, TrickiestValuesAreExact) {
    const auto& esaj_numero = *SELETORES_ESAJ.definitions("numero_processo");
    // Whole-definition equality against a factory-built value, so type, value, name text and name
    // flags must all equal what role() and pattern() produce.
    EXPECT_EQ(esaj_numero[0], SelectorDefinition::role("textbox", TextMatcher::pattern("N\u00ba do processo")));
    EXPECT_EQ(esaj_numero[1].selector, "Digite o n\u00famero do processo|N\u00famero do processo");
    // The anchors are part of the stored text; dropping them would let the name match any label
    // containing the word.
    EXPECT_EQ((*SELETORES_ESAJ.definitions("btn_consultar"))[0].name->text, "^Consultar$");
    EXPECT_EQ((*SELETORES_ESAJ.definitions("v_btn_download_final"))[1],
              SelectorDefinition::css("body > div:nth-child(9) #btnDownloadDocumento"));
    EXPECT_EQ((*SELETORES_ESAJ.definitions("fechar_modal_certificado"))[0].selector,
              "#webSignerNaoInstalado > div > button.fecharModalInstalacao.spwBotao");
    EXPECT_EQ((*SELETORES_ESAJ.definitions("fechar_modal_certificado"))[3].selector,
              ".spwBotao[onclick*='fechar']");
    // A literal matcher gives a text definition with no regex flags, in line with row #6's regex
    // false in the table.
    EXPECT_EQ((*SELETORES_ESAJ.definitions("fechar_modal_certificado"))[5],
              SelectorDefinition::text(TextMatcher::literal("Fechar")));
    EXPECT_EQ((*SELETORES_ESAJ.definitions("v_opcao_unico_pdf"))[0].selector,
              "Todas as pe\u00e7as em um \u00fanico arquivo PDF");
    EXPECT_EQ((*SELETORES_ESAJ.definitions("link_ver_todas_mov"))[0].name->text,
              "Ver todas as movimenta\u00e7\u00f5es");
    // The group is compared as one string; splitting it or reordering its parts fails.
    EXPECT_EQ(SELETORES_ESAJ.css_group("link_download_gravacoes_css"), GRAVACOES_GROUP);

    const auto& eproc_abrir = *SELETORES_EPROC.definitions("btn_abrir_processo");
    EXPECT_EQ(eproc_abrir[0], SelectorDefinition::xpath("//*[@id='formPesquisaRapida']/button[2]/i[1]"));
    EXPECT_EQ(eproc_abrir[2], SelectorDefinition::text(TextMatcher::literal("open_in_new")));
    // The same text definition sits at index 4 under btn_consultar and at index 2 under
    // btn_abrir_processo.
    EXPECT_EQ((*SELETORES_EPROC.definitions("btn_consultar"))[4], eproc_abrir[2]);
    EXPECT_EQ((*SELETORES_EPROC.definitions("campo_otp"))[2].selector,
              "input.form-control.form-control-sm[type='text']");
    EXPECT_EQ((*SELETORES_EPROC.definitions("numero_processo"))[2],
              SelectorDefinition::placeholder(TextMatcher::pattern("N\u00ba de processo|numero do processo")));
    // eproc spells this name without accents, unlike the ESAJ value checked above.
    EXPECT_EQ((*SELETORES_EPROC.definitions("link_ver_todas_mov"))[0].name->text, "Ver todas as movimentacoes");
    // Four alternatives: the unaccented pair first, then the accented pair.
    EXPECT_EQ((*SELETORES_EPROC.definitions("expandir_midia"))[0].selector,
              "Mostrar gravacoes|Ver gravacoes|Mostrar grava\u00e7\u00f5es|Ver grava\u00e7\u00f5es");
}

// display() prints a role alone as its role text. With a name it appends "name=/pattern/i", e.g.
// "textbox name=/Nº do processo/i".
TEST(SelectorCatalogue, RoleAloneHasNoNameFilter) {
    const SelectorDefinition& alert = (*SELETORES_ESAJ.definitions("mensagem_sistema"))[0];
    EXPECT_EQ(alert.kind(), SelectorType::role);
    EXPECT_EQ(alert.selector, "alert");
    EXPECT_FALSE(alert.name.has_value());
    EXPECT_EQ(alert.display(), "alert");
    EXPECT_EQ((*SELETORES_ESAJ.definitions("numero_processo"))[0].display(), "textbox name=/N\u00ba do processo/i");
}

// For the group key, definitions() is null while css_group() gives the text. For a list key such
// as tabela_todas_movimentacoes, css_group() gives nothing, so the two readers never both answer
// for one key.
TEST(SelectorCatalogue, GravacoesIsOneCssGroupNotAList) {
    for (const SelectorCatalogue* catalogue : {&SELETORES_ESAJ, &SELETORES_EPROC}) {
        EXPECT_EQ(catalogue->definitions("link_download_gravacoes_css"), nullptr);
        EXPECT_EQ(catalogue->css_group("link_download_gravacoes_css"), GRAVACOES_GROUP);
        EXPECT_FALSE(catalogue->css_group("tabela_todas_movimentacoes").has_value());
    }
}

// Compares whole variant values, so each of the 10 keys in SHARED_WITH_ESAJ must match in kind,
// order and every field. The containment loop adds that all 18 ESAJ keys exist on eproc, and with
// the four eproc-only keys that accounts for eproc's 22.
TEST(SelectorCatalogue, EprocSharesTenKeysWithEsajDefinitionForDefinition) {
    ASSERT_EQ(std::size(kestrovan::eproc::SHARED_WITH_ESAJ), 10u);
    for (std::string_view key : kestrovan::eproc::SHARED_WITH_ESAJ) {
        const auto* esaj_entry = SELETORES_ESAJ.find(key);
        const auto* eproc_entry = SELETORES_EPROC.find(key);
        ASSERT_NE(esaj_entry, nullptr) << key;
        ASSERT_NE(eproc_entry, nullptr) << key;
        EXPECT_EQ(esaj_entry->value, eproc_entry->value) << key;
    }
    // Every e-SAJ key exists on eproc too; four keys are eproc's own.
    for (const auto& key : SELETORES_ESAJ.keys()) EXPECT_TRUE(SELETORES_EPROC.contains(key)) << key;
    for (const char* own : {"campo_otp", "btn_abrir_processo", "v_opcao_arquivo_unico", "v_opcao_arquivo_por_documento"}) {
        EXPECT_FALSE(SELETORES_ESAJ.contains(own)) << own;
    }
    // Each alias pair must hold equal lists, whatever either one contains.
    EXPECT_EQ(*SELETORES_EPROC.definitions("v_opcao_unico_pdf"), *SELETORES_EPROC.definitions("v_opcao_arquivo_unico"));
    EXPECT_EQ(*SELETORES_EPROC.definitions("v_opcao_zip"),
              *SELETORES_EPROC.definitions("v_opcao_arquivo_por_documento"));
}

// joined_css_group keeps only css-typed definitions, in list order, joined with ", ". For ESAJ
// numero_processo the role and placeholder entries drop out, leaving the two ids. For eproc
// btn_consultar the xpath at 0 and the text at 4 drop out. A missing key and a group-valued key
// both give an empty string.
TEST(SelectorCatalogueReadings, JoinedCssGroupTakesCssMembersInOrder) {
    struct Case {
        const SelectorCatalogue* catalogue;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {&SELETORES_ESAJ, "cabecalho_processo", ".unj-entity-header, #containerDadosPrincipais"},
        {&SELETORES_ESAJ, "mensagem_sistema", "#spwTabelaMensagem"},
        {&SELETORES_ESAJ, "numero_processo", "#numeroDigitoAnoUnificado, #nuProcesso"},
        {&SELETORES_EPROC, "btn_consultar", "i.material-icons.icon-aligned.pr-0, input[value='Pesquisar'], "
                                            "button[type='submit']"},
        {&SELETORES_ESAJ, "chave_inexistente", ""},
        {&SELETORES_ESAJ, "link_download_gravacoes_css", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kestrovan::joined_css_group(*c.catalogue, c.key), c.expected) << c.key;
    }
}

// Returns the first css-typed value of the list, e.g. "#botaoContinuar" out of five. The fallback
// is used when the key is absent or its list is empty.
TEST(SelectorCatalogueReadings, FirstCssValueWithFallback) {
    EXPECT_EQ(kestrovan::first_css_value(SELETORES_ESAJ, "tabela_todas_movimentacoes", "#fallback"),
              "#tabelaTodasMovimentacoes");
    EXPECT_EQ(kestrovan::first_css_value(SELETORES_ESAJ, "v_btn_continuar", "#fallback"), "#botaoContinuar");
    // Built without the key, so the result is the fallback argument itself, which here happens to
    // equal the real value.
    const SelectorCatalogue without_key{{"outra", SelectorList{SelectorDefinition::css("#x")}}};
    EXPECT_EQ(kestrovan::first_css_value(without_key, "tabela_todas_movimentacoes", "#tabelaTodasMovimentacoes"),
              "#tabelaTodasMovimentacoes");
    const SelectorCatalogue empty_list{{"tabela_todas_movimentacoes", SelectorList{}}};
    EXPECT_EQ(kestrovan::first_css_value(empty_list, "tabela_todas_movimentacoes", "#fallback"), "#fallback");
}

// Unlike the CSS readers, this returns the whole list unfiltered, text entries included, in
// catalogue order. An absent key yields an empty list rather than an error.
TEST(SelectorCatalogueReadings, AllMatchesDefinitionsKeepsEveryDefinitionInOrder) {
    const SelectorList expandir = kestrovan::all_matches_definitions(SELETORES_ESAJ, "expandir_midia");
    ASSERT_EQ(expandir.size(), 2u);
    EXPECT_EQ(expandir[0], SelectorDefinition::text(TextMatcher::pattern("Mostrar grava\u00e7\u00f5es|Ver grava\u00e7\u00f5es")));
    EXPECT_EQ(expandir[1], SelectorDefinition::css("i.glyph-chevron-right"));
    EXPECT_TRUE(kestrovan::all_matches_definitions(SELETORES_ESAJ, "campo_otp").empty());
}

// Returns a reference, so identity is checked by address: the eproc catalogue is used unless it is
// empty, in which case the ESAJ one is returned.
TEST(SelectorCatalogueProfiles, EmptyEprocCatalogueFallsBackToEsaj) {
    const SelectorCatalogue empty;
    EXPECT_EQ(&kestrovan::eproc::profile_catalogue(empty, SELETORES_ESAJ), &SELETORES_ESAJ);
    EXPECT_EQ(&kestrovan::eproc::profile_catalogue(SELETORES_EPROC, SELETORES_ESAJ), &SELETORES_EPROC);
    EXPECT_EQ(&kestrovan::eproc::eproc_profile_selectors(), &SELETORES_EPROC);
}

// The system text is trimmed and lowercased, so " EPROC " selects eproc. Every other value,
// including "" and "pje", selects ESAJ.
TEST(SelectorCatalogueProfiles, SystemKeyChoosesTheCatalogue) {
    EXPECT_EQ(&kestrovan::selectors_for_system("esaj"), &SELETORES_ESAJ);
    EXPECT_EQ(&kestrovan::selectors_for_system("eproc"), &SELETORES_EPROC);
    EXPECT_EQ(&kestrovan::selectors_for_system(" EPROC "), &SELETORES_EPROC);
    EXPECT_EQ(&kestrovan::selectors_for_system(""), &SELETORES_ESAJ);
    EXPECT_EQ(&kestrovan::selectors_for_system("pje"), &SELETORES_ESAJ);
}

TEST(SelectorCatalogueProfiles, KeyOfTheOtherSystemIsMissing) {
    EXPECT_FALSE(SELETORES_ESAJ.contains("campo_otp"));
    EXPECT_EQ(SELETORES_ESAJ.definitions("campo_otp"), nullptr);
    EXPECT_NE(SELETORES_EPROC.definitions("campo_otp"), nullptr);
}

// Round-trips all seven types through to_string and parse_selector_type. kind() parses the stored
// type text, so a definition typed "id" has no kind.
TEST(SelectorDefinitionTypes, TypeTextsRoundTrip) {
    const std::pair<SelectorType, const char*> table[] = {
        {SelectorType::css, "css"},     {SelectorType::xpath, "xpath"},
        {SelectorType::role, "role"},   {SelectorType::label, "label"},
        {SelectorType::placeholder, "placeholder"}, {SelectorType::text, "text"},
        {SelectorType::alt, "alt"},
    };
    for (const auto& [type, name] : table) {
        EXPECT_EQ(kestrovan::to_string(type), name);
        EXPECT_EQ(kestrovan::parse_selector_type(name), type);
    }
    EXPECT_FALSE(kestrovan::parse_selector_type("id").has_value());
    SelectorDefinition unknown;
    unknown.type = "id";
    EXPECT_FALSE(unknown.kind().has_value());
}

// set() overwrites an existing key's value without moving it and appends new keys at the end. An
// empty list still creates key "c", and "b" shows that the initializer accepts a string group
// alongside lists.
TEST(SelectorCatalogueStructure, SetReplacesInPlaceAndAppendsNewKeys) {
    SelectorCatalogue c{{"a", SelectorList{SelectorDefinition::css("#a")}}, {"b", std::string("x, y")}};
    c.set("a", SelectorList{SelectorDefinition::css("#a2")});
    c.set("c", SelectorList{});
    EXPECT_EQ(c.keys(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ((*c.definitions("a"))[0].selector, "#a2");
    EXPECT_EQ(c.css_group("b"), "x, y");
}
