// The "Historico" tab: the history file in the window download root, the
// table newest first, notes, renaming a case's miscellaneous documents,
// opening the download root and the CSV export.
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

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

void KestrovanApp::_load_history() {
    const fs::path file = _get_history_path();
    _history = file.empty() ? history::HistoryList{} : history::read_history_file(file);
}

void KestrovanApp::_save_history() {
    std::string error;
    const fs::path file = _get_history_path(&error);
    if (file.empty() || !history::write_history_file(file, _history, &error)) {
        _log(level::WARNING, "Falha ao salvar historico: " + error);
    }
}

void KestrovanApp::_add_history_entry(const std::string& case_line, const std::string& status,
                                      const std::string& format, const std::string& notes) {
    _load_history();
    history::add_entry(_history, case_line, status, format, notes,
                       history::history_date(formats::LocalDateTime::now()));
    _save_history();
}

void KestrovanApp::_refresh_history() {
    _load_history();
    _render_history_table();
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
    for (int r = 0; r < _hist_table->rowCount(); ++r) _hist_table->setRowStretch(r, 0);

    int grid_row = 2;
    for (auto it = _history.rbegin(); it != _history.rend(); ++it, ++grid_row) {
        const ordered_json entry = *it;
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
        const std::vector<fs::path> files = _scan_documentos_diversos(processo);
        if (!files.empty()) {
            QPushButton* rename = small_button(QStringLiteral("Renomear (%1)").arg(files.size()),
                                               {COLORS.accent_orange, "#D58A0C", COLORS.white, {10}, 4}, 100, 22);
            connect(rename, &QPushButton::clicked, this, [this, entry, files] { _rename_diversos(entry, files); });
            action_row->addWidget(rename);
        }
        row.push_back(actions);

        for (int c = 0; c < static_cast<int>(row.size()); ++c) _hist_table->addWidget(row[static_cast<std::size_t>(c)], grid_row, c);
        _hist_row_widgets.push_back(std::move(row));
    }
    _hist_table->setRowStretch(grid_row, 1);
}

void KestrovanApp::_annotate_entry(const ordered_json& entry) {
    const std::string processo = history::member_text(entry, "processo");
    const auto note = prompts_->text(this, QStringLiteral("Adicionar Anotacao"),
                                     QStringLiteral("Anotacao para ") + qs(processo) + QStringLiteral(":"));
    if (!note) return;
    _load_history();
    history::set_note(_history, processo, utf8(*note));
    _save_history();
    _render_history_table();
    _log(level::INFO, "Anotacao salva para " + processo);
}

std::vector<fs::path> KestrovanApp::_scan_documentos_diversos(const std::string& case_line) {
    const std::string name = case_folder_name(case_line);
    // A line with no usable folder name has no case folder (and must never
    // make the scan walk the download root itself).
    if (name.empty() || is_unusable_case_folder_name(name)) return {};
    return history::scan_documentos_diversos(_window_download_root() / name);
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
