// The "Historico" tab: the history file in the window download root, the
// table newest first, notes, renaming a case's miscellaneous documents,
// opening the download root and the CSV export.
#include <QAction>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <map>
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

// `width` x `height`, wider only when the text needs it.
QPushButton* small_button(const QString& text, const ButtonLook& look, int width, int height) {
    auto* button = new QPushButton(text);
    // The extra padding rule is appended after the look's style, so the small horizontal padding
    // applies to the button's text.
    button->setStyleSheet(button_style(look) + QStringLiteral("QPushButton { padding: 0px 4px; }"));
    // This is only a minimum width, so longer text can make the button wider; the height is fixed.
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
    // root / "" would be the download root itself, so an empty or unusable folder name returns
    // nothing before any scan.
    if (name.empty() || is_unusable_case_folder_name(name)) return {};
    return history::scan_documentos_diversos(root / name);
}

}  // namespace

fs::path KestrovanApp::_get_history_path(std::string* error) {
    const fs::path root = _window_download_root();
    std::error_code ec;
    // The folder is created first so the returned path always points into an existing folder. On
    // failure an empty path comes back, with the reason in error when error is given.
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
    // Only a change of download root starts a load. Calling this again with the same root does
    // nothing.
    if (root != _history_root) _begin_history_load(root);
}

void KestrovanApp::_begin_history_load(const fs::path& root) {
    // The flush writes to _history_root, so it has to run before that member changes.
    _flush_history();  // what the old root still owes is written to the old file
    _history_root = root;
    // The history is empty until the load's continuation installs the entries read from the file.
    _history = history::History();
    // Changes still waiting for an earlier read stay queued: they go to this
    // root's file rather than nowhere.
    history_dirty_ = false;
    // A file blocked under the old root says nothing about the new one, so the new file gets its
    // own verdict when its read finishes.
    history_blocked_.clear();
    // While this is true, _change_history queues changes and _flush_history returns at once.
    history_loading_ = true;
    // Each load takes a new generation. A continuation whose generation is no longer current
    // discards its result.
    const std::uint64_t generation = ++history_load_generation_;
    jobs_->post([this, root, generation]() -> BackgroundJobs::Continuation {
        std::string folder_error;
        std::error_code ec;
        // The folder is created here so the rename aside and later writes have somewhere to go.
        fs::create_directories(root, ec);
        if (ec) folder_error = ec.message() + ": " + path_utf8(root);
        auto read = std::make_shared<history::HistoryRead>(history::read_history_file_checked(
            root / history::HISTORY_FILE_NAME, formats::LocalDateTime::now()));
        // The entries are shared and indexed here, not on the GUI thread.
        auto loaded = std::make_shared<history::History>(std::move(read->entries));
        return [this, read, loaded, generation, folder_error] {
            if (generation != history_load_generation_) return;  // another folder was chosen meanwhile
            history_loading_ = false;
            _history = std::move(*loaded);
            // An unreadable file that was moved aside leaves a fresh, writable history. One that
            // could not be moved sets history_blocked_, which keeps every later flush from
            // writing.
            if (read->unreadable) {
                const fs::path file = _history_root / history::HISTORY_FILE_NAME;
                if (!read->set_aside.empty()) {
                    _log(level::WARNING, "Historico ilegivel (" + read->error + "): o arquivo foi guardado como " +
                                             path_utf8(read->set_aside.filename()) +
                                             " e um novo historico foi iniciado.");
                } else {
                    // While this text is non-empty, _flush_history reports failure with it and
                    // never writes, so pending notes are logged as not saved.
                    history_blocked_ = "historico ilegivel mantido intacto em " + path_utf8(file) + " (" +
                                       read->error + ")";
                    _log(level::ERROR, "Historico ilegivel e nao foi possivel guarda-lo: " + read->error +
                                           ". O arquivo " + path_utf8(file) +
                                           " nao sera alterado; novas entradas nao serao salvas.");
                }
            }
            (void)folder_error;  // a folder that cannot be made shows at the first write
            auto changes = std::move(history_waiting_changes_);
            // The queue is emptied before the changes run, and clear() makes the moved-from vector
            // definitely empty.
            history_waiting_changes_.clear();
            // Queued changes run in the order they were made, against the loaded entries. An entry
            // added during the load replaces a matching entry from the file or goes after them.
            for (auto& change : changes) change(_history);
            if (!changes.empty()) history_dirty_ = true;
            if (render_after_load_) {
                render_after_load_ = false;
                _render_history_table();
            }
            // Writes the queued changes, if any, now that loading is false.
            _flush_history();
            if (retry_after_load_) {
                retry_after_load_ = false;
                _retry_failed_from_history();
            }
        };
    });
}

