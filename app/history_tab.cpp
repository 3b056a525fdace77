// The "Historico" tab: the history file in the window download root, the
// table newest first, notes, renaming a case's miscellaneous documents,
// opening the download root and the CSV export.
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include <set>

#include "app/kestrovan_app.h"
#include "app/qt_convert.h"
#include "app/safe_rename.h"
#include "app/styles.h"
#include "backend/common/fs_util.h"
#include "backend/common/log.h"

namespace kestrovan::app {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

QLabel* cell_label(const QString& text, std::string_view colour, const TextLook& look) {
    auto* label = new QLabel(text);
    label->setStyleSheet(label_style(colour, look));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// `width` x `height`, wider only when the text needs it.
QPushButton* small_button(const QString& text, const ButtonLook& look, int width, int height) {
    auto* button = new QPushButton(text);
    button->setStyleSheet(button_style(look) + QStringLiteral("QPushButton { padding: 0px 4px; }"));
    button->setMinimumWidth(width);
    button->setFixedHeight(height);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The miscellaneous documents of a case below `root`. A line with no usable
// folder name has no case folder (and must never make the scan walk the
// download root itself). Runs on any thread.
std::vector<fs::path> scan_case_documents(const fs::path& root, const std::string& case_line) {
    const std::string name = case_folder_name(case_line);
    if (name.empty() || is_unusable_case_folder_name(name)) return {};
    return history::scan_documentos_diversos(root / name);
}

std::string_view status_colour(const std::string& status) {
    if (status == "OK") return COLORS.accent_green;
    if (status == "ERRO") return COLORS.accent_red;
    if (status == "PULADO") return COLORS.accent_orange;
    return COLORS.navy_light;
}

}  // namespace

fs::path KestrovanApp::_get_history_path(std::string* error) {
    const fs::path root = _window_download_root();
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) {
        if (error) *error = ec.message() + ": " + path_utf8(root);
        return {};
    }
    return root / history::HISTORY_FILE_NAME;
}

// The history lives in `_history` while the window runs; the file is read
// once per download root (on the helper thread) and every change is written
// there too, coalesced: the GUI thread never reads or rewrites the whole file.

void KestrovanApp::_ensure_history_root() {
    const fs::path root = _window_download_root();
    if (root != _history_root) _begin_history_load(root);
}

void KestrovanApp::_begin_history_load(const fs::path& root) {
    _flush_history();  // what the old root still owes is written to the old file
    _history_root = root;
    _history.clear();
    // Changes still waiting for an earlier read stay queued: they go to this
    // root's file rather than nowhere.
    history_dirty_ = false;
    history_blocked_.clear();
    history_loading_ = true;
    const std::uint64_t generation = ++history_load_generation_;
    jobs_->post([this, root, generation]() -> BackgroundJobs::Continuation {
        std::string folder_error;
        std::error_code ec;
        fs::create_directories(root, ec);
        if (ec) folder_error = ec.message() + ": " + path_utf8(root);
        auto read = std::make_shared<history::HistoryRead>(history::read_history_file_checked(
            root / history::HISTORY_FILE_NAME, formats::LocalDateTime::now()));
        return [this, read, generation, folder_error] {
            if (generation != history_load_generation_) return;  // another folder was chosen meanwhile
            history_loading_ = false;
            _history = std::move(read->entries);
            if (read->unreadable) {
                const fs::path file = _history_root / history::HISTORY_FILE_NAME;
                if (!read->set_aside.empty()) {
                    _log(level::WARNING, "Historico ilegivel (" + read->error + "): o arquivo foi guardado como " +
                                             path_utf8(read->set_aside.filename()) +
                                             " e um novo historico foi iniciado.");
                } else {
                    history_blocked_ = "historico ilegivel mantido intacto em " + path_utf8(file) + " (" +
                                       read->error + ")";
                    _log(level::ERROR, "Historico ilegivel e nao foi possivel guarda-lo: " + read->error +
                                           ". O arquivo " + path_utf8(file) +
                                           " nao sera alterado; novas entradas nao serao salvas.");
                }
            }
            (void)folder_error;  // a folder that cannot be made shows at the first write
            auto changes = std::move(history_waiting_changes_);
            history_waiting_changes_.clear();
            for (auto& change : changes) change(_history);
            if (!changes.empty()) history_dirty_ = true;
            if (render_after_load_) {
                render_after_load_ = false;
                _render_history_table();
            }
            _flush_history();
            if (retry_after_load_) {
                retry_after_load_ = false;
                _retry_failed_from_history();
            }
        };
    });
}

void KestrovanApp::_load_history() { _begin_history_load(_window_download_root()); }

std::uint64_t KestrovanApp::_change_history(std::function<void(history::HistoryList&)> change) {
    _ensure_history_root();
    if (history_loading_) {
        history_waiting_changes_.push_back(std::move(change));
    } else {
        change(_history);
    }
    history_dirty_ = true;
    const std::uint64_t version = ++history_version_;
    // Inside an event tick the write waits for the tick's end, so a burst
    // of entries makes one write.
    if (!in_poll_) _flush_history();
    return version;
}

void KestrovanApp::_flush_history() {
    if (!history_dirty_ || history_loading_) return;
    history_dirty_ = false;
    const std::uint64_t version = history_version_;
    if (!history_blocked_.empty()) {
        _on_history_written(version, false, history_blocked_);
        return;
    }
    HistoryWrite request{_history_root / history::HISTORY_FILE_NAME, _history, version};
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(history_slot_->mutex);
        history_slot_->pending = std::move(request);
        if (!history_slot_->job_posted) history_slot_->job_posted = post = true;
    }
    if (!post) return;
    jobs_->post([this, slot = history_slot_]() -> BackgroundJobs::Continuation {
        std::optional<HistoryWrite> write;
        {
            std::lock_guard<std::mutex> lock(slot->mutex);
            write.swap(slot->pending);
            slot->job_posted = false;
        }
        if (!write) return {};
        std::string error;
        std::error_code ec;
        fs::create_directories(write->file.parent_path(), ec);
        bool ok = !ec;
        if (ec) {
            error = ec.message() + ": " + path_utf8(write->file.parent_path());
        } else {
            ok = history::write_history_file(write->file, write->entries, &error);
        }
        const std::uint64_t written = write->version;
        return [this, written, ok, error] { _on_history_written(written, ok, error); };
    });
}

