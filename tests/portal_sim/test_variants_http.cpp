// Each catalogue element can be made to match a chosen definition (first,
// second, ...) or none, so that every fallback of a client is exercised. The
// pages' markup for each choice, checked over HTTP; the dialogs the viewer
// builds in script are checked in the browser tests.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "tests/portal_sim/portal_fixture.h"

namespace kestrovan::portal_sim::test {
namespace {

// A single row shape serves both suites. "present" substrings must occur in the page body and
// "absent" ones must not. Absent lists name markers of the other definitions, so a row also fails
// if a second definition's markup leaks in.
struct Row {
    const char* name;  // test name suffix
    const char* knob;  // JSON for the scenario
    std::vector<const char*> present;
    std::vector<const char*> absent;
};

// Builds a one-case config whose scenario is the row's knob. For example, {"selectors":
// {"visualizar_autos": 2}} becomes {"cases": {"0001234-08.2023.8.26.0100": {"recordings":
// [{"file": "audiencia.wav"}], "scenario": {"selectors": …}}}}. The single recording gives the
// page a recording entry for the recording-link and collapse rows to inspect.
std::string case_with(const std::string& scenario) {
    return R"({"cases": {"0001234-08.2023.8.26.0100": {
        "recordings": [ { "file": "audiencia.wav" } ], "scenario": )" + scenario + "}}}";
}

// Mixing PortalTest with WithParamInterface gives each row its own fixture instance, so every row
// starts a fresh portal.
class CasePageVariants : public PortalTest, public ::testing::WithParamInterface<Row> {};

TEST_P(CasePageVariants, MarkupMatchesTheChosenDefinition) {
    const Row& row = GetParam();
    // The portal has to be started with the row's config before the case page is requested.
    start(case_with(row.knob));
    const auto page = case_page("0001234-08.2023.8.26.0100");
    // Both loops search the same body. The failure message names the substring that was missing or
    // unexpected.
    for (const char* p : row.present) EXPECT_NE(page.body.find(p), std::string::npos) << "missing: " << p;
    for (const char* a : row.absent) EXPECT_EQ(page.body.find(a), std::string::npos) << "unexpected: " << a;
}

// Row::name becomes the test-name suffix. Google Test requires these names to be unique and made
// of letters, digits and underscores, which every row name keeps.
std::string row_name(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }
// Found by argument-dependent lookup in this namespace. It makes Google Test print a failing row
// as its knob JSON instead of raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.knob; }

