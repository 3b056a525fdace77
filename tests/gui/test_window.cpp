// The window's look and its small reactions: title and sizes, the controls
// and their texts, the download-only notice, the folder hint, the case count
// on key release, hiding the options panel, the text dialogs and the
// environment check.
#include <map>
#include <set>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>

#include "app/environment_check.h"
#include "app/info_texts.h"
#include "app/styles.h"
#include "tests/gui/app_fixture.h"

namespace kestrovan::test {
namespace {

namespace fs = std::filesystem;
using WindowTest = AppFixture;

// Collects the text of every check box below root, in the order findChildren returns them and
// converted to UTF-8, so a test can compare the whole set of options with one vector.
std::vector<std::string> check_box_texts(QWidget* root) {
    std::vector<std::string> texts;
    for (auto* box : root->findChildren<QCheckBox*>()) texts.push_back(app::utf8(box->text()));
    return texts;
}

// Checks the state a freshly built window shows before any action: only Start is enabled, while
// Pause and Stop stay disabled until a run begins. The first of the two tabs is selected, and the
// first log line is the SYSTEM start message.
TEST_F(WindowTest, TitleSizesAndFirstLines) {
    make_app();
    EXPECT_EQ(app::utf8(app->windowTitle()), "Kestrovan Rovozaruz v2.1.0");
    EXPECT_EQ(app->size(), QSize(1200, 820));
    EXPECT_EQ(app->minimumSize(), QSize(1000, 700));
    const auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].level, "SYSTEM");
    EXPECT_EQ(lines[0].message, "Kestrovan Rovozaruz v2.1.0 iniciado");
    EXPECT_EQ(text_of(app->lbl_status_text), "Navegador Offline");
    EXPECT_EQ(text_of(app->lbl_status_dot), "●");
    EXPECT_EQ(text_of(app->lbl_progress), "Aguardando...");
    EXPECT_EQ(text_of(app->lbl_progress_count), "0 / 0");
    EXPECT_EQ(text_of(app->lbl_count), "0 processo(s)");
    EXPECT_EQ(text_of(app->btn_start), "  INICIAR DOWNLOADS  ");
    EXPECT_EQ(text_of(app->btn_pause), "  PAUSAR  ");
    EXPECT_EQ(text_of(app->btn_stop), "  PARAR  ");
    EXPECT_TRUE(app->btn_start->isEnabled());
    EXPECT_FALSE(app->btn_pause->isEnabled());
    EXPECT_FALSE(app->btn_stop->isEnabled());
    EXPECT_EQ(app->btn_start->height(), 44);
    EXPECT_EQ(app->btn_browser->height(), 42);
    EXPECT_EQ(app->tabview->count(), 2);
    EXPECT_EQ(app::utf8(app->tabview->tabText(0)), "Processos");
    EXPECT_EQ(app::utf8(app->tabview->tabText(1)), "Historico");
    EXPECT_EQ(app->tabview->currentIndex(), 0);
    EXPECT_EQ(app->txt_processes->height(), 140);
    EXPECT_TRUE(app->txt_log->isReadOnly());
    EXPECT_EQ(app->txt_processes->lineWrapMode(), QPlainTextEdit::NoWrap);
}

// The first window is built while no logo.ico exists in the program folder, so its icon must be
// null. After a 32x32 image is saved there as ICO, a second make_app builds a new window that must
// pick the file up.
TEST_F(WindowTest, IconOnlyWhenLogoIcoExists) {
    make_app();
    EXPECT_TRUE(app->windowIcon().isNull());
    QImage logo(32, 32, QImage::Format_ARGB32);
    logo.fill(QColor(app::css(app::COLORS.accent_gold)));
    ASSERT_TRUE(logo.save(app::path_text(program_dir() / "logo.ico"), "ICO"));
    make_app();
    EXPECT_FALSE(app->windowIcon().isNull());
    // The status dot's kv_colour property is expected to hold the red accent colour.
    EXPECT_EQ(app->lbl_status_dot->property("kv_colour").toString(), app::css(app::COLORS.accent_red));
}