void KestrovanApp::_on_history_written(std::uint64_t version, bool ok, const std::string& error) {
    if (!ok) _log(level::WARNING, "Falha ao salvar historico: " + error);
    std::vector<PendingNote> still;
    for (const PendingNote& note : pending_notes_) {
        if (note.version > version) {
            still.push_back(note);
        } else if (ok) {
            _log(level::INFO, "Anotacao salva para " + note.processo);
        } else {
            _log(level::ERROR, "Anotacao NAO salva para " + note.processo + ": " + error);
        }
    }
    pending_notes_ = std::move(still);
}

void KestrovanApp::_save_history() {
    history_dirty_ = true;
    _flush_history();
}

void KestrovanApp::_add_history_entry(const std::string& case_line, const std::string& status,
                                      const std::string& format, const std::string& notes) {
    const std::string date = history::history_date(formats::LocalDateTime::now());
    _change_history([=](history::HistoryList& entries) {
        history::add_entry(entries, case_line, status, format, notes, date);
    });
}

void KestrovanApp::_refresh_history() {
    _ensure_history_root();
    if (history_loading_) {
        render_after_load_ = true;
        return;
    }
    _render_history_table();
}

void KestrovanApp::_finish_history_writes() {
    _flush_history();
    // Bounded: a file system that hangs must not keep the window open for ever.
    (void)jobs_->wait_idle(std::chrono::seconds(10));
    _run_background_results();
}

bool KestrovanApp::_background_settled() const {
    return !history_dirty_ && !history_loading_ && !skip_check_running_ && jobs_->idle() && jobs_->no_results();
}

