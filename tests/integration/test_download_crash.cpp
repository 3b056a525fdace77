// The browser killed while a case file is on its way: the flow gives false and
// leaves no file, complete or not, under any name in the module folder. Its own
// executable, since the browser does not come back.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "backend/automation/download_esaj.h"
#include "tests/integration/test_download_cases.h"
#include "tests/integration/test_download_env.h"

namespace kestrovan::test {
namespace {

using BrowserKilled = DownloadTest;

TEST_F(BrowserKilled, DuringTheDownloadLeavesNoFileAndFails) {
    std::thread killer;
    host->on_log = [&](const HostLine& line) {
        if (line.message == "Procurando botões no modal de download..." && !killer.joinable()) {
            killer = std::thread([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                DownloadEnv::get().kill_browser();
            });
        }
    };
    auto ctx = make_context();
    EXPECT_FALSE(run_download_autos(ctx, work(E_SLOW, "autos_1g", "CPOPG")));
    if (killer.joinable()) killer.join();

    EXPECT_TRUE(folder_files().empty());
    EXPECT_TRUE(host->has_part("Falha no fluxo de download de autos (CPOPG): "));
    EXPECT_EQ(host->audit_.find_process(E_SLOW)->pdf_status, "Pendente");
}

}  // namespace
}  // namespace kestrovan::test
