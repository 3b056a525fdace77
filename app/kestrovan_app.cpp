// Construction of the window and its small reactions: the coloured log, the
// status indicator, the folder hint, the case count, the folder dialogs,
// hiding the options panel, and routing the close request.
#include "app/kestrovan_app.h"

#include <QCloseEvent>
#include <QDir>
#include <QEvent>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTime>

#include "app/app_constants.h"
#include "app/folder_opener.h"
#include "app/qt_convert.h"
#include "app/styles.h"
#include "backend/automation/case_numbers.h"
#include "backend/automation/config_manager.h"
#include "backend/automation/env_settings.h"

namespace kestrovan::app {

namespace fs = std::filesystem;

namespace {

// Colour of the prefix of each log level; a level without one keeps the
// pane's text colour.
std::string_view level_colour(const QString& tag) {
    // Matches the upper-cased tag that _log builds. For example, a level passed as "warning"
    // becomes WARNING and gets orange. Any unknown tag falls through to beige, the same colour as
    // INFO.
    if (tag == QLatin1String("ERROR")) return COLORS.accent_red;
    if (tag == QLatin1String("WARNING")) return COLORS.accent_orange;
    if (tag == QLatin1String("SUCCESS")) return COLORS.accent_green;
    if (tag == QLatin1String("INFO")) return COLORS.beige;
    if (tag == QLatin1String("DEBUG")) return COLORS.navy_accent;
    if (tag == QLatin1String("SYSTEM")) return COLORS.accent_gold;
    return COLORS.beige;
}

}  // namespace

KestrovanApp::KestrovanApp(AppOptions options) : QWidget(nullptr), options_(std::move(options)) {
    // Every option left unset is replaced by its real default before any step below reads it. From
    // here on, the members hold the values the window uses.
    if (options_.program_folder.empty()) options_.program_folder = program_folder();
    download_only_mode_ = options_.download_only_mode.value_or(DOWNLOAD_ONLY_MODE);
    default_download_root_ = options_.default_download_root.value_or(engine_settings().DEFAULT_DOWNLOAD_ROOT);
    home_ = options_.home.value_or(home_folder());
    prompts_ = options_.prompts ? options_.prompts : qt_user_prompts();
    if (!options_.open_folder) options_.open_folder = open_in_file_manager;

    // The helper thread for history and folder work.
    jobs_ = std::make_unique<BackgroundJobs>();

    // 1. Queues and the shared configuration.
    command_queue = std::make_shared<CommandQueue>();
    result_queue = std::make_shared<EventQueue>();
    // Priority of the configuration source: an injected manager, then the demo's config path, then
    // the config file in the program folder. load() runs on whichever was chosen, including an
    // injected one.
    if (options_.config_manager) {
        config_manager = options_.config_manager;
    } else if (!options_.demo.config_path.empty()) {
        config_manager = std::make_shared<ConfigManager>(options_.demo.config_path);
    } else {
        config_manager = open_program_config(config_file_in(options_.program_folder));
    }
    config_manager->load();

    // 3. The window itself.
    setObjectName(QStringLiteral("KestrovanApp"));
    setWindowTitle(QStringLiteral("Kestrovan Rovozaruz v") + qs(APP_VERSION) + qs(options_.demo.title_suffix));
    resize(1200, 820);
    setMinimumSize(1000, 700);
    QPalette window_palette = palette();
    window_palette.setColor(QPalette::Window, QColor(css(COLORS.beige_light)));
    setPalette(window_palette);
    setAutoFillBackground(true);
    // The error_code overload keeps a missing or unreadable icon path from throwing. The window
    // then keeps its default icon.
    std::error_code ec;
    const fs::path icon = icon_file_in(options_.program_folder);
    if (fs::is_regular_file(icon, ec)) setWindowIcon(QIcon(path_text(icon)));

    // 4. The controls.
    _build_ui();

    // 5. The event timer: one tick now, then each tick re-arms it.
    poll_timer_.setSingleShot(true);
    poll_timer_.setInterval(POLL_INTERVAL_MS);
    connect(&poll_timer_, &QTimer::timeout, this, &KestrovanApp::_poll_results);
    // Must run after _build_ui, because polling and _log write into controls that only exist once
    // the layout is built.
    _poll_results();

    // 6. The close request goes to _on_close (closeEvent).
    // 7.
    _log(level::SYSTEM, "Kestrovan Rovozaruz v" + std::string(APP_VERSION) + " iniciado");
    // 8.
    _detect_environment();
    if (!options_.demo.description.empty()) _log(level::SYSTEM, options_.demo.description);
    // The history of the download folder is read on the helper thread and
    // shown as soon as it is in.
    _refresh_history();
}

// The order of these steps matters. Stopping the timer keeps a poll from running during teardown.
// The helper thread gets up to 10 seconds to go idle. Its results are then handled here, and the
// pending history is written before jobs_ is destroyed. The wait's result is ignored, so the flush
// still runs after a timeout.
KestrovanApp::~KestrovanApp() {
    poll_timer_.stop();
    closing_ = true;  // a skip check still coming back starts nothing now
    // Changes not yet written reach the file before the window goes.
    (void)jobs_->wait_idle(std::chrono::seconds(10));
    _run_background_results();
    _flush_history();
    jobs_.reset();
}

// Each entry becomes one block: a time-and-level prefix in the level's colour, then the message,
// always in beige. For example, level "error" with message "x" gives "[14:03:07] [ERROR] x" with a
// red prefix.
void KestrovanApp::_log(std::string_view level, std::string_view message) {
    const QString tag = qs(level).toUpper();
    const QString prefix =
        QStringLiteral("[") + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("] [") + tag +
        QStringLiteral("] ");
    QTextDocument* document = txt_log->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    // The first entry goes into the document's existing empty block, so the log never begins with
    // a blank line.
    if (!document->isEmpty()) cursor.insertBlock();
    QTextCharFormat prefix_format;
    prefix_format.setForeground(QColor(css(level_colour(tag))));
    cursor.insertText(prefix, prefix_format);
    QTextCharFormat text_format;
    text_format.setForeground(QColor(css(COLORS.beige)));
    cursor.insertText(qs(message), text_format);
    QScrollBar* bar = txt_log->verticalScrollBar();
    // Scrolls to the end after every entry, so the newest line stays in view.
    bar->setValue(bar->maximum());
}

void KestrovanApp::_set_status(const QString& text, std::string_view colour) {
    lbl_status_dot->setStyleSheet(label_style(colour, {16}));
    // The colour is also stored as the dynamic property kv_colour, alongside the stylesheet.
    lbl_status_dot->setProperty("kv_colour", css(colour));
    lbl_status_text->setText(text);
}

void KestrovanApp::_update_folder_info() {
    lbl_folder_info->setText(var_single_folder->get() ? QStringLiteral("  Todos os arquivos na pasta escolhida")
                                                      : QStringLiteral("  Pasta / numero-processo / Autos_1Grau ..."));
}

void KestrovanApp::_update_case_count() {
    // Counts the cases as expand_case_lines returns them, and counts bad check digits among those
    // same cases. For example, 12 cases with 2 bad ones show "12 processo(s), 2 com dígito
    // verificador inválido". The second part appears only when at least one case is invalid.
    const auto cases = expand_case_lines(utf8(txt_processes->toPlainText()));
    const std::size_t invalid = cases_with_invalid_check_digits(cases).size();
    QString text = QString::number(cases.size()) + QStringLiteral(" processo(s)");
    if (invalid > 0) text += QStringLiteral(", ") + QString::number(invalid) + QStringLiteral(" com dígito verificador inválido");
    lbl_count->setText(text);
}

void KestrovanApp::_log_invalid_check_digits(const std::vector<std::string>& cases) {
    // One warning per case whose check digits fail. The case stays in the list.
    for (const auto& line : cases_with_invalid_check_digits(cases)) {
        _log(level::WARNING, "Dígito verificador inválido: " + line + " (confira o número; a pesquisa no portal segue)");
    }
}

void KestrovanApp::_browse_download_dir() {
    // A cancelled dialog gives no value and leaves the field unchanged. A chosen folder is stored
    // with the platform's native separators.
    if (const auto folder = prompts_->choose_folder(this, QStringLiteral("Selecione a pasta de download"))) {
        var_download_dir->set(QDir::toNativeSeparators(*folder));
    }
}

void KestrovanApp::_browse_chrome_profile() {
    if (const auto folder = prompts_->choose_folder(this, QStringLiteral("Selecione a pasta do perfil Chrome"))) {
        var_chrome_profile->set(QDir::toNativeSeparators(*folder));
    }
}

void KestrovanApp::_toggle_expand() {
    // Does nothing until the layout exists. Hiding the panel also drops column 0's minimum width
    // to 0, so the right panel gets the freed space. Showing it restores the 360-pixel minimum.
    if (!_body || !_left_panel) return;
    if (_left_panel_visible) {
        _left_panel->hide();
        _body_layout->setColumnMinimumWidth(0, 0);
        btn_expand->setText(QStringLiteral("[+]"));
        _left_panel_visible = false;
    } else {
        _left_panel->show();
        _body_layout->setColumnMinimumWidth(0, LEFT_COLUMN_MIN_WIDTH);
        btn_expand->setText(QStringLiteral("[ ]"));
        _left_panel_visible = true;
    }
}

std::string KestrovanApp::_download_path_text() const {
    // A field holding only whitespace counts as empty and yields "Downloads".
    const std::string text(formats::trim(var_download_dir->get_utf8()));
    return text.empty() ? std::string("Downloads") : text;
}

fs::path KestrovanApp::_window_download_root() const {
    // Takes the untrimmed field text. "~" and relative folders are resolved against home_ and
    // default_download_root_.
    return resolve_front_end_download_root(var_download_dir->get_utf8(), default_download_root_, home_);
}

void KestrovanApp::closeEvent(QCloseEvent* event) {
    // Marks that _on_close is running inside Qt's close event. Whether the window actually closes
    // is decided only by closing_, which _on_close may set.
    in_close_event_ = true;
    _on_close();
    in_close_event_ = false;
    // Closing during a run waits for the stop (or was refused by the user).
    if (closing_) {
        event->accept();
    } else {
        event->ignore();
    }
}

bool KestrovanApp::eventFilter(QObject* watched, QEvent* event) {
    // Every key released in the case list recounts the cases. The event is always passed on and is
    // never filtered out.
    if (watched == txt_processes && event->type() == QEvent::KeyRelease) _update_case_count();
    return QWidget::eventFilter(watched, event);
}

}  // namespace kestrovan::app