// The test only runs in builds with the simulated portal; other builds report it as skipped rather
// than failed.
TEST_F(WindowTest, DemoPointsTheWindowAtTheSimulatedPortal) {
#ifndef KV_HAVE_DEMO_PORTAL
    GTEST_SKIP() << "built without the simulated portal";
#else
    fs::create_directories(config_path().parent_path());
    // The program's own config selects eproc so the test can see that setting reach the demo
    // window. Its bytes are kept so the test can prove the file is never rewritten.
    write_file(config_path(), "[System]\ntarget = eproc\n");
    const std::string program_config = read_file(config_path());
    // start_demo_mode returns a setup whose config_path the window must use in place of the
    // program's config file.
    const app::DemoSetup setup = app::start_demo_mode(program_dir());
    auto o = options();
    o.demo = setup;
    make_app(std::move(o));
    EXPECT_EQ(app::utf8(app->windowTitle()), "Kestrovan Rovozaruz v2.1.0 (demo - portal simulado)");
    EXPECT_EQ(app->config_manager->path(), setup.config_path);
    EXPECT_EQ(app->_current_system(), "eproc");  // the program's settings reach the demo through its copy
    const auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().level, "SYSTEM");
    // rfind with position 0 matches only at the start, so this is a prefix test. The port after
    // the local address varies per run and is not checked.
    EXPECT_EQ(lines.back().message.rfind("Demonstracao: portal simulado em http://127.0.0.1:", 0), 0u)
        << lines.back().message;
    // The program's own configuration is read through the demo's copy and never written.
    app->_persist_runtime_config();
    // Even after an explicit persist, the program's config file must stay byte for byte as written
    // above.
    EXPECT_EQ(read_file(config_path()), program_config);
#endif
}