// Loads even when the root is unchanged, which rereads the file.
void KestrovanApp::_load_history() { _begin_history_load(_window_download_root()); }

// Each call returns a new version number. A write that reports a version at least this high
// contains the change.
std::uint64_t KestrovanApp::_change_history(std::function<void(history::History&)> change) {
    _ensure_history_root();
    if (history_loading_) {
        history_waiting_changes_.push_back(std::move(change));
    } else {
        change(_history);
    }
    // Dirty is set even while loading; the flush waits and the load's continuation does the write.
    history_dirty_ = true;
    const std::uint64_t version = ++history_version_;
    // Inside an event tick the write waits for the tick's end, so a burst
    // of entries makes one write.
    if (!in_poll_) _flush_history();
    return version;
}

void KestrovanApp::_flush_history() {
    // Clean, or still loading: nothing to write now. A load that is running flushes when it
    // completes.
    if (!history_dirty_ || history_loading_) return;
    history_dirty_ = false;
    // The version is taken before the write, so its completion tells exactly which changes it
    // covered.
    const std::uint64_t version = history_version_;
    if (!history_blocked_.empty()) {
        _on_history_written(version, false, history_blocked_);
        return;
    }
    // A snapshot, not a copy: the entries stay shared with the window, whose
    // later changes never reach what the writer holds.
    HistoryWrite request{_history_root / history::HISTORY_FILE_NAME, _history.snapshot(), version};
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(history_slot_->mutex);
        // The slot keeps only the newest request, so a newer flush replaces one the job has not
        // picked up yet. job_posted keeps at most one write job queued.
        history_slot_->pending = std::move(request);
        if (!history_slot_->job_posted) history_slot_->job_posted = post = true;
    }
    if (!post) return;
    // The job holds its own shared pointer to the slot instead of reaching it through this.
    jobs_->post([this, slot = history_slot_]() -> BackgroundJobs::Continuation {
        std::optional<HistoryWrite> write;
        {
            std::lock_guard<std::mutex> lock(slot->mutex);
            // The request is taken and job_posted cleared under the same lock, so a flush after
            // this point posts a new job for its own request.
            write.swap(slot->pending);
            slot->job_posted = false;
        }
        // With no request to take, no continuation is returned, so nothing runs on the GUI side.
        if (!write) return {};
        std::string error;
        std::error_code ec;
        fs::create_directories(write->file.parent_path(), ec);
        bool ok = !ec;
        if (ec) {
            error = ec.message() + ": " + path_utf8(write->file.parent_path());
        } else {
            ok = history::write_history_file(write->file, *write->entries, &error);
        }
        const std::uint64_t written = write->version;
        // The continuation reports back with the version this write held, whether it succeeded or
        // failed.
        return [this, written, ok, error] { _on_history_written(written, ok, error); };
    });
}

