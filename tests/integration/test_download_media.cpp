// The recordings download on the simulated portal (direct HTTP, the browser
// strategies, collapsed and duplicated links, a stop between recordings, eproc
// cases opened in a new tab), and the naming rules of the recordings.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/automation/download_media.h"
#include "tests/integration/test_download_cases.h"
#include "tests/integration/test_download_env.h"

namespace kestrovan::test {
namespace {

namespace fs = std::filesystem;

class MediaDownload : public DownloadTest {
protected:
    std::size_t recordings_by(const std::string& client) {
        std::size_t n = 0;
        for (const auto& d : portal().activity().downloads()) {
            if (d.kind == "recording" && d.client == client) ++n;
        }
        return n;
    }
    std::vector<std::string> audit_media(const std::string& case_number) {
        std::vector<std::string> names;
        for (const auto& m : host->audit_.find_process(case_number)->medias) names.push_back(m.name);
        return names;
    }
};

TEST_F(MediaDownload, DirectDownloadsWhenAnHttpSessionExists) {
    enable_http();
    portal().activity().clear();
    auto ctx = make_context();
    ASSERT_TRUE(run_download_media(ctx, work(E_PLAIN, "midias", "")));
    const std::vector<std::string> expected = {E_PLAIN + "_Midia_1_audiencia_parte1.wav",
                                               E_PLAIN + "_Midia_2_audiencia_parte2.wav"};
    EXPECT_EQ(folder_files(), expected);
    EXPECT_EQ(audit_media(E_PLAIN), expected);
    EXPECT_EQ(recordings_by("http"), 2u);
    EXPECT_EQ(read_file(folder / expected[0]).substr(0, 4), "RIFF");
    EXPECT_TRUE(host->has("SUCCESS", "Total de 2 mídia(s) encontrada(s). Iniciando downloads..."));
    EXPECT_TRUE(host->has("SUCCESS", "✅ Download de mídias concluído: 2/2 sucesso(s)."));

    // A later run finds them on disk and adds nothing to the audit.
    host->audit_ = SessionAudit();
    host->audit_.add_process(E_PLAIN);
    host->lines.clear();
    ASSERT_TRUE(run_download_media(ctx, work(E_PLAIN, "midias", "")));
    EXPECT_TRUE(host->has_part("⏭️ Arquivo já existe e parece válido: " + expected[0]));
    EXPECT_TRUE(audit_media(E_PLAIN).empty());
}

TEST_F(MediaDownload, CollapsedDuplicatedLinksOneFailingOfThreeThroughTheBrowser) {
    portal().activity().clear();
    auto ctx = make_context();
    ASSERT_TRUE(run_download_media(ctx, work(M_MIXED, "midias", "")));
    EXPECT_TRUE(host->has_part("bloco(s) de mídia ocultos."));
    EXPECT_TRUE(host->has("SUCCESS", "Total de 3 mídia(s) encontrada(s). Iniciando downloads..."));
    EXPECT_TRUE(host->has("INFO", "Processando mídia 1: Audiência 1 (aud 01.mp3)"));
    EXPECT_TRUE(host->has("ERROR", "Todas as estratégias falharam para a mídia 2."));
    EXPECT_TRUE(host->has("SUCCESS", "✅ Download de mídias concluído: 2/3 sucesso(s)."));
    EXPECT_EQ(folder_files(), (std::vector<std::string>{M_MIXED + "_Midia_1_aud_01.mp3", M_MIXED + "_Midia_3_aud03.wav"}));
    EXPECT_EQ(recordings_by("http"), 0u);
}

TEST_F(MediaDownload, DirectDownloadRedirectedToLoginStillStoresThroughTheBrowser) {
    enable_http();
    auto ctx = make_context();
    ASSERT_TRUE(run_download_media(ctx, work(M_REDIRECT, "midias", "")));
    EXPECT_TRUE(host->has("DEBUG", "[HTTP] Fallback para browser..."));
    EXPECT_TRUE(host->has_part("✅ Download completo (Clique"));
    EXPECT_EQ(folder_files(), std::vector<std::string>{M_REDIRECT + "_Midia_1_audiencia.wav"});
}

TEST_F(MediaDownload, ACaseWithoutRecordingsSucceedsWithNoFile) {
    auto ctx = make_context();
    ASSERT_TRUE(run_download_media(ctx, work(M_NONE, "midias", "")));
    EXPECT_TRUE(host->has("INFO", "Nenhum link de mídia encontrado para este processo."));
    EXPECT_TRUE(folder_files().empty());
}

TEST_F(MediaDownload, AStopEndsTheLoopAtTheNextRecording) {
    host->stop_after_checks(1);
    auto ctx = make_context();
    ASSERT_TRUE(run_download_media(ctx, work(E_PLAIN, "midias", "")));
    EXPECT_EQ(folder_files(), std::vector<std::string>{E_PLAIN + "_Midia_1_audiencia_parte1.wav"});
    EXPECT_TRUE(host->has("SUCCESS", "✅ Download de mídias concluído: 1/2 sucesso(s)."));
}

TEST_F(MediaDownload, AStopBeforeTheFirstRecordingFailsTheModule) {
    host->stop_after_checks(0);
    auto ctx = make_context();
    EXPECT_FALSE(run_download_media(ctx, work(E_PLAIN, "midias", "")));
    EXPECT_TRUE(folder_files().empty());
}

TEST_F(MediaDownload, EprocRecordingsAreTakenFromTheCaseTabWhichIsClosedAfterwards) {
    use_eproc();
    const std::size_t tabs_before = open_tabs();
    auto ctx = make_context();
    ASSERT_TRUE(run_download_media(ctx, work(P_PLAIN, "midias", "")));
    EXPECT_EQ(folder_files(), std::vector<std::string>{P_PLAIN + "_Midia_1_audiencia.wav"});
    EXPECT_EQ(host->audit_.find_process(P_PLAIN)->medias.size(), 1u);
    EXPECT_EQ(open_tabs(), tabs_before);
}

// Recordings blocks whose expanders flip to their open form when clicked (and
// toggle back on a second click), two hearings with recordings of their own;
// the links of a block enter the page only when it opens. Every block is
// opened once, so every recording lands on disk.
TEST_F(MediaDownload, EveryRecordingsBlockIsOpenedWhenExpandersFlipOnClick) {
    struct Row {
        std::string case_number;
        std::string expander;
    };
    for (const Row& row : {Row{M_FLIPS, "link \"Mostrar gravações\""}, Row{M_FLIPS_ICON, "chevron icon"}}) {
        SCOPED_TRACE(row.expander);
        host->lines.clear();
        auto ctx = make_context();
        ASSERT_TRUE(run_download_media(ctx, work(row.case_number, "midias", "")));
        const std::vector<std::string> expected = {row.case_number + "_Midia_1_instrucao_parte1.wav",
                                                   row.case_number + "_Midia_2_instrucao_parte2.wav",
                                                   row.case_number + "_Midia_3_conciliacao.wav"};
        EXPECT_EQ(folder_files(), expected);
        for (const auto& name : expected) EXPECT_EQ(read_file(folder / name).substr(0, 4), "RIFF") << name;
        EXPECT_EQ(audit_media(row.case_number), expected);
        EXPECT_TRUE(host->has("INFO", "Expandidos 2 bloco(s) de mídia ocultos."));
        EXPECT_TRUE(host->has("SUCCESS", "Total de 3 mídia(s) encontrada(s). Iniciando downloads..."));
        EXPECT_TRUE(host->has("SUCCESS", "✅ Download de mídias concluído: 3/3 sucesso(s)."));
        for (const auto& name : expected) fs::remove(folder / name);
        if (HasFailure()) break;  // the log of the failed row is shown at tear-down
    }
}

// eproc opens the case tab 12 s after the click on the quick search: the flow
// waits for the new tab, and takes the recording from it.
TEST_F(MediaDownload, EprocCaseTabOpenedLateStillGivesTheRecordings) {
    use_eproc();
    const std::size_t tabs_before = open_tabs();
    auto ctx = make_context();
    ASSERT_TRUE(run_download_media(ctx, work(P_SLOW_TAB, "midias", "")));
    EXPECT_EQ(folder_files(), std::vector<std::string>{P_SLOW_TAB + "_Midia_1_audiencia.wav"});
    EXPECT_EQ(read_file(folder / (P_SLOW_TAB + "_Midia_1_audiencia.wav")).substr(0, 4), "RIFF");
    EXPECT_TRUE(host->has("SUCCESS", "✅ Download de mídias concluído: 1/1 sucesso(s)."));
    EXPECT_FALSE(host->has_part("Nenhum link de mídia"));
    EXPECT_EQ(open_tabs(), tabs_before);
}

// eproc never opens the case tab: the panel left in the main tab is not a case
// without recordings; the module fails and says why.
TEST_F(MediaDownload, EprocCaseTabNeverOpenedFailsTheModuleWithAClearLine) {
    use_eproc();
    auto ctx = make_context();
    EXPECT_FALSE(run_download_media(ctx, work(P_NO_TAB, "midias", "")));
    EXPECT_TRUE(host->has("ERROR", "[e-proc] Aba do processo não encontrada: o e-proc não abriu o processo " +
                                       P_NO_TAB + " (nem em nova aba, nem na aba do painel)."));
    EXPECT_FALSE(host->has_part("Nenhum link de mídia"));
    EXPECT_TRUE(folder_files().empty());
    EXPECT_TRUE(host->audit_.find_process(P_NO_TAB)->medias.empty());
}

// The session ends in the middle of the case: the search (e-SAJ) or the case
// tab (eproc) shows the login page. The module fails with the session line,
// never as a case without recordings nor with the lookup failures.
class MediaSessionExpiry : public MediaDownload {
protected:
    // The expired sessions end with the cases put back.
    void TearDown() override {
        portal().replace_cases(DownloadEnv::cases());
        MediaDownload::TearDown();
    }
};

TEST_F(MediaSessionExpiry, TheLoginPageEndsTheModuleWithTheSessionLine) {
    struct Row {
        std::string case_number;
        std::string system;
    };
    for (const Row& row : {Row{M_EXPIRES, "esaj"}, Row{P_EXPIRES, "eproc"}}) {
        SCOPED_TRACE(row.case_number);
        host = std::make_unique<DownloadHost>(engine_folder.path());
        if (row.system == "eproc") {
            use_eproc();
        } else {
            use_esaj();
        }
        portal().activity().clear();
        auto ctx = make_context();
        EXPECT_FALSE(run_download_media(ctx, work(row.case_number, "midias", "")));
        EXPECT_EQ(host->with("Sessão expirada").size(), 1u);
        EXPECT_TRUE(host->has("ERROR", "Sessão expirada durante o processo; faça login novamente."));
        EXPECT_FALSE(host->has_part("Nenhum link de mídia"));
        EXPECT_FALSE(host->has_part("Tempo limite excedido"));
        EXPECT_FALSE(host->has_part("Erro inesperado"));
        EXPECT_TRUE(folder_files().empty());
        EXPECT_TRUE(host->audit_.find_process(row.case_number)->medias.empty());
        // The portal did send the browser to its login page, and no recording.
        EXPECT_TRUE(portal().activity().downloads().empty());
        bool sent_to_login = false;
        for (const auto& r : portal().activity().requests()) {
            if (r.location.find("/sajcas/login") != std::string::npos ||
                r.location.find("/openid-connect/login") != std::string::npos) {
                sent_to_login = true;
            }
        }
        EXPECT_TRUE(sent_to_login);
        portal().replace_cases(DownloadEnv::cases());
    }
}

TEST(MediaNames, FileNameFromTheLinkAddress) {
    struct Row {
        std::string href;
        std::optional<std::string> name;
    };
    for (const Row& row : {
             Row{"abrirGravacaoAudiencia.do?processo.codigo=1&gravacaoAudiencia=%5Cserver%5Cpasta%5Caud+01.mp3",
                 "aud 01.mp3"},
             Row{"/x.do?gravacaoAudiencia=/srv/a/b/video%20final.mp4#frag", "video final.mp4"},
             Row{"/x.do?a=&gravacaoAudiencia=&gravacaoAudiencia=c%2Fd.wav", "d.wav"},
             Row{"/x.do?gravacaoAudiencia=%5Csrv%5C", std::nullopt},
             Row{"/x.do?outra=1", std::nullopt},
             Row{"", std::nullopt},
         }) {
        EXPECT_EQ(downloads::media_file_name_from_href(row.href), row.name) << row.href;
    }
}

TEST(MediaNames, StoredNamesCarryNoPathFromThePage) {
    EXPECT_EQ(downloads::media_target_name("0001234-08.2023.8.26.0100", 0, "aud 01.mp3"),
              "0001234-08.2023.8.26.0100_Midia_1_aud_01.mp3");
    EXPECT_EQ(downloads::media_target_name("0001234-08.2023.8.26.0100", 1, "audiência_01.mp4"),
              "0001234-08.2023.8.26.0100_Midia_2_audi_ncia_01.mp4");
    EXPECT_EQ(downloads::sanitize_media_file_name("..\\../x:y*.wav"), ".._.._x_y_.wav");
    EXPECT_EQ(downloads::sanitize_media_file_name(std::string("a\0b", 3)), "a_b");
}

TEST(MediaNames, DirectAddressOfALink) {
    const std::string portal = "https://esaj.tjsp.jus.br/esaj/portal.do";
    const std::string page = "https://esaj.tjsp.jus.br/cpopg/show.do?processo.codigo=X";
    EXPECT_EQ(downloads::media_direct_url("/cpopg/a.do?g=1", portal, page), "https://esaj.tjsp.jus.br/cpopg/a.do?g=1");
    EXPECT_EQ(downloads::media_direct_url("a.do?g=1", portal, page), "https://esaj.tjsp.jus.br/cpopg/a.do?g=1");
    EXPECT_EQ(downloads::media_direct_url("../b/a.do", portal, page), "https://esaj.tjsp.jus.br/b/a.do");
    EXPECT_EQ(downloads::media_direct_url("http://outro/a.do", portal, page), "http://outro/a.do");
}

}  // namespace
}  // namespace kestrovan::test