void KestrovanApp::_build_tab_historico(QWidget* tab) {
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(12, 10, 12, 12);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    auto* title = new QLabel(QStringLiteral("HISTORICO DE DOWNLOADS"));
    title->setStyleSheet(label_style(COLORS.navy, {12, true}));
    header->addWidget(title);
    header->addStretch(1);
    const ButtonLook secondary{COLORS.navy_accent, COLORS.navy_light, COLORS.white, {11}, 6};
    QPushButton* refresh = small_button(QStringLiteral("Atualizar"), secondary, 80, 28);
    connect(refresh, &QPushButton::clicked, this, &KestrovanApp::_refresh_history);
    header->addWidget(refresh);
    QPushButton* open = small_button(QStringLiteral("Abrir Pasta"), secondary, 90, 28);
    connect(open, &QPushButton::clicked, this, &KestrovanApp::_open_download_folder);
    header->addWidget(open);
    btn_retry_failed = small_button(QStringLiteral("Repetir com erro"),
                                    {COLORS.accent_red, "#B83A3A", COLORS.white, {11}, 6}, 110, 28);
    btn_retry_failed->setToolTip(QStringLiteral("Coloca na lista de processos os que terminaram com erro "
                                                "na última vez em que foram baixados."));
    connect(btn_retry_failed, &QPushButton::clicked, this, &KestrovanApp::_retry_failed_from_history);
    header->addWidget(btn_retry_failed);
    QPushButton* export_csv = small_button(QStringLiteral("Exportar CSV"),
                                           {COLORS.beige_dark, COLORS.beige_mid, COLORS.text_on_beige, {11}, 6}, 90, 28);
    connect(export_csv, &QPushButton::clicked, this, &KestrovanApp::_export_history_csv);
    header->addWidget(export_csv);
    column->addLayout(header);

    _hist_scroll = new QScrollArea;
    _hist_scroll->setObjectName(QStringLiteral("histScroll"));
    _hist_scroll->setWidgetResizable(true);
    _hist_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _hist_scroll->setStyleSheet(frame_style(QStringLiteral("QScrollArea#histScroll"), COLORS.white, 10, 1, COLORS.border) +
                                scroll_bar_style(COLORS.beige_dark, "transparent"));
    _hist_scroll->viewport()->setAutoFillBackground(false);
    auto* table = new QWidget;
    table->setObjectName(QStringLiteral("histTable"));
    table->setStyleSheet(QStringLiteral("QWidget#histTable { background: transparent; }"));
    _hist_table = new QGridLayout(table);
    _hist_table->setContentsMargins(12, 10, 12, 10);
    _hist_table->setHorizontalSpacing(12);
    _hist_table->setVerticalSpacing(4);
    const int min_widths[] = {220, 80, 60, 120};
    for (int c = 0; c < 4; ++c) _hist_table->setColumnMinimumWidth(c, min_widths[c]);
    _hist_table->setColumnStretch(4, 1);
    const char* titles[] = {"Processo", "Status", "Formato", "Data", "Notas / Acao"};
    for (int c = 0; c < 5; ++c) {
        _hist_table->addWidget(cell_label(QString::fromUtf8(titles[c]), COLORS.navy, {11, true}), 0, c);
    }
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background-color: %1; border: none;").arg(css(COLORS.border)));
    _hist_table->addWidget(line, 1, 0, 1, 5);
    // Rows start at the third grid row; a stretch row below keeps them at the top.
    _hist_table->setRowStretch(2, 1);
    _hist_scroll->setWidget(table);
    column->addWidget(_hist_scroll, 1);
}