TEST_F(WindowTest, DownloadOnlyModeShowsTheNoticeInsteadOfTheBoxes) {
    make_app();
    // In the default download-only mode the panel holds exactly these five boxes, in this order,
    // and none of the post-processing boxes exists.
    EXPECT_EQ(check_box_texts(app.get()),
              (std::vector<std::string>{"Tudo em pasta unica (sem subpasta por processo)", "Pular processos ja baixados",
                                        "Autos 1º Grau", "Autos 2º Grau", "Mídias (Áudio/Vídeo)"}));
    auto* notice = app->findChild<QLabel*>(QStringLiteral("downloadOnlyNotice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(text_of(notice),
              "Modo somente download ativo.\nOCR, extrações, anonimização,\ncompressão e corte lateral estão desativados.");
    // ... and how to turn post-processing on.
    auto* hint = app->findChild<QLabel*>(QStringLiteral("downloadOnlyHint"));
    ASSERT_NE(hint, nullptr);
    // Only the presence of the setting name that switches download-only off is checked, not the
    // full wording of the hint.
    EXPECT_NE(text_of(hint).find("KESTROVAN_DOWNLOAD_ONLY_MODE=0"), std::string::npos);

    // A second window is built from the same defaults with download_only_mode turned off.
    auto o = options();
    o.download_only_mode = false;
    make_app(std::move(o));
    const auto texts = check_box_texts(app.get());
    // Only the last five boxes are compared, because the post-processing boxes are expected after
    // the ones that always exist.
    EXPECT_EQ(std::vector<std::string>(texts.end() - 5, texts.end()),
              (std::vector<std::string>{"Extrair texto (.txt)", "Gerar estrutura (.json)", "Comprimir PDFs",
                                        "Cortar assinaturas", "Anonimizar dados"}));
    // With post-processing on, the notice is not just hidden: findChild finds no such label at
    // all.
    EXPECT_EQ(app->findChild<QLabel*>(QStringLiteral("downloadOnlyNotice")), nullptr);
}

TEST_F(WindowTest, VariablesStartFromTheConfiguration) {
    fs::create_directories(config_path().parent_path());
    // The INI text gives a Windows path with a backslash, a plain Unix path and a system name that
    // matches no button, so the loading of each field can be seen on its own.
    write_file(config_path(), "[Paths]\ndownloads_dir = D:\\Autos\n[Chrome]\nuser_data_dir = /perfil\n[System]\ntarget = pje\n");
    make_app();
    EXPECT_EQ(app::utf8(app->entry_download_dir->text()), "D:\\Autos");
    EXPECT_EQ(app::utf8(app->entry_chrome->text()), "/perfil");
    // An unknown system selects no button; a run then uses esaj.
    for (auto* radio : app->findChildren<QRadioButton*>()) {
        // Only the system buttons are checked. They are picked by their "e-" prefix, which leaves
        // the other radio groups, such as the format choice, aside.
        if (radio->text().startsWith(QStringLiteral("e-"))) {
            EXPECT_FALSE(radio->isChecked()) << radio->text().toStdString();
        }
    }
    // The fallback shows both in the system key and in its display label.
    EXPECT_EQ(app->_current_system(), "esaj");
    EXPECT_EQ(app->_current_system_label(), "e-SAJ");
    EXPECT_EQ(app::utf8(app->entry_chrome->placeholderText()), "Vazio = perfil padrão / CDP auto");
}

// Checks the binding in both directions: clicking a radio button writes its value into the
// matching variable, and setting a variable updates the buttons.
TEST_F(WindowTest, ControlsAndVariablesFollowEachOther) {
    make_app();
    QRadioButton* eproc = nullptr;
    QRadioButton* zip = nullptr;
    for (auto* radio : app->findChildren<QRadioButton*>()) {
        if (radio->text() == QStringLiteral("e-proc 1G (Beta)")) eproc = radio;
        if (radio->text() == QStringLiteral("ZIP (Peças separadas)")) zip = radio;
    }
    ASSERT_NE(eproc, nullptr);
    ASSERT_NE(zip, nullptr);
    // The two clicks go to different groups, and each group keeps its own choice, so the system is
    // still eproc after the format click.
    eproc->click();
    zip->click();
    EXPECT_EQ(app->_current_system(), "eproc");
    EXPECT_EQ(app->var_format->get(), QStringLiteral("zip"));
    // Setting the variable in code must reach the buttons: eproc loses its check once var_system
    // holds esaj.
    app->var_system->set(QStringLiteral("esaj"));
    EXPECT_FALSE(eproc->isChecked());

    // Typing appends to whatever text the entry already holds, so only the suffix is checked.
    QTest::keyClicks(app->entry_download_dir, QStringLiteral("X"));
    EXPECT_TRUE(app->var_download_dir->get().endsWith(QStringLiteral("X")));
    // folder_answer decides what the folder dialog returns. With a value set, the entry takes that
    // path; after reset the dialog returns nothing and the Chrome entry stays empty.
    prompts->folder_answer = QStringLiteral("/tmp/escolhida");
    app->_browse_download_dir();
    EXPECT_EQ(app->entry_download_dir->text(), QStringLiteral("/tmp/escolhida"));
    prompts->folder_answer.reset();
    app->_browse_chrome_profile();
    EXPECT_EQ(app->entry_chrome->text(), QString());
    // asked records the title of each dialog shown. The last entry proves the profile dialog was
    // opened even though it returned nothing.
    EXPECT_EQ(prompts->asked.back().first, QStringLiteral("Selecione a pasta do perfil Chrome"));
}

// Clicking the single-folder box twice toggles var_single_folder and the hint each time, so the
// hint ends back at the per-case folder layout.
TEST_F(WindowTest, FolderHintFollowsTheSingleFolderBox) {
    make_app();
    EXPECT_EQ(text_of(app->lbl_folder_info), "  Pasta / numero-processo / Autos_1Grau ...");
    QCheckBox* single = nullptr;
    for (auto* box : app->findChildren<QCheckBox*>()) {
        if (box->text().startsWith(QStringLiteral("Tudo em pasta unica"))) single = box;
    }
    ASSERT_NE(single, nullptr);
    single->click();
    EXPECT_TRUE(app->var_single_folder->get());
    EXPECT_EQ(text_of(app->lbl_folder_info), "  Todos os arquivos na pasta escolhida");
    single->click();
    EXPECT_EQ(text_of(app->lbl_folder_info), "  Pasta / numero-processo / Autos_1Grau ...");
}

// Keys go to the shown, focused editor because the count is refreshed on key release. The typed
// lines are "0001", "", "0002" and "0003", which gives three non-blank lines.
TEST_F(WindowTest, CaseCountFollowsKeyReleases) {
    make_app();
    app->show();
    app->txt_processes->setFocus();
    QTest::keyClicks(app->txt_processes, QStringLiteral("0001"));
    QTest::keyClick(app->txt_processes, Qt::Key_Return);
    QTest::keyClick(app->txt_processes, Qt::Key_Return);  // a blank line is not counted
    QTest::keyClicks(app->txt_processes, QStringLiteral("0002"));
    QTest::keyClick(app->txt_processes, Qt::Key_Return);
    QTest::keyClicks(app->txt_processes, QStringLiteral("0003"));
    EXPECT_EQ(text_of(app->lbl_count), "3 processo(s)");
    // Five backspaces remove "0003" and the newline before it, which leaves "0001\n\n0002" and two
    // counted lines.
    for (int i = 0; i < 5; ++i) QTest::keyClick(app->txt_processes, Qt::Key_Backspace);
    EXPECT_EQ(text_of(app->lbl_count), "2 processo(s)");
    // Text put in by other means is counted at the next key release.
    app->txt_processes->setPlainText(QStringLiteral("1\n2\n3\n4"));
    EXPECT_EQ(text_of(app->lbl_count), "2 processo(s)");
    QTest::keyClick(app->txt_processes, Qt::Key_Shift);
    EXPECT_EQ(text_of(app->lbl_count), "4 processo(s)");
    // "Limpar" empties the box and refreshes the count.
    for (auto* b : app->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("Limpar")) b->click();
    }
    EXPECT_TRUE(app->txt_processes->toPlainText().isEmpty());
    EXPECT_EQ(text_of(app->lbl_count), "0 processo(s)");
}

