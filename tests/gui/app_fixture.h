// A window built for a test: a temporary program folder with its own
// configuration file, a temporary download root for relative folders, a
// made-up machine for the environment check, scripted dialogs and no timer
// (the test runs the event ticks itself).
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>

#include <gtest/gtest.h>

#include "app/kestrovan_app.h"
#include "app/qt_convert.h"
#include "app/user_prompts.h"
#include "backend/automation/config_manager.h"
#include "tests/support/test_support.h"

namespace kestrovan::test {

// Dialog answers given in advance; every question asked is recorded.
class ScriptedPrompts final : public app::UserPrompts {
public:
    std::optional<QString> open_answer;
    std::optional<QString> save_answer;
    std::optional<QString> folder_answer;
    std::deque<std::optional<QString>> text_answers;  // one per question; none left = cancelled
    std::deque<bool> confirm_answers;                  // one per question; none left = no
    std::vector<std::pair<QString, QString>> asked;   // (title, prompt or filter)

    std::optional<QString> open_file(QWidget*, const QString& title, const QString& filters) override {
        asked.emplace_back(title, filters);
        return open_answer;
    }
    std::optional<QString> save_file(QWidget*, const QString& title, const QString& filter, const QString& suffix,
                                     const QString& proposed) override {
        asked.emplace_back(title, filter + QStringLiteral("|") + suffix + QStringLiteral("|") + proposed);
        return save_answer;
    }
    std::optional<QString> choose_folder(QWidget*, const QString& title) override {
        asked.emplace_back(title, QString());
        return folder_answer;
    }
    std::optional<QString> text(QWidget*, const QString& title, const QString& prompt) override {
        asked.emplace_back(title, prompt);
        if (text_answers.empty()) return std::nullopt;
        auto answer = text_answers.front();
        text_answers.pop_front();
        return answer;
    }
    bool confirm(QWidget*, const QString& title, const QString& question) override {
        asked.emplace_back(title, question);
        if (confirm_answers.empty()) return false;
        const bool answer = confirm_answers.front();
        confirm_answers.pop_front();
        return answer;
    }
};

// A machine where nothing is installed and nothing listens.
inline app::EnvironmentProbe quiet_machine() {
    app::EnvironmentProbe probe;
    probe.browser_channel = [] { return std::optional<std::string>("chrome"); };
    probe.get_env = [](std::string_view) { return std::optional<std::string>(); };
    probe.file_exists = [](const std::filesystem::path&) { return false; };
    probe.on_search_path = [](std::string_view) { return true; };
    probe.websigner_extension_path = [] { return std::optional<std::string>(); };
    probe.webpki_native = [] { return true; };
    probe.port_open = [](int, std::chrono::milliseconds) { return false; };
    probe.webpki_install_url = "https://webpki.example/instalar";
    probe.pjeoffice_info_url = "https://pjeoffice.example/info";
    return probe;
}

// One line of the log pane split into its parts.
struct LogLine {
    std::string level;
    std::string message;
};

class AppFixture : public ::testing::Test {
protected:
    TempDir tmp;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    std::vector<QString> opened_folders;
    std::unique_ptr<app::KestrovanApp> app;
    // The window's clock for the time-left estimate; the test moves it.
    std::chrono::steady_clock::time_point fake_now{std::chrono::hours(1000)};
    // Whether the window counts as in front; desktop notifications shown (title, text).
    bool window_in_front = false;
    std::vector<std::pair<std::string, std::string>> notices;

    std::filesystem::path program_dir() const { return tmp.path() / "program"; }
    std::filesystem::path default_root() const { return tmp.path() / "default_root"; }
    std::filesystem::path config_path() const { return program_dir() / "backend" / "config.ini"; }

    app::AppOptions options() {
        app::AppOptions o;
        o.program_folder = program_dir();
        o.default_download_root = default_root();
        o.home = tmp.path() / "home";
        o.environment = quiet_machine();
        o.prompts = prompts;
        o.open_folder = [this](const QString& folder) {
            opened_folders.push_back(folder);
            return true;
        };
        o.poll_timer = false;
        o.clock = [this] { return fake_now; };
        o.window_in_front = [this] { return window_in_front; };
        o.notify = [this](const QString& title, const QString& text) {
            notices.emplace_back(app::utf8(title), app::utf8(text));
        };
        o.download_only_mode = true;
        return o;
    }

    app::KestrovanApp& make_app() { return make_app(options()); }
    app::KestrovanApp& make_app(app::AppOptions o) {
        std::filesystem::create_directories(program_dir() / "backend");
        app = std::make_unique<app::KestrovanApp>(std::move(o));
        return *app;
    }

    // A download folder of its own for the test, typed into the field.
    std::filesystem::path use_download_root(const std::string& name = "downloads") {
        const auto root = tmp.path() / name;
        std::filesystem::create_directories(root);
        app->var_download_dir->set(app::path_text(root));
        return root;
    }

    void push(std::string_view name, nlohmann::ordered_json payload = nullptr) {
        app->result_queue->put({std::string(name), std::move(payload)});
    }
    void tick(int count = 1) {
        for (int i = 0; i < count; ++i) app->_poll_results();
    }

    // Runs event ticks until the window's background work (history read and
    // written, folder scans, the skip check) is done, or 10 s pass.
    bool settle() {
        return wait_for(
            [&] {
                app->_poll_results();
                return app->_background_settled();
            },
            std::chrono::seconds(10), std::chrono::milliseconds(5));
    }

    void set_cases(const QString& text) {
        app->txt_processes->setPlainText(text);
        app->_update_case_count();
    }

    std::vector<LogLine> log_lines() const {
        static const std::regex LINE(R"(^\[\d\d:\d\d:\d\d\] \[([^\]]*)\] ([\s\S]*)$)");
        std::vector<LogLine> lines;
        for (QTextBlock b = app->txt_log->document()->begin(); b.isValid(); b = b.next()) {
            const std::string text = app::utf8(b.text());
            std::smatch m;
            if (std::regex_match(text, m, LINE)) {
                lines.push_back({m[1].str(), m[2].str()});
            } else if (!text.empty()) {
                lines.push_back({"", text});
            }
        }
        return lines;
    }
    std::size_t log_count() const { return log_lines().size(); }
    // The lines written after the first `from` ones, as "LEVEL message".
    std::vector<std::string> log_since(std::size_t from) const {
        std::vector<std::string> out;
        const auto lines = log_lines();
        for (std::size_t i = from; i < lines.size(); ++i) out.push_back(lines[i].level + " " + lines[i].message);
        return out;
    }
    bool logged(const std::string& level, const std::string& message) const {
        for (const auto& l : log_lines()) {
            if (l.level == level && l.message == message) return true;
        }
        return false;
    }

    std::vector<Command> drain_commands() {
        std::vector<Command> out;
        while (auto c = app->command_queue->try_get()) out.push_back(std::move(*c));
        return out;
    }

    // The history file as written once the window's background work is done.
    app::history::HistoryList history_in(const std::filesystem::path& root) {
        if (app) settle();
        return app::history::read_history_file(root / app::history::HISTORY_FILE_NAME);
    }

    std::string text_of(QLabel* label) const { return app::utf8(label->text()); }
    std::string text_of(QPushButton* button) const { return app::utf8(button->text()); }
};

}  // namespace kestrovan::test