void KestrovanApp::_render_history_table() {
    for (auto& row : _hist_row_widgets) {
        for (QWidget* w : row) {
            _hist_table->removeWidget(w);
            w->hide();
            w->deleteLater();
        }
    }
    _hist_row_widgets.clear();
    if (_hist_more_label) {
        _hist_table->removeWidget(_hist_more_label);
        _hist_more_label->hide();
        _hist_more_label->deleteLater();
        _hist_more_label = nullptr;
    }
    for (int r = 0; r < _hist_table->rowCount(); ++r) _hist_table->setRowStretch(r, 0);
    ++render_generation_;

    // The newest entries only: thousands of rows of widgets would hold the
    // window for seconds. The CSV export holds every entry.
    int grid_row = 2;
    int drawn = 0;
    for (auto it = _history.rbegin(); it != _history.rend() && drawn < HISTORY_TABLE_ROWS; ++it, ++grid_row, ++drawn) {
        const ordered_json& entry = *it;
        const std::string processo = history::member_text(entry, "processo");
        std::string status = history::member_text(entry, "status");
        if (!entry.is_object() || !entry.contains("status")) status = "?";
        const std::string note = history::member_text(entry, "notas");

        std::vector<QWidget*> row;
        row.push_back(cell_label(qs(processo), COLORS.text_on_beige, {11, false, false, Family::MONO}));
        row.push_back(cell_label(qs(status), status_colour(status), {11, true}));
        row.push_back(cell_label(qs(history::member_text(entry, "formato")), COLORS.text_on_beige, {11}));
        row.push_back(cell_label(qs(history::member_text(entry, "data")), COLORS.navy_accent, {10}));

        auto* actions = new QWidget;
        actions->setObjectName(QStringLiteral("histActions"));
        actions->setStyleSheet(QStringLiteral("QWidget#histActions { background: transparent; }"));
        auto* action_row = new QHBoxLayout(actions);
        action_row->setContentsMargins(0, 0, 0, 0);
        action_row->setSpacing(6);
        // A long note wraps inside the column instead of widening the table.
        QLabel* note_label = cell_label(qs(note), COLORS.navy_accent, {10, false, true});
        note_label->setWordWrap(true);
        note_label->setToolTip(qs(note));
        action_row->addWidget(note_label, 1);
        QPushButton* annotate =
            small_button(QStringLiteral("Anotar"), {COLORS.navy_accent, COLORS.navy_light, COLORS.white, {10}, 4}, 50, 22);
        connect(annotate, &QPushButton::clicked, this, [this, entry] { _annotate_entry(entry); });
        action_row->addWidget(annotate);
        // "Renomear ({n})" is added when the scan of the case folder, on the
        // helper thread, finds miscellaneous documents.
        row.push_back(actions);

        for (int c = 0; c < static_cast<int>(row.size()); ++c) _hist_table->addWidget(row[static_cast<std::size_t>(c)], grid_row, c);
        _hist_row_widgets.push_back(std::move(row));
    }
    if (static_cast<int>(_history.size()) > drawn) {
        _hist_more_label = cell_label(QStringLiteral("Mostrando as %1 entradas mais recentes de %2. "
                                                     "\"Exportar CSV\" traz todas.")
                                          .arg(drawn)
                                          .arg(_history.size()),
                                      COLORS.navy_accent, {10, false, true});
        _hist_table->addWidget(_hist_more_label, grid_row, 0, 1, 5);
        ++grid_row;
    }
    _hist_table->setRowStretch(grid_row, 1);
    _scan_rendered_rows();
}

void KestrovanApp::_scan_rendered_rows() {
    if (_hist_row_widgets.empty()) return;
    std::vector<std::string> cases;
    cases.reserve(_hist_row_widgets.size());
    for (auto it = _history.rbegin(); it != _history.rend() && cases.size() < _hist_row_widgets.size(); ++it) {
        cases.push_back(history::member_text(*it, "processo"));
    }
    const fs::path root = _window_download_root();
    const std::uint64_t generation = render_generation_;
    jobs_->post([this, cases, root, generation]() -> BackgroundJobs::Continuation {
        auto found = std::make_shared<std::vector<std::vector<fs::path>>>();
        found->reserve(cases.size());
        for (const std::string& case_line : cases) found->push_back(scan_case_documents(root, case_line));
        return [this, found, generation] {
            if (generation != render_generation_) return;  // redrawn meanwhile: a newer scan follows
            for (std::size_t r = 0; r < found->size() && r < _hist_row_widgets.size(); ++r) {
                const std::vector<fs::path>& files = (*found)[r];
                if (files.empty()) continue;
                QWidget* actions = _hist_row_widgets[r][4];
                QPushButton* rename = small_button(QStringLiteral("Renomear (%1)").arg(files.size()),
                                                   {COLORS.accent_orange, "#D58A0C", COLORS.white, {10}, 4}, 100, 22);
                const ordered_json entry = ordered_json{{"processo", utf8(qobject_cast<QLabel*>(_hist_row_widgets[r][0])->text())}};
                connect(rename, &QPushButton::clicked, this, [this, entry, files] { _rename_diversos(entry, files); });
                actions->layout()->addWidget(rename);
            }
        };
    });
}

void KestrovanApp::_annotate_entry(const ordered_json& entry) {
    const std::string processo = history::member_text(entry, "processo");
    const auto note = prompts_->text(this, QStringLiteral("Adicionar Anotacao"),
                                     QStringLiteral("Anotacao para ") + qs(processo) + QStringLiteral(":"));
    if (!note) return;
    // "Anotacao salva" is said once the write that holds the note succeeded;
    // a write that failed says the note was not saved.
    pending_notes_.push_back({history_version_ + 1, processo});
    const std::string text = utf8(*note);
    _change_history([processo, text](history::HistoryList& entries) { history::set_note(entries, processo, text); });
    _refresh_history();
}

