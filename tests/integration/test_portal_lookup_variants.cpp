// Every catalogue key, on a page where only a later definition of the key
// matches (or its only definition, for keys that have one): the lookup finds
// the element through that definition and stores it in the selector cache.
// Small fixture pages for each row, plus the simulated portal's own markup
// variants for the search form and the case page.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/automation/element_lookup.h"
#include "backend/eproc/selectors.h"
#include "backend/esaj/selector_cache.h"
#include "tests/integration/test_portal_env.h"

namespace kestrovan::test {
namespace {

using portal::find_element_robustly;

// Each row gets its own fixture page, built from `body`, on which only definition `expected` of
// `key` is meant to match.
struct VariantRow {
    std::string system;  // "esaj" or "eproc": the catalogue
    std::string key;
    int expected;        // number of the definition that must win (from 1)
    std::string body;    // the fixture page's body
};

// A function-local static builds the table once, on the first call, and returns it by reference. A
// key may appear in several rows with different winners, because each row runs on its own page.
const std::vector<VariantRow>& variant_rows() {
    static const std::vector<VariantRow> rows = {
        // e-SAJ
        {"esaj", "numero_processo", 2, R"(<input type="text" placeholder="Digite o número do processo">)"},
        {"esaj", "numero_processo", 3, R"(<label for="numeroDigitoAnoUnificado">Processo</label><input type="text" id="numeroDigitoAnoUnificado">)"},
        {"esaj", "numero_processo", 4, R"(<input type="text" id="nuProcesso">)"},
        {"esaj", "foro_numero", 2, R"(<input type="text" id="foroNumeroUnificado" size="4">)"},
        {"esaj", "btn_consultar", 2, R"(<input type="submit" id="botaoConsultarProcessos" value="Pesquisar">)"},
        {"esaj", "btn_consultar", 3, R"(<input type="submit" id="pbConsultar" value="Buscar">)"},
        {"esaj", "captcha_img", 2, R"(<img src="/seguranca/captcha.png" alt="Código" width="60" height="30">)"},
        {"esaj", "mensagem_sistema", 1, R"(<div role="alert">Não existem informações disponíveis.</div>)"},
        {"esaj", "mensagem_sistema", 2, R"(<div id="spwTabelaMensagem">Aviso do portal</div>)"},
        {"esaj", "cabecalho_processo", 2, R"(<div id="containerDadosPrincipais">Processo 0001234-08.2023.8.26.0100</div>)"},
        {"esaj", "visualizar_autos", 2, R"(<button type="button">Visualizar Autos</button>)"},
        {"esaj", "visualizar_autos", 3, R"(<a id="linkPasta" href="#x">Abrir</a>)"},
        {"esaj", "visualizar_autos", 4, R"(<input type="button" id="pbVisualizarAutos" value="Abrir">)"},
        {"esaj", "v_btn_selecionar", 2, R"(<input type="button" id="selecionarButton" value="Marcar">)"},
        {"esaj", "v_btn_salvar", 2, R"(<input type="button" id="salvarButton" value="Gravar">)"},
        {"esaj", "v_opcao_unico_pdf", 2, R"(<input type="radio" name="g" id="radioagruparpor1">)"},
        {"esaj", "v_opcao_unico_pdf", 3, R"(<input type="radio" name="g" id="opcao1">)"},
        {"esaj", "v_opcao_zip", 2, R"(<input type="radio" name="g" id="opcao2">)"},
        // The id is taken twice (the first copy hidden): the definition that
        // names the id alone is ambiguous, the dialog forms match nothing and
        // the value wins.
        {"esaj", "v_btn_continuar", 5,
         R"(<input type="button" id="botaoContinuar" value="x" style="display:none"><input type="button" id="botaoContinuar" value="Continuar">)"},
        {"esaj", "v_btn_download_final", 6, R"(<input type="button" value="Salvar documento">)"},
        {"esaj", "fechar_modal_certificado", 2, R"(<button class="fecharModalInstalacao">Fechar</button>)"},
        {"esaj", "fechar_modal_certificado", 3, R"(<button id="fecharModal">X</button>)"},
        {"esaj", "fechar_modal_certificado", 4, R"x(<input type="button" class="spwBotao" value="X" onclick="fechar()">)x"},
        {"esaj", "fechar_modal_certificado", 5, R"(<div id="webSignerNaoInstalado"><button>OK</button></div>)"},
        {"esaj", "fechar_modal_certificado", 6, R"(<a href="#x">Fechar</a>)"},
        {"esaj", "link_ver_todas_mov", 2, R"(<a id="linkmovimentacoes" href="#x">Mostrar tudo</a>)"},
        {"esaj", "tabela_todas_movimentacoes", 1, R"(<table id="tabelaTodasMovimentacoes"><tr><td>mov</td></tr></table>)"},
        {"esaj", "expandir_midia", 2, R"(<i class="glyph-chevron-right">&gt;</i>)"},
        // eproc's own definitions
        {"eproc", "campo_otp", 2, R"(<input type="text" name="otp">)"},
        {"eproc", "campo_otp", 3, R"(<input type="text" class="form-control form-control-sm">)"},
        {"eproc", "numero_processo", 2, R"(<input type="text" name="txtNumProcessoPesquisaRapida">)"},
        {"eproc", "numero_processo", 3, R"(<input type="text" placeholder="Nº de processo">)"},
        {"eproc", "numero_processo", 4, R"(<input type="text" class="search-input">)"},
        {"eproc", "btn_abrir_processo", 2, R"(<i class="material-icons icon-aligned pr-0">open_in_new</i>)"},
        {"eproc", "btn_abrir_processo", 3, R"(<span>open_in_new</span>)"},
        {"eproc", "btn_abrir_processo", 4, R"(<input type="button" value="Pesquisar">)"},
        {"eproc", "btn_abrir_processo", 5, R"(<form><button type="submit">Ir</button></form>)"},
        {"eproc", "foro_numero", 1, R"(<input type="text" id="foroNumeroUnificado">)"},
        {"eproc", "btn_consultar", 3, R"(<input type="button" value="Pesquisar">)"},
        {"eproc", "btn_consultar", 5, R"(<span>open_in_new</span>)"},
        {"eproc", "visualizar_autos", 2, R"(<button type="button">Acessar processo</button>)"},
        {"eproc", "visualizar_autos", 3, R"(<span><a title="Acessar" href="#x">Ir</a></span>)"},
        {"eproc", "visualizar_autos", 4, R"(<a href="controlador.php?acao=processo_selecionar">Ir</a>)"},
        {"eproc", "v_opcao_unico_pdf", 1, R"(<label><input type="radio" name="g"> Arquivo unico</label>)"},
        {"eproc", "v_opcao_zip", 1, R"(<label><input type="radio" name="g"> Um arquivo para cada documento</label>)"},
        {"eproc", "v_opcao_arquivo_unico", 1, R"(<label><input type="radio" name="g"> Todas as pecas em um unico arquivo</label>)"},
        {"eproc", "v_opcao_arquivo_por_documento", 1, R"(<label><input type="radio" name="g"> arquivo para cada documento</label>)"},
        {"eproc", "link_ver_todas_mov", 2, R"(<a id="linkmovimentacoes" href="#x">Eventos</a>)"},
        {"eproc", "expandir_midia", 1, R"(<a href="#x">Ver gravacoes</a>)"},
        {"eproc", "expandir_midia", 2, R"(<i class="glyph-chevron-right">&gt;</i>)"},
    };
    return rows;
}

// This fixture adds nothing to PortalTest. Every lookup sets its catalogue and frame search
// explicitly.
class LookupVariants : public PortalTest {};

// The rows run in table order inside one test. A failed ASSERT stops the remaining rows.
TEST_F(LookupVariants, EveryKeyIsFoundThroughTheDefinitionThatMatches) {
    // The row number gives each row its own fixture folder ("variant1/page.html",
    // "variant2/page.html", …). No row overwrites an earlier row's page, and each page has its own
    // first path segment.
    int row_number = 0;
    for (const auto& row : variant_rows()) {
        ++row_number;
        // A failure is labelled with its row, for example "esaj numero_processo #3".
        SCOPED_TRACE(row.system + " " + row.key + " #" + std::to_string(row.expected));
        // The row's "esaj" or "eproc" selects the catalogue the lookup walks.
        const SelectorCatalogue& catalogue = selectors_for_system(row.system);
        const auto* definitions = catalogue.definitions(row.key);
        // These checks keep the table in line with the catalogue. The key must exist, and
        // `expected` must not exceed its count of definitions.
        ASSERT_NE(definitions, nullptr);
        ASSERT_LE(static_cast<std::size_t>(row.expected), definitions->size());

        const std::string url = fixture("variant" + std::to_string(row_number) + "/page.html",
                                        "<!DOCTYPE html><html><body>" + row.body + "</body></html>");
        open(url);
        // The cache is cleared after opening and before the lookup, so every row walks the list
        // from definition 1. For eproc rows too, the winner is read from `esaj::selector_cache`,
        // so the lookup stores both catalogues' results there.
        esaj::selector_cache.invalidate(row.key);
        // Frames are not searched, because no fixture body here has an iframe. The match must come
        // from the main frame within 2000 ms.
        const auto found = find_element_robustly(page, row.key, "get", 2000, std::nullopt, false, &catalogue,
                                                 host->engine());
        ASSERT_TRUE(found.has_value());
        const auto* stored = esaj::selector_cache.peek(row.key);
        ASSERT_NE(stored, nullptr);
        // `expected - 1` turns the 1-based row number into a vector index. The row "esaj
        // numero_processo 3" is compared with element [2], the definition for
        // `numeroDigitoAnoUnificado`.
        EXPECT_EQ(stored->selector, (*definitions)[static_cast<std::size_t>(row.expected - 1)]);
        // The element found must be visible. In the `v_btn_continuar` row, the hidden first copy
        // of the id must not be the one returned.
        EXPECT_TRUE(found->is_visible());
    }
}

// The simulated portal's markup variants: only the chosen definition matches.
struct PortalVariant {
    // `key` names an e-SAJ catalogue key. `variant` is the 1-based number of the definition the
    // simulated portal's markup is built for.
    std::string key;
    int variant;
};

// For each row, the portal's settings are replaced, the search form is reloaded, and the winner is
// checked. Each variant renders markup that only the chosen definition fits.
TEST_F(LookupVariants, SearchFormVariantsOfTheSimulatedPortal) {
    const std::vector<PortalVariant> rows = {
        {"numero_processo", 2}, {"numero_processo", 3}, {"numero_processo", 4}, {"btn_consultar", 3},
        {"foro_numero", 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key + " #" + std::to_string(row.variant));
        // For the row {"foro_numero", 2}, the settings text becomes {"split_number_form": true,
        // "selectors": {"foro_numero": 2}}. The split form is on in every row.
        portal().replace_cases(PortalEnv::cases_with_search_form(
            R"({"split_number_form": true, "selectors": {")" + row.key + R"(": )" + std::to_string(row.variant) + "}}"));
        // The form is opened only after `replace_cases`, so the page is rendered with the new
        // settings.
        open(portal().cpopg_url());
        esaj::selector_cache.invalidate(row.key);
        // The host's active catalogue is e-SAJ here, which is why the winner is compared with
        // `SELETORES_ESAJ`.
        ASSERT_TRUE(portal::_find_element(*host, page, row.key, "get", 2000, std::nullopt, false).has_value());
        const auto* stored = esaj::selector_cache.peek(row.key);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->selector,
                  (*esaj::SELETORES_ESAJ.definitions(row.key))[static_cast<std::size_t>(row.variant - 1)]);
    }
}

// Both keys on this case page are expected to win through their second definition (index [1]).
TEST_F(LookupVariants, CasePageVariantsOfTheSimulatedPortal) {
    // A case whose notice box and header use the older markup.
    open(portal().esaj_origin() + "/cpopg/search.do?numeroDigitoAnoUnificado=0006789-01.2023.8.26.0100");
    // Each string literal is copied into a std::string, so SCOPED_TRACE and the cache calls take
    // the key as a string.
    for (const std::string key : {"cabecalho_processo", "mensagem_sistema"}) {
        SCOPED_TRACE(key);
        // Clearing each key before its lookup keeps earlier tests' cache entries from deciding
        // which definition wins.
        esaj::selector_cache.invalidate(key);
        ASSERT_TRUE(portal::_find_element(*host, page, key, "get", 2000, std::nullopt, false).has_value());
        EXPECT_EQ(esaj::selector_cache.peek(key)->selector, (*esaj::SELETORES_ESAJ.definitions(key))[1]);
    }
}

}  // namespace
}  // namespace kestrovan::test