// Geometry is read only after processEvents, so the layout has given the widgets their real
// positions. The tabs start to the right of a column at least 360 pixels wide.
TEST_F(WindowTest, HidingTheOptionsPanelGivesTheTabsTheWholeWidth) {
    make_app();
    app->show();
    QApplication::processEvents();
    const int tabs_width = app->tabview->width();
    EXPECT_GE(app->tabview->x(), 360);
    // The first toggle hides the left panel and shows "[+]". The tabs must then start near the
    // left edge and gain more than 300 pixels of width.
    app->_toggle_expand();
    QApplication::processEvents();
    EXPECT_EQ(text_of(app->btn_expand), "[+]");
    EXPECT_FALSE(app->_left_panel->isVisible());
    EXPECT_LT(app->tabview->x(), 20);
    EXPECT_GT(app->tabview->width(), tabs_width + 300);
    // Toggling again restores the column minimum of 360 and the exact earlier tab width, so
    // collapsing and expanding leave the layout as it was.
    app->_toggle_expand();
    QApplication::processEvents();
    EXPECT_EQ(text_of(app->btn_expand), "[ ]");
    EXPECT_TRUE(app->_left_panel->isVisible());
    EXPECT_EQ(app->_body_layout->columnMinimumWidth(0), 360);
    EXPECT_EQ(app->tabview->width(), tabs_width);
}

TEST_F(WindowTest, InformationDialogsAreModalReadOnlyTexts) {
    make_app();
    app->show();
    // Each row pairs a member function that opens a dialog with the title expected on both the
    // window and its heading, and a phrase its text must contain.
    const struct {
        QDialog* (app::KestrovanApp::*open)();
        std::string_view title;
        const char* must_contain;
    } dialogs[] = {
        {&app::KestrovanApp::_show_about, app::ABOUT_TITLE, "Versão 2.1.0"},
        {&app::KestrovanApp::_show_license, app::LICENSE_TITLE, "AGPL-3.0-or-later"},
        {&app::KestrovanApp::_show_terms, app::TERMS_TITLE, "POLÍTICA DE PRIVACIDADE"},
    };
    for (const auto& d : dialogs) {
        // A QPointer turns null once the dialog is deleted, which lets the test see that closing
        // destroys the dialog.
        QPointer<QDialog> dialog = (app.get()->*d.open)();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(app::utf8(dialog->windowTitle()), d.title);
        EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(dialog->size(), QSize(620, 560));
        auto* text = dialog->findChild<QPlainTextEdit*>(QStringLiteral("dialogText"));
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->isReadOnly());
        EXPECT_TRUE(app::utf8(text->toPlainText()).find(d.must_contain) != std::string::npos);
        auto* heading = dialog->findChild<QLabel*>(QStringLiteral("dialogHeading"));
        ASSERT_NE(heading, nullptr);
        EXPECT_EQ(app::utf8(heading->text()), d.title);
        auto* close = dialog->findChild<QPushButton*>(QStringLiteral("dialogClose"));
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(text_of(close), "Fechar");
        // Close is expected to schedule the deletion. Events are processed and then deferred
        // deletes are flushed, because only after that can the QPointer read null.
        close->click();
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(dialog.isNull());
    }
    const std::string about = app::about_text();
    // The about text must begin with the product name line followed by the version line.
    EXPECT_EQ(about.rfind("KESTROVAN ROVOZARUZ\nVersão 2.1.0\n", 0), 0u);
    const std::string terms = app::terms_text();
    // The numbering restarts at 1, so these topics come from two sections: the terms and the
    // privacy policy. The last check places the final terms topic before the privacy heading.
    for (const char* topic : {"1. ACEITAÇÃO", "2. DESCRIÇÃO DO SERVIÇO", "3. RESPONSABILIDADES DO USUÁRIO",
                              "4. DISPONIBILIDADE DOS PORTAIS", "5. ATUALIZAÇÕES", "1. NENHUM ENVIO",
                              "4. CERTIFICADO DIGITAL", "5. REGISTROS LOCAIS"}) {
        EXPECT_NE(terms.find(topic), std::string::npos) << topic;
    }
    EXPECT_LT(terms.find("5. ATUALIZAÇÕES"), terms.find("POLÍTICA DE PRIVACIDADE"));
}