void KestrovanApp::_on_history_written(std::uint64_t version, bool ok, const std::string& error) {
    if (!ok) _log(level::WARNING, "Falha ao salvar historico: " + error);
    std::vector<PendingNote> still;
    for (const PendingNote& note : pending_notes_) {
        // Notes newer than the written version wait for a later write. Example: a note recorded at
        // version 5 stays after the write of version 4 and is reported by the write of version 5
        // or 6.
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
    // Marks the history dirty without any change, so the flush writes the current entries even if
    // nothing was edited.
    history_dirty_ = true;
    _flush_history();
}

void KestrovanApp::_add_history_entry(const std::string& case_line, const std::string& status,
                                      const std::string& format, const std::string& notes) {
    // The date is taken when this is called and captured by value, so a change queued during a
    // load keeps that moment.
    const std::string date = history::history_date(formats::LocalDateTime::now());
    _change_history([=](history::History& entries) { entries.add_entry(case_line, status, format, notes, date); });
}

void KestrovanApp::_refresh_history() {
    _ensure_history_root();
    if (history_loading_) {
        // The table is drawn by the load's continuation once the entries are in place.
        render_after_load_ = true;
        return;
    }
    _render_history_table();
}

void KestrovanApp::_finish_history_writes() {
    _flush_history();
    // Bounded: a file system that hangs must not keep the window open for ever.
    (void)jobs_->wait_idle(std::chrono::seconds(10));
    // Runs the waiting continuations, including _on_history_written, so write results are logged
    // before returning.
    _run_background_results();
}

bool KestrovanApp::_background_settled() const {
    // True only when nothing is dirty or loading, no skip check is running, and the job queue has
    // neither work nor unread results.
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

    // Only the rows in sight are drawn: a history of any length costs the
    // same to show. Every entry is a row, newest first.
    _hist_model = new HistoryTableModel(this);
    _hist_scroll = new QTableView;
    _hist_scroll->setObjectName(QStringLiteral("histScroll"));
    _hist_scroll->setModel(_hist_model);
    _hist_delegate = new HistoryActionsDelegate(_hist_scroll);
    _hist_delegate->attach(_hist_scroll);
    connect(_hist_delegate, &HistoryActionsDelegate::action_clicked, this, &KestrovanApp::_on_history_action);
    _hist_scroll->setShowGrid(false);
    _hist_scroll->setWordWrap(false);
    _hist_scroll->setSelectionBehavior(QAbstractItemView::SelectItems);
    _hist_scroll->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _hist_scroll->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _hist_scroll->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    _hist_scroll->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _hist_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Rows of one fixed height: nothing is measured per row.
    QHeaderView* rows = _hist_scroll->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(30);
    QHeaderView* columns = _hist_scroll->horizontalHeader();
    columns->setHighlightSections(false);
    columns->setSectionsClickable(false);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The described minimum widths, wider where the title needs it.
    const int min_widths[] = {220, 80, 60, 120};
    const QFontMetrics title_metrics(make_font({11, true}));
    for (int c = 0; c < 4; ++c) {
        const int needed = title_metrics.horizontalAdvance(_hist_model->headerData(c, Qt::Horizontal).toString()) + 16;
        columns->setSectionResizeMode(c, QHeaderView::Interactive);
        // Each width is the larger of the minimum and the title width plus 16, then plus 12 more.
        // A title 100 pixels wide with minimum 80 gives 128.
        columns->resizeSection(c, std::max(min_widths[c], needed) + 12);
    }
    columns->setMinimumSectionSize(60);
    // The last column takes the remaining width of the view.
    columns->setStretchLastSection(true);
    _hist_scroll->setStyleSheet(
        frame_style(QStringLiteral("QTableView#histScroll"), COLORS.white, 10, 1, COLORS.border) +
        QStringLiteral("QTableView#histScroll { padding: 6px 8px; outline: none; }"
                       "QHeaderView { background: transparent; border: none; }"
                       "QHeaderView::section { background: %1; color: %2; border: none; "
                       "border-bottom: 1px solid %3; padding: 4px 4px; %4 }"
                       "QTableView#histScroll::item { padding: 0px 4px; }")
            .arg(css(COLORS.white), css(COLORS.navy), css(COLORS.border), font_rules({11, true})) +
        scroll_bar_style(COLORS.beige_dark, "transparent"));
    // Ctrl+C copies the selected cells, a row per line, cells apart by tabs.
    auto* copy = new QAction(_hist_scroll);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, [this] {
        // The map is ordered by (row, column), so cells come out in reading order whatever order
        // they were selected in.
        std::map<std::pair<int, int>, QString> cells;
        for (const QModelIndex& index : _hist_scroll->selectionModel()->selectedIndexes()) {
            cells[{index.row(), index.column()}] = index.data().toString();
        }
        QString text;
        int row = -1;
        for (const auto& [place, cell] : cells) {
            // No separator before the first cell, a tab within a row, and a newline at each new
            // row. Cells (0,0) "a", (0,1) "b" and (2,0) "c" give "a\tb\nc", with no blank line for
            // row 1.
            if (row >= 0) text += place.first == row ? QStringLiteral("\t") : QStringLiteral("\n");
            row = place.first;
            text += cell;
        }
        // An empty selection leaves the clipboard unchanged.
        if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
    });
    _hist_scroll->addAction(copy);
    // Rows scrolled into view get their folder scan once scrolling pauses.
    history_scroll_scan_.setSingleShot(true);
    history_scroll_scan_.setInterval(150);
    connect(&history_scroll_scan_, &QTimer::timeout, this, &KestrovanApp::_scan_visible_history_rows);
    connect(_hist_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { history_scroll_scan_.start(); });
    column->addWidget(_hist_scroll, 1);
}

