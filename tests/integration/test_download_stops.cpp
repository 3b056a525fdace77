// A stop pressed while a flow sits in one of its long waits, on the simulated
// portal in a real Chromium: the captcha nobody solves, "Salvar documento"
// that never shows, the case file and a recording the portal holds back, the
// eproc print address that never comes. Each wait's own limit is far longer
// than the tests' patience: the flow must end stopped long before it, with
// nothing on disk. (No timing is asserted beyond "well before the limit".)
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend/automation/download_esaj.h"
#include "backend/automation/download_media.h"
#include "tests/integration/test_download_cases.h"
#include "tests/integration/test_download_env.h"

namespace kestrovan::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every long wait of these tests is given this limit; a flow that honours the
// stop ends well within half of it.
constexpr long long WAIT_LIMIT_MS = 90000;

struct StopRow {
    std::string name;
    std::string system;       // "esaj" or "eproc"
    std::string case_number;
    std::string module_key;   // autos_1g or midias
    std::string waiting_line;  // logged as the wait begins
    std::string stopped_line;  // INFO line of the stop
};

class StopInsideALongWait : public DownloadTest, public ::testing::WithParamInterface<StopRow> {
protected:
    void TearDown() override {
        if (presser.joinable()) presser.join();
        DownloadTest::TearDown();
    }
    std::thread presser;
};

TEST_P(StopInsideALongWait, EndsTheFlowStoppedWithNothingOnDisk) {
    const StopRow& row = GetParam();
    if (row.system == "eproc") use_eproc();
    bounds.search.captcha_solve_timeout = WAIT_LIMIT_MS;
    bounds.save_button_wait = WAIT_LIMIT_MS;
    bounds.eproc_capture_limit = WAIT_LIMIT_MS;
    bounds.eproc_capture_poll = 2000;

    // The user presses stop a little after the wait began, from another
    // thread, as the window does.
    std::atomic<bool> pressed{false};
    Clock::time_point pressed_at{};
    host->on_log = [&](const HostLine& line) {
        if (presser.joinable() || line.message.find(row.waiting_line) == std::string::npos) return;
        presser = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            pressed_at = Clock::now();
            pressed = true;
            host->request_stop();
        });
    };

    auto ctx = make_context();
    const auto w = work(row.case_number, row.module_key, row.module_key == "midias" ? "" : "CPOPG");
    const bool ok = row.module_key == "midias" ? run_download_media(ctx, w) : run_download_autos(ctx, w);
    const auto ended_at = Clock::now();
    if (presser.joinable()) presser.join();

    ASSERT_TRUE(pressed.load()) << "the wait never began: " << row.waiting_line;
    EXPECT_FALSE(ok);
    EXPECT_TRUE(host->has("INFO", row.stopped_line)) << row.stopped_line;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended_at - pressed_at).count(),
              WAIT_LIMIT_MS / 2);
    // Neither a time-out nor a failure is reported for a stop.
    for (const auto& l : host->lines) {
        EXPECT_NE(l.level, "ERROR") << l.message;
        // ("Tempo limite: 5 min" in the captcha notice is the user's time, not a time-out.)
        EXPECT_EQ(l.message.find("Tempo limite excedido"), std::string::npos) << l.message;
        EXPECT_EQ(l.message.find("Tempo limite para"), std::string::npos) << l.message;
    }
    EXPECT_EQ(folder_files(), std::vector<std::string>{});
    const auto* entry = host->audit_.find_process(row.case_number);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->pdf_status, "Pendente");
    EXPECT_TRUE(entry->medias.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Waits, StopInsideALongWait,
    ::testing::Values(
        StopRow{"Captcha", "esaj", S_CAPTCHA, "autos_1g", "CAPTCHA detectado",
                "Parada solicitada durante a espera do CAPTCHA."},
        StopRow{"SaveDocumentButton", "esaj", S_SAVE_WAIT, "autos_1g", "Aguardando botão 'Salvar documento' aparecer...",
                "Parada solicitada durante a espera do botão 'Salvar documento'."},
        StopRow{"CaseFileDownload", "esaj", S_DOWNLOAD, "autos_1g", "(#btnDownloadDocumento) clicado",
                "Parada solicitada durante a espera do download dos autos."},
        StopRow{"EprocAddressCapture", "eproc", P_NO_WINDOW, "autos_1g", "[e-proc] Gerando versao para impressao...",
                "Parada solicitada durante a captura do endereço do PDF."},
        StopRow{"RecordingDownload", "esaj", S_MEDIA, "midias", "Processando mídia 1",
                "Parada solicitada durante o download da mídia 1."}),
    [](const ::testing::TestParamInfo<StopRow>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace kestrovan::test