// ---------------------------------------------------------------- environment check

struct Machine {
    // Browser channel reported by the probe; nullopt means no browser channel.
    std::optional<std::string> channel;
    // Environment variables; a name that is missing here reads as nullopt.
    std::map<std::string, std::string> env;
    // Paths that exist. A path counts only when its generic string matches one of these keys
    // exactly.
    std::set<std::string> files;
    // When true, only the name "chrome" is found on the search path.
    bool chrome_on_path = false;
    // Path returned by the extension lookup; nullopt means it was not found.
    std::optional<std::string> websigner;
    bool webpki = false;
    // The answer the debug-port probe gives.
    bool port = false;
};

// Builds a probe whose every answer comes from m and returns each reported line as "LEVEL
// message". The lambdas capture m by reference, which is sound only because run_environment_check
// finishes before this function returns. websigner_calls, when given, counts the extension
// lookups.
std::vector<std::string> check_lines(const Machine& m, int* websigner_calls = nullptr) {
    app::EnvironmentProbe probe;
    probe.browser_channel = [&] { return m.channel; };
    probe.get_env = [&](std::string_view name) -> std::optional<std::string> {
        const auto it = m.env.find(std::string(name));
        if (it == m.env.end()) return std::nullopt;
        return it->second;
    };
    // Matching is by exact string, so each key must spell a path the way the check builds it,
    // separators included.
    probe.file_exists = [&](const fs::path& p) { return m.files.count(p.generic_string()) > 0; };
    probe.on_search_path = [&](std::string_view name) { return name == "chrome" && m.chrome_on_path; };
    probe.websigner_extension_path = [&] {
        if (websigner_calls) ++*websigner_calls;
        return m.websigner;
    };
    probe.webpki_native = [&] { return m.webpki; };
    // The probe itself asserts that the check asks for port 9223 with a 500 ms limit.
    probe.port_open = [&](int port, std::chrono::milliseconds limit) {
        EXPECT_EQ(port, 9223);
        EXPECT_EQ(limit.count(), 500);
        return m.port;
    };
    probe.webpki_install_url = "https://webpki.example/";
    probe.pjeoffice_info_url = "https://pje.example/";
    std::vector<std::string> lines;
    // "/prog" is the program folder given to the check. The bundled-extension test relies on the
    // check looking for the extension below this folder.
    app::run_environment_check(probe, "/prog", [&](std::string_view level, std::string_view message) {
        lines.push_back(std::string(level) + " " + std::string(message));
    });
    return lines;
}