void KestrovanApp::_render_history_table() {
    // A new generation makes the continuations of earlier scans discard their results, and the
    // cleared set lets every case be scanned again.
    ++render_generation_;
    history_scanned_.clear();
    // The model shares the history's entries: nothing is copied or built per row.
    _hist_model->show(_history.snapshot());
    // The first HISTORY_SCAN_ROWS rows are scanned at once, then whatever rows are on screen.
    _scan_history_rows(0, HISTORY_SCAN_ROWS - 1);
    _scan_visible_history_rows();
}

void KestrovanApp::_scan_visible_history_rows() {
    if (!_hist_scroll || _hist_model->rowCount() == 0) return;
    // rowAt returns -1 when no row is under that point, for example before the layout has placed
    // the view.
    const int first = _hist_scroll->rowAt(0);
    if (first < 0) return;
    int last = _hist_scroll->rowAt(_hist_scroll->viewport()->height() - 1);
    // When the bottom of the viewport lies past the last row, the scan stops at the last row.
    if (last < 0) last = _hist_model->rowCount() - 1;
    _scan_history_rows(first, last + 20);  // and a little beyond, for the next scroll step
}

void KestrovanApp::_scan_history_rows(int first, int last) {
    // Clamped here, so callers may pass a last row beyond the table.
    last = std::min(last, _hist_model->rowCount() - 1);
    std::vector<std::string> cases;
    for (int row = std::max(first, 0); row <= last; ++row) {
        std::string processo = _hist_model->processo_at(row);
        // The set scans each processo once per render, even when several rows share it or ranges
        // overlap.
        if (history_scanned_.insert(processo).second) cases.push_back(std::move(processo));
    }
    if (cases.empty()) return;
    // Root and generation are read on the GUI thread; the folder scans run on the helper thread.
    const fs::path root = _window_download_root();
    const std::uint64_t generation = render_generation_;
    jobs_->post([this, cases, root, generation]() -> BackgroundJobs::Continuation {
        auto found = std::make_shared<std::vector<std::pair<std::string, std::vector<fs::path>>>>();
        for (const std::string& case_line : cases) {
            std::vector<fs::path> files = scan_case_documents(root, case_line);
            // Only cases that have documents are reported back to the model.
            if (!files.empty()) found->emplace_back(case_line, std::move(files));
        }
        return [this, found, generation] {
            if (generation != render_generation_) return;  // redrawn meanwhile: a newer scan follows
            if (!found->empty()) _hist_model->add_documents(std::move(*found));
        };
    });
}

void KestrovanApp::_on_history_action(int row, int button) {
    const ordered_json* shown = _hist_model->entry_at(row);
    if (!shown) return;
    const ordered_json entry = *shown;  // the table may be redrawn while a dialog is open
    // Button 0 annotates the row. Button 1 renames the documents the last scan found for it, and
    // does nothing when none were found.
    if (button == 0) {
        _annotate_entry(entry);
    } else if (button == 1) {
        const std::vector<fs::path> files = _hist_model->documents_at(row);
        // Only processo is passed, because renaming ignores the entry.
        if (!files.empty()) _rename_diversos(ordered_json{{"processo", _hist_model->processo_at(row)}}, files);
    }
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
    // processo and text are copied into the closure, so a change queued during a load still holds
    // them.
    _change_history([processo, text](history::History& entries) { entries.set_note(processo, text); });
    // Redraws the table now, or after a load that is running.
    _refresh_history();
}