std::vector<fs::path> KestrovanApp::_scan_documentos_diversos(const std::string& case_line) {
    return scan_case_documents(_window_download_root(), case_line);
}

void KestrovanApp::_rename_diversos(const ordered_json& entry, const std::vector<fs::path>& files) {
    (void)entry;  // renaming never changes the history
    for (const fs::path& file : files) {
        const QString old_name = path_text(file.filename());
        const auto typed = prompts_->text(
            this, QStringLiteral("Renomear Documento Diverso"),
            QStringLiteral("Renomear:\n") + old_name + QStringLiteral("\n\nNovo nome (sem extensao):"));
        if (!typed) continue;
        const std::string stem = history::sanitize_document_name(utf8(*typed));
        if (stem.empty()) continue;
        const std::string new_name = stem + path_utf8(file.extension());
        std::string error;
        if (rename_no_replace(file, file.parent_path() / to_path(qs(new_name)), error)) {
            _log(level::SUCCESS, "Renomeado: " + utf8(old_name) + " -> " + new_name);
        } else {
            _log(level::ERROR, "Falha ao renomear " + utf8(old_name) + ": " + error);
        }
    }
    _render_history_table();
}

void KestrovanApp::_open_download_folder() {
    const fs::path root = _window_download_root();
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        _log(level::WARNING, "Pasta nao encontrada: " + path_utf8(root));
        return;
    }
    if (!options_.open_folder(path_text(root))) {
        _log(level::WARNING, "Nao foi possivel abrir o gerenciador de arquivos para: " + path_utf8(root));
    }
}

void KestrovanApp::_retry_failed_from_history() {
    if (automation_running) {
        _log(level::WARNING, "Aguarde o fim dos downloads para repetir os processos com erro.");
        return;
    }
    _ensure_history_root();
    if (history_loading_) {
        retry_after_load_ = true;  // done once the history of this folder is read
        return;
    }
    const std::vector<std::string> failed = history::failed_cases(_history);
    if (failed.empty()) {
        _log(level::INFO, "Nenhum processo com erro no histórico desta pasta de download.");
        return;
    }
    // Cases typed but never run would be lost with the list: ask first.
    std::set<std::string> known;
    for (const auto& entry : _history) known.insert(_normalize_case_key(history::member_text(entry, "processo")));
    int unknown = 0;
    for (const auto& line : expand_case_lines(utf8(txt_processes->toPlainText()))) {
        if (!known.count(_normalize_case_key(line))) ++unknown;
    }
    if (unknown > 0 &&
        !prompts_->confirm(this, QStringLiteral("Repetir com erro"),
                           QStringLiteral("A lista atual tem %1 processo(s) que ainda não estão no histórico. "
                                          "Substituir a lista pelos %2 processo(s) com erro?")
                               .arg(unknown)
                               .arg(failed.size()))) {
        return;
    }
    std::string text;
    for (const auto& line : failed) text += line + "\n";
    txt_processes->setPlainText(qs(text));
    _update_case_count();
    tabview->setCurrentIndex(0);
    _log(level::INFO, std::to_string(failed.size()) +
                          " processo(s) com erro no histórico colocados na lista. Pressione \"Iniciar Downloads\" "
                          "para baixá-los de novo.");
}

void KestrovanApp::_export_history_csv() {
    if (_history.empty()) {
        _log(level::WARNING, "Historico vazio.");
        return;
    }
    const auto chosen = prompts_->save_file(this, QStringLiteral("Exportar Historico"), QStringLiteral("CSV (*.csv)"),
                                            QStringLiteral("csv"), QStringLiteral("historico_kestrovan.csv"));
    if (!chosen) return;
    const fs::path target = to_path(*chosen);
    std::string error;
    if (write_file_atomic(target, history::csv_text(_history), &error)) {
        _log(level::SUCCESS, "Historico exportado: " + path_utf8(target));
    } else {
        _log(level::ERROR, "Falha ao exportar: " + error);
    }
}

}  // namespace kestrovan::app