// With an empty Machine, the check still reports the automation's own browser. It warns about each
// missing component and adds the install hints built from the probe's URLs; a closed port adds no
// line.
TEST(EnvironmentCheck, NothingInstalled) {
    Machine m;
    EXPECT_EQ(check_lines(m),
              (std::vector<std::string>{
                  "INFO Chromium proprio da automacao disponivel (usado quando nao ha Chrome ou Edge)",
                  "WARNING WebSigner nao encontrado. Certificado digital pode nao funcionar.",
                  "WARNING WebPKI nativo nao encontrado", "INFO   Instale em: https://webpki.example/",
                  "WARNING PJe Office nao encontrado", "INFO   Necessario para assinatura digital de documentos",
                  "INFO   Instale em: https://pje.example/"}));
}

// Chrome is found only as a file, which gives the DEBUG line. The Pro install is reported although
// the other install also exists, and the open port adds two lines. The empty PROGRAMFILES(X86)
// entry must not disturb the search.
TEST(EnvironmentCheck, EverythingInstalled) {
    Machine m;
    m.channel = "msedge";
    m.env = {{"PROGRAMFILES", "C:/PF"}, {"LOCALAPPDATA", "C:/LAD"}, {"PROGRAMFILES(X86)", ""}};
    m.files = {"C:/LAD/Google/Chrome/Application/chrome.exe", "C:/PF/PJeOffice Pro/pjeoffice-pro.exe",
               "C:/PF/PJeOffice/pjeoffice.exe"};
    m.websigner = "/home/u/.kestrovan/websigner";
    m.webpki = true;
    m.port = true;
    EXPECT_EQ(check_lines(m), (std::vector<std::string>{
                                  "INFO Microsoft Edge detectado (Chrome nao encontrado)",
                                  "DEBUG Chrome encontrado fora do PATH (normal: a automacao localiza o Chrome sozinha)",
                                  "INFO WebSigner encontrado: .kestrovan", "INFO WebPKI nativo instalado",
                                  "SUCCESS PJe Office encontrado: PJeOffice Pro",
                                  "SUCCESS Chrome em modo debug detectado (porta 9223)",
                                  "INFO Conexao CDP disponivel com extensoes/certificado"}));
}

// A manifest below /prog/extensions/websigner counts as bundled, so the extension lookup must
// never run and calls stays 0. With PROGRAMFILES(X86) unset, the signing app is found under a
// default folder spelled with a backslash.
TEST(EnvironmentCheck, BundledWebSignerIsNotSearchedAndPathRulesHold) {
    Machine m;
    m.channel = "chrome";
    m.chrome_on_path = true;
    m.env = {{"PROGRAMFILES", "C:/PF"}};
    m.files = {"/prog/extensions/websigner/manifest.json", "C:/PF/Google/Chrome/Application/chrome.exe",
               "C:\\Program Files (x86)/PJeOffice/pjeoffice.exe"};
    m.websigner = "/should/not/be/used";
    m.webpki = true;
    int calls = 0;
    EXPECT_EQ(check_lines(m, &calls),
              (std::vector<std::string>{"SUCCESS Google Chrome detectado",
                                        "SUCCESS WebSigner embutido (certificado digital pronto)",
                                        "INFO WebPKI nativo instalado", "SUCCESS PJe Office encontrado: PJeOffice"}));
    EXPECT_EQ(calls, 0);

    Machine profile;
    profile.channel = "chrome";
    profile.websigner = "/home/u/.config/google-chrome/Default/Extensions/bbafmabaelnnkondpfpjmdklbmfnbmol/2.9.5_0/";
    // For a profile path, the report names the parent of the last path component, ignoring a
    // trailing slash, just as ".kestrovan" is named for ".kestrovan/websigner".
    const auto lines = check_lines(profile);
    EXPECT_EQ(lines[1], "INFO WebSigner encontrado: bbafmabaelnnkondpfpjmdklbmfnbmol");
}

TEST(EnvironmentCheck, PortProbeAnswersARefusalAtOnce) {
    // Nothing listens on an unused port: the probe says no without an error.
    EXPECT_FALSE(app::local_port_open(1, std::chrono::milliseconds(500)));
}

// The window runs its check on whatever environment the fixture supplies. The browser line must
// come directly after the SYSTEM start line.
TEST_F(WindowTest, TheWindowRunsTheCheckAfterItsFirstLine) {
    make_app();
    const auto lines = log_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1].level, "SUCCESS");
    EXPECT_EQ(lines[1].message, "Google Chrome detectado");
}

}  // namespace
}  // namespace kestrovan::test