std::vector<fs::path> KestrovanApp::_scan_documentos_diversos(const std::string& case_line) {
    // The same scan as the table's, but run on the calling thread.
    return scan_case_documents(_window_download_root(), case_line);
}

void KestrovanApp::_rename_diversos(const ordered_json& entry, const std::vector<fs::path>& files) {
    (void)entry;  // renaming never changes the history
    for (const fs::path& file : files) {
        const QString old_name = path_text(file.filename());
        const auto typed = prompts_->text(
            this, QStringLiteral("Renomear Documento Diverso"),
            QStringLiteral("Renomear:\n") + old_name + QStringLiteral("\n\nNovo nome (sem extensao):"));
        // A cancelled prompt, or a name that sanitises to empty, skips this file and moves on to
        // the next.
        if (!typed) continue;
        const std::string stem = history::sanitize_document_name(utf8(*typed));
        if (stem.empty()) continue;
        // The old extension is kept, and the new name stays in the file's own folder.
        const std::string new_name = stem + path_utf8(file.extension());
        std::string error;
        // rename_no_replace does not overwrite an existing name; that case is logged as a failure.
        if (rename_no_replace(file, file.parent_path() / to_path(qs(new_name)), error)) {
            _log(level::SUCCESS, "Renomeado: " + utf8(old_name) + " -> " + new_name);
        } else {
            _log(level::ERROR, "Falha ao renomear " + utf8(old_name) + ": " + error);
        }
    }
    // Redrawing starts new scans, so the table shows the new names. A renamed file whose stem no
    // longer holds one of the words drops out of the list.
    _render_history_table();
}

void KestrovanApp::_open_download_folder() {
    const fs::path root = _window_download_root();
    std::error_code ec;
    // Unlike the history path, the folder is not created here; a missing one is only reported.
    if (!fs::is_directory(root, ec)) {
        _log(level::WARNING, "Pasta nao encontrada: " + path_utf8(root));
        return;
    }
    if (!options_.open_folder(path_text(root))) {
        _log(level::WARNING, "Nao foi possivel abrir o gerenciador de arquivos para: " + path_utf8(root));
    }
}

void KestrovanApp::_retry_failed_from_history() {
    // Replacing the case list while downloads run is refused.
    if (automation_running) {
        _log(level::WARNING, "Aguarde o fim dos downloads para repetir os processos com erro.");
        return;
    }
    _ensure_history_root();
    if (history_loading_) {
        retry_after_load_ = true;  // done once the history of this folder is read
        return;
    }
    // Uses the history of the current download root only.
    const std::vector<std::string> failed = history::failed_cases(_history.entries());
    if (failed.empty()) {
        _log(level::INFO, "Nenhum processo com erro no histórico desta pasta de download.");
        return;
    }
    // Cases typed but never run would be lost with the list: ask first.
    std::set<std::string> known;
    for (const auto& entry : _history.entries()) {
        // The same normalisation as failed_cases, so differently written forms of one case count
        // as known.
        known.insert(_normalize_case_key(history::member_text(*entry, "processo")));
    }
    int unknown = 0;
    for (const auto& line : expand_case_lines(utf8(txt_processes->toPlainText()))) {
        if (!known.count(_normalize_case_key(line))) ++unknown;
    }
    // The confirmation is asked only when the box holds cases that the history does not know.
    if (unknown > 0 &&
        !prompts_->confirm(this, QStringLiteral("Repetir com erro"),
                           QStringLiteral("A lista atual tem %1 processo(s) que ainda não estão no histórico. "
                                          "Substituir a lista pelos %2 processo(s) com erro?")
                               .arg(unknown)
                               .arg(failed.size()))) {
        return;
    }
    std::string text;
    // One processo per line, in its original text and in list order.
    for (const auto& line : failed) text += line + "\n";
    txt_processes->setPlainText(qs(text));
    _update_case_count();
    // Shows the first tab with the new list.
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
    // The CSV text is built completely and then written atomically to the chosen path.
    if (write_file_atomic(target, history::csv_text(_history.entries()), &error)) {
        _log(level::SUCCESS, "Historico exportado: " + path_utf8(target));
    } else {
        _log(level::ERROR, "Falha ao exportar: " + error);
    }
}

}  // namespace kestrovan::app