// The number in each knob picks which definition the case page uses, and 0 picks none of them. For
// example, cabecalho_processo 2 must show containerDadosPrincipais with no unj-entity-header,
// while 0 must show neither and fall back to dadosDoProcesso. The notice rows also set "notice" so
// the message box exists. recordings_collapsed alone expects the hidden block with both toggle
// labels and no chevron, and expandir_midia then swaps that toggle for a chevron icon (2) or a "+"
// text (0).
INSTANTIATE_TEST_SUITE_P(
    Knobs, CasePageVariants,
    ::testing::Values(
        Row{"cabecalho_processo_2", R"({"selectors": {"cabecalho_processo": 2}})", {"id=\"containerDadosPrincipais\""}, {"unj-entity-header"}},
        Row{"cabecalho_processo_0", R"({"selectors": {"cabecalho_processo": 0}})", {"id=\"dadosDoProcesso\""},
            {"unj-entity-header", "containerDadosPrincipais"}},
        Row{"visualizar_autos_2", R"({"selectors": {"visualizar_autos": 2}})",
            {"<button type=\"button\" id=\"pbVisualizarAutos\"", ">Visualizar autos</button>"}, {"id=\"linkPasta\""}},
        Row{"visualizar_autos_3", R"({"selectors": {"visualizar_autos": 3}})",
            {"id=\"linkPasta\"", "aria-label=\"Abrir os autos digitais\""}, {"Visualizar autos", "pbVisualizarAutos"}},
        Row{"visualizar_autos_4", R"({"selectors": {"visualizar_autos": 4}})", {"<input type=\"button\" id=\"pbVisualizarAutos\"", "value=\"Abrir autos\""},
            {"Visualizar autos", "linkPasta"}},
        Row{"visualizar_autos_0", R"({"selectors": {"visualizar_autos": 0}})", {"class=\"botao-autos\""},
            {"Visualizar autos", "Pasta Digital", "linkPasta", "pbVisualizarAutos"}},
        Row{"link_ver_todas_mov_2", R"({"selectors": {"link_ver_todas_mov": 2}})", {"id=\"linkmovimentacoes\""}, {"Ver todas as movimentações"}},
        Row{"link_ver_todas_mov_0", R"({"selectors": {"link_ver_todas_mov": 0}})", {"id=\"botaoMaisMovimentacoes\""},
            {"Ver todas as movimentações", "linkmovimentacoes"}},
        Row{"tabela_todas_movimentacoes_0", R"({"selectors": {"tabela_todas_movimentacoes": 0}})", {"id=\"tabelaMovimentacoesCompleta\""},
            {"tabelaTodasMovimentacoes"}},
        Row{"link_download_gravacoes_css_2", R"({"selectors": {"link_download_gravacoes_css": 2}})", {"class=\"linkMidia\" href=\"/cpopg/abrirGravacaoAudiencia.do"},
            {"linkGravacaoAudiencia", "alt=\"vídeo\""}},
        Row{"link_download_gravacoes_css_3", R"({"selectors": {"link_download_gravacoes_css": 3}})", {"alt=\"vídeo\"", "baixarMidiaAudiencia.do"},
            {"linkGravacaoAudiencia", "abrirGravacaoAudiencia.do"}},
        Row{"link_download_gravacoes_css_4", R"({"selectors": {"link_download_gravacoes_css": 4}})", {"alt=\"video\""},
            {"linkGravacaoAudiencia", "abrirGravacaoAudiencia.do", "alt=\"vídeo\""}},
        Row{"link_download_gravacoes_css_0", R"({"selectors": {"link_download_gravacoes_css": 0}})", {"baixarMidiaAudiencia.do"},
            {"linkGravacaoAudiencia", "abrirGravacaoAudiencia.do", "<img src=\"/esaj/recursos/video.svg\""}},
        Row{"recordings_collapsed", R"({"recordings_collapsed": true})",
            {"class=\"blocoGravacoes\" hidden", ">Mostrar gravações<", ">Recolher gravações<"}, {"glyph-chevron-right"}},
        Row{"recordings_collapsed_expandir_midia_2", R"({"recordings_collapsed": true, "selectors": {"expandir_midia": 2}})",
            {"<i class=\"glyph glyph-chevron-right\"></i>"}, {"Mostrar gravações", "Ver gravações"}},
        Row{"recordings_collapsed_expandir_midia_0", R"({"recordings_collapsed": true, "selectors": {"expandir_midia": 0}})", {"+ Gravações da audiência"},
            {"Mostrar gravações", "glyph-chevron-right"}},
        Row{"notice_mensagem_sistema_2", R"({"notice": "Aviso", "selectors": {"mensagem_sistema": 2}})", {"<div id=\"spwTabelaMensagem\""},
            {"role=\"alert\""}},
        Row{"notice_mensagem_sistema_0", R"({"notice": "Aviso", "selectors": {"mensagem_sistema": 0}})", {"id=\"avisoProcesso\""},
            {"role=\"alert\"", "spwTabelaMensagem"}},
        Row{"fechar_modal_certificado_1", R"({"selectors": {"fechar_modal_certificado": 1}})",
            {"<button type=\"button\" class=\"fecharModalInstalacao spwBotao js-fechar-modal\">Fechar</button>"}, {}},
        Row{"fechar_modal_certificado_2", R"({"selectors": {"fechar_modal_certificado": 2}})", {"class=\"fecharModalInstalacao esaj-botao"},
            {"fecharModalInstalacao spwBotao"}},
        Row{"fechar_modal_certificado_3", R"({"selectors": {"fechar_modal_certificado": 3}})", {"id=\"fecharModal\""}, {"fecharModalInstalacao"}},
        Row{"fechar_modal_certificado_4", R"({"selectors": {"fechar_modal_certificado": 4}})", {"class=\"spwBotao\" value=\"Fechar\" onclick=\"fecharModalWebSigner()\""},
            {"fecharModalInstalacao", "id=\"fecharModal\"", ">Fechar</button>"}},
        Row{"fechar_modal_certificado_6", R"({"selectors": {"fechar_modal_certificado": 6}})", {"class=\"esaj-modal__link js-fechar-modal\">Fechar</a>"},
            {"fecharModalInstalacao", ">Fechar</button>", "value=\"Fechar\""}}),
    row_name);

// Same row checks as the case-page suite, but against the search form. Here the knob sits under
// settings.search_form instead of a case scenario.
class SearchFormVariants : public PortalTest, public ::testing::WithParamInterface<Row> {};

TEST_P(SearchFormVariants, MarkupMatchesTheChosenDefinition) {
    const Row& row = GetParam();
    // For example, the knob {"captcha": true} yields {"settings": {"search_form": {"captcha":
    // true}}}.
    start(std::string(R"({"settings": {"search_form": )") + row.knob + "}}");
    // The form page is fetched directly through the fixture's client, with no case involved.
    const auto page = client_->get(esaj("/cpopg/open.do"));
    for (const char* p : row.present) EXPECT_NE(page.body.find(p), std::string::npos) << "missing: " << p;
    for (const char* a : row.absent) EXPECT_EQ(page.body.find(a), std::string::npos) << "unexpected: " << a;
}

// The captcha_img rows also turn captcha on, since the image markup only appears when captcha is
// enabled. The captcha row additionally expects a "captchaSempre" object in the page's script
// data. The overlay row matches the serialised modal settings exactly: keys in alphabetical order,
// with aposDownload false and atrasoMs 0 even though the knob sets neither. Any change in key
// order or defaults breaks it.
INSTANTIATE_TEST_SUITE_P(
    Knobs, SearchFormVariants,
    ::testing::Values(
        Row{"numero_processo_2", R"({"selectors": {"numero_processo": 2}})",
            {"id=\"numeroDigitoAnoUnificado\"", "placeholder=\"Digite o número do processo\""}, {"Nº do processo"}},
        Row{"numero_processo_3", R"({"selectors": {"numero_processo": 3}})", {"id=\"numeroDigitoAnoUnificado\""},
            {"Nº do processo", "placeholder=\"Digite o número do processo\""}},
        Row{"numero_processo_4", R"({"selectors": {"numero_processo": 4}})", {"id=\"nuProcesso\""},
            {"Nº do processo", "id=\"numeroDigitoAnoUnificado\"", "placeholder=\"Digite"}},
        Row{"numero_processo_0", R"({"selectors": {"numero_processo": 0}})", {"id=\"campoProcesso\""},
            {"Nº do processo", "id=\"numeroDigitoAnoUnificado\"", "id=\"nuProcesso\"", "placeholder=\"Digite"}},
        Row{"foro_numero_2", R"({"selectors": {"foro_numero": 2}})", {"id=\"foroNumeroUnificado\""}, {">Foro</label>"}},
        Row{"foro_numero_0", R"({"selectors": {"foro_numero": 0}})", {"id=\"codigoOrigem\""}, {"id=\"foroNumeroUnificado\"", ">Foro</label>"}},
        Row{"btn_consultar_2", R"({"selectors": {"btn_consultar": 2}})", {"id=\"botaoConsultarProcessos\"", "aria-label=\"Consultar processos\""}, {}},
        Row{"btn_consultar_3", R"({"selectors": {"btn_consultar": 3}})", {"id=\"pbConsultar\""}, {"botaoConsultarProcessos"}},
        Row{"btn_consultar_0", R"({"selectors": {"btn_consultar": 0}})", {"value=\"Pesquisar\""},
            {"botaoConsultarProcessos", "pbConsultar", "value=\"Consultar\""}},
        Row{"captcha", R"({"captcha": true})", {"alt=\"Imagem captcha\"", "\"captchaSempre\":{"}, {}},
        Row{"captcha_captcha_img_2", R"({"captcha": true, "selectors": {"captcha_img": 2}})", {"alt=\"Código de verificação\" src=\"/captcha/imagem.do\""},
            {"alt=\"Imagem captcha\""}},
        Row{"captcha_captcha_img_0", R"({"captcha": true, "selectors": {"captcha_img": 0}})", {"src=\"/seguranca/verificacao.do\""},
            {"alt=\"Imagem captcha\"", "src=\"/captcha/"}},
        Row{"split_number_form", R"({"split_number_form": true})", {"<span id=\"grupoForo\" class=\"grupo-foro\" >"}, {}},
        Row{"certificate_modal_overlay", R"({"certificate_modal": {"shown": true, "closes_with": "overlay"}})",
            {"\"modal\":{\"aposDownload\":false,\"atrasoMs\":0,\"fechaCom\":\"overlay\",\"mostrar\":true}"}, {}}),
    row_name);

}  // namespace
}  // namespace kestrovan::portal_sim::test
