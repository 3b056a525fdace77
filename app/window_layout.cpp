// Building the window's controls: header, options panel, the two tabs and the
// footer, each with its texts, sizes, corner radii and colours.
#include <algorithm>

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/app_constants.h"
#include "app/kestrovan_app.h"
#include "app/qt_convert.h"
#include "app/styles.h"
#include "backend/automation/config_manager.h"

namespace kestrovan::app {

namespace {

// Creates the widget without a parent unless one is given; adding it to a layout later reparents
// it to that layout's widget, which then owns and deletes it. make_button, make_check and
// make_radio follow the same rule.
QLabel* make_label(const QString& text, std::string_view colour, const TextLook& look, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(label_style(colour, look));
    return label;
}

QPushButton* make_button(const QString& text, const ButtonLook& look, QWidget* parent = nullptr) {
    auto* button = new QPushButton(text, parent);
    button->setStyleSheet(button_style(look));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Binding here makes the box start at the variable's current value and keeps both in step
// afterwards, so the variable must already exist, as _make_vars ensures.
QCheckBox* make_check(const QString& text, const CheckLook& look, BoolVar* var) {
    auto* box = new QCheckBox(text);
    box->setStyleSheet(check_box_style(look));
    box->setCursor(Qt::PointingHandCursor);
    var->bind(box);
    return box;
}

// Every radio bound to the same TextVar joins one exclusive group; value is what the variable
// holds while this radio is checked.
QRadioButton* make_radio(const QString& text, const RadioLook& look, TextVar* var, const QString& value) {
    auto* radio = new QRadioButton(text);
    radio->setStyleSheet(radio_style(look));
    radio->setCursor(Qt::PointingHandCursor);
    var->bind(radio, value);
    return radio;
}

// A frame with its own name so its style reaches no child.
QFrame* make_frame(const QString& name, std::string_view fill, int radius, int border_width = 0,
                   std::string_view border_colour = {}) {
    auto* frame = new QFrame;
    frame->setObjectName(name);
    frame->setStyleSheet(frame_style(QStringLiteral("QFrame#") + name, fill, radius, border_width, border_colour));
    return frame;
}

// The small secondary buttons: navy_accent, hover navy_light, white text.
ButtonLook secondary_look(int points, int radius = 6) {
    return {COLORS.navy_accent, COLORS.navy_light, COLORS.white, {points}, radius};
}

// The light buttons: beige_dark, hover beige_mid, dark text.
ButtonLook light_look(int points, int radius = 6) {
    return {COLORS.beige_dark, COLORS.beige_mid, COLORS.text_on_beige, {points}, radius};
}

}  // namespace

// Must run before any widget is built, since the make_* helpers and the bind calls dereference
// these pointers; _build_ui calls it first. Each variable has this window as parent and so lives
// as long as the window does.
void KestrovanApp::_make_vars() {
    // Returns the stored setting for a section and key, or nothing when it is absent, in which
    // case the value_or fallback applies: "Downloads" for the folder, "esaj" for the system and an
    // empty text for the profile.
    const auto stored = [this](const char* section, const char* key) { return config_manager->get(section, key); };
    var_download_dir = new TextVar(qs(stored("Paths", "downloads_dir").value_or("Downloads")), this);
    var_single_folder = new BoolVar(false, this);
    var_skip_existing = new BoolVar(true, this);
    var_system = new TextVar(qs(stored("System", "target").value_or("esaj")), this);
    var_autos_1g = new BoolVar(true, this);
    var_autos_2g = new BoolVar(false, this);
    var_midias = new BoolVar(false, this);
    var_format = new TextVar(QStringLiteral("pdf"), this);
    var_export_txt = new BoolVar(false, this);
    var_export_json = new BoolVar(false, this);
    var_comprimir = new BoolVar(false, this);
    var_cortar_assinatura = new BoolVar(false, this);
    var_anonimizar = new BoolVar(false, this);
    var_chrome_profile = new TextVar(qs(stored("Chrome", "user_data_dir").value_or("")), this);
}

void KestrovanApp::_build_ui() {
    _make_vars();
    // Three stacked rows with no margins; header and footer have fixed heights, and the stretch of
    // 1 on row 1 gives all spare height to the body.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addWidget(_build_header(), 0, 0);
    grid->addWidget(_build_body(), 1, 0);
    grid->addWidget(_build_footer(), 2, 0);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(1, 1);
}

QWidget* KestrovanApp::_build_header() {
    QFrame* header = make_frame(QStringLiteral("header"), COLORS.navy_dark, 0);
    // Fixed at 70 pixels; the stretches above and below the two title labels centre them
    // vertically in that height.
    header->setFixedHeight(70);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 2, 20, 2);
    row->setSpacing(8);

    auto* left = new QVBoxLayout;
    left->setSpacing(0);
    left->addStretch(1);
    left->addWidget(make_label(QStringLiteral("KESTROVAN"), COLORS.accent_gold, {26, true}));
    left->addWidget(make_label(QStringLiteral("ROVOZARUZ  |  Download em Lote  -  e-SAJ / e-proc"), COLORS.beige_mid,
                               {12}));
    left->addStretch(1);
    row->addLayout(left);

    auto* middle = new QHBoxLayout;
    middle->setSpacing(4);
    middle->addStretch(1);
    const ButtonLook flat{"transparent", COLORS.navy_mid, COLORS.beige_dark, {11}, 6};
    // Each entry pairs a button text with the member function that opens its dialog; the click
    // handler ignores the dialog pointer that function returns.
    const struct {
        const char* text;
        QDialog* (KestrovanApp::*open)();
    } info_buttons[] = {
        {"Sobre", &KestrovanApp::_show_about},
        {"Licença", &KestrovanApp::_show_license},
        {"Termos", &KestrovanApp::_show_terms},
    };
    for (const auto& info : info_buttons) {
        QPushButton* button = make_button(QString::fromUtf8(info.text), flat);
        // 60 x 26, wider only when the text needs it.
        button->setStyleSheet(button->styleSheet() + QStringLiteral("QPushButton { padding: 0px 2px; }"));
        button->setMinimumWidth(60);
        button->setFixedHeight(26);
        // The member pointer is copied into a local so the lambda captures a value, not a
        // reference into the array, which no longer exists once this function returns.
        const auto open = info.open;
        connect(button, &QPushButton::clicked, this, [this, open] { (this->*open)(); });
        middle->addWidget(button);
    }
    // Starts from the flat look and changes only the font, to the monospaced family at 13 points.
    ButtonLook expand_look = flat;
    expand_look.font = {13, true, false, Family::MONO};
    btn_expand = make_button(QStringLiteral("[ ]"), expand_look);
    btn_expand->setFixedSize(36, 26);
    connect(btn_expand, &QPushButton::clicked, this, &KestrovanApp::_toggle_expand);
    middle->addWidget(btn_expand);
    // Stretch 1 lets the middle block absorb spare width, pushing the title left and the status
    // right; its own leading stretch keeps the buttons beside the status.
    row->addLayout(middle, 1);
    row->addSpacing(16);

    auto* right = new QVBoxLayout;
    right->setSpacing(0);
    right->addStretch(1);
    auto* status_row = new QHBoxLayout;
    status_row->setSpacing(6);
    lbl_status_dot = make_label(QStringLiteral("●"), COLORS.accent_red, {16});
    lbl_status_text = make_label(QStringLiteral("Navegador Offline"), COLORS.beige_mid, {13});
    status_row->addWidget(lbl_status_dot);
    status_row->addWidget(lbl_status_text);
    _set_status(QStringLiteral("Navegador Offline"), COLORS.accent_red);
    right->addLayout(status_row);
    QLabel* version = make_label(QStringLiteral("v") + qs(APP_VERSION), COLORS.navy_accent, {10});
    version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    right->addWidget(version);
    right->addStretch(1);
    row->addLayout(right);
    return header;
}

QWidget* KestrovanApp::_build_body() {
    _body = new QWidget;
    _body_layout = new QGridLayout(_body);
    _body_layout->setContentsMargins(10, 10, 10, 10);
    _body_layout->setHorizontalSpacing(0);
    _build_left_panel(_body);
    _build_right_panel(_body);
    // Column 0 holds the left panel and never grows (stretch 0), while column 1, the tabs, takes
    // all spare width; the minimum keeps column 0 from shrinking below LEFT_COLUMN_MIN_WIDTH.
    _body_layout->setColumnMinimumWidth(0, LEFT_COLUMN_MIN_WIDTH);
    _body_layout->setColumnStretch(0, 0);
    _body_layout->setColumnStretch(1, 1);
    _body_layout->setRowStretch(0, 1);
    return _body;
}

// Fills two rows of column 0, a one-pixel rule and then the title, and returns the next free row;
// called with row 4 it uses rows 4 and 5 and returns 6, which callers store back into their
// counter.
int KestrovanApp::_section_label(QGridLayout* parent, int row, const QString& text) {
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background-color: %1; border: none;").arg(css(COLORS.border)));
    parent->addWidget(line, row, 0);
    QLabel* title = make_label(text, COLORS.navy, {11, true});
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    parent->addWidget(title, row + 1, 0);
    return row + 2;
}

void KestrovanApp::_build_left_panel(QWidget* parent) {
    // The scroll area itself is the panel: its stylesheet draws the beige rounded border, while
    // the viewport and the content widget paint no background, so that frame shows behind the
    // options.
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("leftPanel"));
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(frame_style(QStringLiteral("QScrollArea#leftPanel"), COLORS.beige, 12, 1, COLORS.border) +
                          scroll_bar_style(COLORS.navy_accent, "transparent"));
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("leftContent"));
    content->setStyleSheet(QStringLiteral("QWidget#leftContent { background: transparent; }"));
    content->setAutoFillBackground(false);
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(14, 4, 14, 14);
    grid->setVerticalSpacing(7);
    // Next free grid row; each widget added uses row++ and each section heading advances it by
    // two.
    int row = 0;

    // NAVEGADOR
    row = _section_label(grid, row, QStringLiteral("NAVEGADOR"));
    btn_browser = make_button(QStringLiteral("Iniciar Navegador"),
                              {COLORS.navy, COLORS.navy_mid, COLORS.white, {14, true}, 8});
    btn_browser->setFixedHeight(42);
    connect(btn_browser, &QPushButton::clicked, this, &KestrovanApp::_start_browser);
    grid->addWidget(btn_browser, row++, 0);
    btn_check_login = make_button(QStringLiteral("Verificar Login"), secondary_look(12));
    btn_check_login->setFixedHeight(32);
    connect(btn_check_login, &QPushButton::clicked, this, &KestrovanApp::_check_login);
    grid->addWidget(btn_check_login, row++, 0);

    // PASTA DE DOWNLOAD
    row = _section_label(grid, row, QStringLiteral("PASTA DE DOWNLOAD"));
    auto* folder_row = new QHBoxLayout;
    folder_row->setSpacing(6);
    entry_download_dir = new QLineEdit;
    entry_download_dir->setStyleSheet(entry_style({{12}}));
    entry_download_dir->setFixedHeight(34);
    // The entry shows the stored folder at once and writes each user edit back to
    // var_download_dir.
    var_download_dir->bind(entry_download_dir);
    folder_row->addWidget(entry_download_dir, 1);
    QPushButton* browse_download = make_button(QStringLiteral("..."), secondary_look(12));
    browse_download->setFixedSize(40, 34);
    connect(browse_download, &QPushButton::clicked, this, &KestrovanApp::_browse_download_dir);
    folder_row->addWidget(browse_download);
    grid->addLayout(folder_row, row++, 0);
    const CheckLook small_check{{11}, COLORS.navy_accent, COLORS.navy_light};
    grid->addWidget(make_check(QStringLiteral("Tudo em pasta unica (sem subpasta por processo)"), small_check,
                               var_single_folder),
                    row++, 0);
    lbl_folder_info = make_label(QString(), COLORS.navy_accent, {10, false, true});
    grid->addWidget(lbl_folder_info, row++, 0);
    // The label starts empty; it is filled here once and again each time var_single_folder is
    // written, so its text follows the check box.
    _update_folder_info();
    connect(var_single_folder, &BoolVar::written, this, &KestrovanApp::_update_folder_info);
    grid->addWidget(make_check(QStringLiteral("Pular processos ja baixados"), small_check, var_skip_existing), row++,
                    0);

    // SISTEMA
    row = _section_label(grid, row, QStringLiteral("SISTEMA"));
    auto* systems = new QGridLayout;
    systems->setColumnStretch(0, 1);
    systems->setColumnStretch(1, 1);
    // Both radios write to var_system; a stored value that is neither "esaj" nor "eproc" leaves
    // both unchecked until the user picks one.
    const RadioLook system_look{{12}, COLORS.navy};
    systems->addWidget(make_radio(QStringLiteral("e-SAJ (Estavel)"), system_look, var_system, QStringLiteral("esaj")),
                       0, 0);
    systems->addWidget(
        make_radio(QStringLiteral("e-proc 1G (Beta)"), system_look, var_system, QStringLiteral("eproc")), 0, 1);
    grid->addLayout(systems, row++, 0);

    // MÓDULOS DE DOWNLOAD
    row = _section_label(grid, row, QStringLiteral("MÓDULOS DE DOWNLOAD"));
    const CheckLook module_check{{13}, COLORS.navy, COLORS.navy_mid};
    grid->addWidget(make_check(QStringLiteral("Autos 1º Grau"), module_check, var_autos_1g), row++, 0);
    grid->addWidget(make_check(QStringLiteral("Autos 2º Grau"), module_check, var_autos_2g), row++, 0);
    grid->addWidget(make_check(QStringLiteral("Mídias (Áudio/Vídeo)"), module_check, var_midias), row++, 0);

    // FORMATO
    row = _section_label(grid, row, QStringLiteral("FORMATO"));
    auto* formats_row = new QGridLayout;
    formats_row->setColumnStretch(0, 1);
    formats_row->setColumnStretch(1, 1);
    const RadioLook format_look{{13}, COLORS.navy};
    formats_row->addWidget(make_radio(QStringLiteral("PDF Único"), format_look, var_format, QStringLiteral("pdf")), 0,
                           0);
    formats_row->addWidget(
        make_radio(QStringLiteral("ZIP (Peças separadas)"), format_look, var_format, QStringLiteral("zip")), 0, 1);
    grid->addLayout(formats_row, row++, 0);

    // PÓS-PROCESSAMENTO
    row = _section_label(grid, row, QStringLiteral("PÓS-PROCESSAMENTO"));
    // In download-only mode the five post-processing boxes are not built, so var_export_txt and
    // the other four keep the false given in _make_vars, with no box bound to them here.
    if (download_only_mode_) {
        QLabel* notice = make_label(QStringLiteral("Modo somente download ativo.\n"
                                                   "OCR, extrações, anonimização,\n"
                                                   "compressão e corte lateral estão desativados."),
                                    COLORS.text_on_beige, {12});
        notice->setObjectName(QStringLiteral("downloadOnlyNotice"));
        notice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(notice, row++, 0);
        // How to turn it on: the mode is read once at start from the
        // environment, so the user needs to know where it comes from.
        QLabel* hint = make_label(QStringLiteral("Para ativar, abra o programa com a variável\n"
                                                 "KESTROVAN_DOWNLOAD_ONLY_MODE=0."),
                                  COLORS.text_on_beige, {11});
        hint->setObjectName(QStringLiteral("downloadOnlyHint"));
        hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(hint, row++, 0);
    } else {
        const CheckLook post_check{{13}, COLORS.navy_accent, COLORS.navy_light};
        grid->addWidget(make_check(QStringLiteral("Extrair texto (.txt)"), post_check, var_export_txt), row++, 0);
        grid->addWidget(make_check(QStringLiteral("Gerar estrutura (.json)"), post_check, var_export_json), row++, 0);
        grid->addWidget(make_check(QStringLiteral("Comprimir PDFs"), post_check, var_comprimir), row++, 0);
        grid->addWidget(make_check(QStringLiteral("Cortar assinaturas"), post_check, var_cortar_assinatura), row++, 0);
        grid->addWidget(make_check(QStringLiteral("Anonimizar dados"), post_check, var_anonimizar), row++, 0);
    }

    // PERFIL DO CHROME / CERTIFICADO
    row = _section_label(grid, row, QStringLiteral("PERFIL DO CHROME / CERTIFICADO"));
    auto* profile_row = new QHBoxLayout;
    profile_row->setSpacing(6);
    entry_chrome = new QLineEdit;
    entry_chrome->setStyleSheet(entry_style({{11}}));
    entry_chrome->setFixedHeight(32);
    entry_chrome->setPlaceholderText(QStringLiteral("Vazio = perfil padrão / CDP auto"));
    var_chrome_profile->bind(entry_chrome);
    profile_row->addWidget(entry_chrome, 1);
    QPushButton* browse_profile = make_button(QStringLiteral("..."), secondary_look(12));
    browse_profile->setFixedSize(40, 32);
    connect(browse_profile, &QPushButton::clicked, this, &KestrovanApp::_browse_chrome_profile);
    profile_row->addWidget(browse_profile);
    grid->addLayout(profile_row, row++, 0);

    // Stretch on the row after the last section takes the spare height, keeping all sections
    // packed at the top.
    grid->setRowStretch(row, 1);
    scroll->setWidget(content);
    // 350 pixels wide, or wider when the longest option text would not fit
    // in that width at the font sizes used (nothing is cut off or scrolled
    // sideways).
    const int needed = content->minimumSizeHint().width() + scroll->verticalScrollBar()->sizeHint().width() +
                       2 * scroll->frameWidth() + 4;
    // Measured after setWidget and after every row is in place, so the hint covers the widest
    // option; the vertical bar, both frame edges and 4 pixels of slack are added. With a hint of
    // 300, a 10-pixel bar and a 1-pixel frame, needed is 300 + 10 + 2 + 4 = 316 and 350 wins; with
    // a hint of 360 it is 376.
    scroll->setFixedWidth(std::max(350, needed));
    _left_panel = scroll;
    // AlignLeft keeps the fixed-width panel at the column's left edge instead of letting the cell
    // centre it when the column is wider.
    _body_layout->addWidget(scroll, 0, 0, Qt::AlignLeft);
}

void KestrovanApp::_build_right_panel(QWidget* parent) {
    tabview = new QTabWidget(parent);
    tabview->setObjectName(QStringLiteral("tabview"));
    tabview->setDocumentMode(false);
    tabview->tabBar()->setDrawBase(false);
    tabview->tabBar()->setExpanding(false);
    // Every rule is scoped by the tabview object name so no other tab widget picks it up; %1 to %8
    // fill in the pane, bar and tab colours and the tab font.
    tabview->setStyleSheet(
        QStringLiteral(
            "QTabWidget#tabview::pane { background-color: %1; border: 1px solid %2; border-radius: 10px; top: -1px; }"
            "QTabWidget#tabview::tab-bar { alignment: center; }"
            "QTabWidget#tabview > QTabBar { background-color: %3; border-radius: 8px; }"
            "QTabWidget#tabview > QTabBar::tab { background-color: %4; color: %5; padding: 6px 22px; margin: 3px 2px;"
            " border-radius: 6px; %6 }"
            "QTabWidget#tabview > QTabBar::tab:selected { background-color: %7; }"
            "QTabWidget#tabview > QTabBar::tab:selected:hover { background-color: #C09835; }"
            "QTabWidget#tabview > QTabBar::tab:!selected:hover { background-color: %8; }")
            .arg(css(COLORS.beige_light), css(COLORS.border), css(COLORS.navy), css(COLORS.navy_mid),
                 css(COLORS.white), font_rules({12, true}), css(COLORS.accent_gold), css(COLORS.navy_light)));
    // Without this attribute the tab bar does not paint the background colour its stylesheet rule
    // sets, so the navy strip behind the tabs would not show.
    tabview->tabBar()->setAttribute(Qt::WA_StyledBackground, true);
    tabview->tabBar()->setCursor(Qt::PointingHandCursor);
    auto* processos = new QWidget;
    auto* historico = new QWidget;
    // Tabs are added first and filled afterwards; index 0 keeps Processos open at start.
    tabview->addTab(processos, QStringLiteral("Processos"));
    tabview->addTab(historico, QStringLiteral("Historico"));
    _build_tab_processos(processos);
    _build_tab_historico(historico);
    tabview->setCurrentIndex(0);
    _body_layout->addWidget(tabview, 0, 1);
}

void KestrovanApp::_build_tab_processos(QWidget* tab) {
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(12, 10, 12, 12);
    column->setSpacing(6);

    column->addWidget(make_label(QStringLiteral("PROCESSOS  (um por linha)"), COLORS.navy, {12, true}));

    QFrame* case_frame = make_frame(QStringLiteral("caseFrame"), COLORS.white, 10, 1, COLORS.border);
    auto* case_layout = new QVBoxLayout(case_frame);
    case_layout->setContentsMargins(6, 6, 6, 6);
    txt_processes = new QPlainTextEdit;
    txt_processes->setObjectName(QStringLiteral("txtProcesses"));
    // No wrapping, since each line holds one process and a wrapped line would look like two.
    txt_processes->setLineWrapMode(QPlainTextEdit::NoWrap);
    txt_processes->setFrameShape(QFrame::NoFrame);
    txt_processes->setFixedHeight(140);
    txt_processes->setStyleSheet(QStringLiteral("QPlainTextEdit#txtProcesses { background-color: %1; color: %2;"
                                                " border: none; %3 }")
                                     .arg(css(COLORS.white), css(COLORS.text_on_beige),
                                          font_rules({13, false, false, Family::MONO})) +
                                 scroll_bar_style(COLORS.beige_dark, "transparent"));
    // This window's eventFilter now sees the process box's events before the box handles them.
    txt_processes->installEventFilter(this);
    case_layout->addWidget(txt_processes);
    column->addWidget(case_frame);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    QPushButton* load = make_button(QStringLiteral("Carregar Arquivo"), secondary_look(12));
    load->setFixedHeight(32);
    connect(load, &QPushButton::clicked, this, &KestrovanApp::_load_processes_from_file);
    actions->addWidget(load);
    QPushButton* clear = make_button(QStringLiteral("Limpar"), light_look(12));
    clear->setFixedHeight(32);
    // Recounts right after clearing so lbl_count matches the empty list.
    connect(clear, &QPushButton::clicked, this, [this] {
        txt_processes->clear();
        _update_case_count();
    });
    actions->addWidget(clear);
    QPushButton* dedup = make_button(QStringLiteral("Remover Duplicatas"), light_look(11));
    dedup->setFixedHeight(32);
    connect(dedup, &QPushButton::clicked, this, &KestrovanApp::_remove_duplicates);
    actions->addWidget(dedup);
    lbl_count = make_label(QStringLiteral("0 processo(s)"), COLORS.navy_light, {12});
    // "12 processo(s), 1 com dígito verificador inválido" is wider than the
    // room beside the buttons in a narrow window: it wraps instead of being cut.
    lbl_count->setWordWrap(true);
    // Expanding lets the label take whatever width the buttons leave, and the stretch of 1 below
    // holds it there.
    lbl_count->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    actions->addSpacing(6);
    actions->addWidget(lbl_count, 1);
    column->addLayout(actions);

    column->addSpacing(4);
    column->addWidget(make_label(QStringLiteral("LOG DE EXECUCAO"), COLORS.navy, {12, true}));

    QFrame* log_frame = make_frame(QStringLiteral("logFrame"), COLORS.log_bg, 10, 1, COLORS.navy_accent);
    auto* log_layout = new QVBoxLayout(log_frame);
    log_layout->setContentsMargins(6, 6, 6, 6);
    txt_log = new QPlainTextEdit;
    txt_log->setObjectName(QStringLiteral("txtLog"));
    // Read-only but selectable by mouse and keyboard, so log lines can be copied though not
    // edited; long lines wrap at the widget width.
    txt_log->setReadOnly(true);
    txt_log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    txt_log->setWordWrapMode(QTextOption::WordWrap);
    txt_log->setFrameShape(QFrame::NoFrame);
    txt_log->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    txt_log->setStyleSheet(QStringLiteral("QPlainTextEdit#txtLog { background-color: %1; color: %2; border: none; %3 }")
                               .arg(css(COLORS.log_bg), css(COLORS.beige),
                                    font_rules({12, false, false, Family::MONO})) +
                           scroll_bar_style(COLORS.navy_accent, "transparent"));
    log_layout->addWidget(txt_log);
    // Stretch 1 gives the log all spare height in the tab, while the process box above stays at
    // its fixed 140 pixels.
    column->addWidget(log_frame, 1);
}

QWidget* KestrovanApp::_build_footer() {
    QFrame* footer = make_frame(QStringLiteral("footer"), COLORS.navy, 0);
    // Fixed at 120 pixels so the progress row, the bar and the button row keep their height when
    // the window grows.
    footer->setFixedHeight(120);
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(20, 8, 20, 10);
    column->setSpacing(5);

    auto* progress_row = new QHBoxLayout;
    lbl_progress = make_label(QStringLiteral("Aguardando..."), COLORS.beige_mid, {12});
    lbl_progress_count = make_label(QStringLiteral("0 / 0"), COLORS.accent_gold, {12, true});
    progress_row->addWidget(lbl_progress);
    progress_row->addStretch(1);
    progress_row->addWidget(lbl_progress_count);
    column->addLayout(progress_row);

    progress_bar = new QProgressBar;
    progress_bar->setObjectName(QStringLiteral("progressBar"));
    // The bar counts in PROGRESS_STEPS units and hides its own text, because lbl_progress_count
    // shows the count beside it.
    progress_bar->setRange(0, PROGRESS_STEPS);
    progress_bar->setValue(0);
    progress_bar->setTextVisible(false);
    progress_bar->setFixedHeight(14);
    progress_bar->setStyleSheet(
        QStringLiteral("QProgressBar#progressBar { background-color: %1; border: none; border-radius: 7px; }"
                       "QProgressBar#progressBar::chunk { background-color: %2; border-radius: 7px; }")
            .arg(css(COLORS.navy_dark), css(COLORS.accent_gold)));
    column->addWidget(progress_bar);
    column->addSpacing(4);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    btn_start = make_button(QStringLiteral("  INICIAR DOWNLOADS  "),
                            {COLORS.accent_gold, "#C09835", COLORS.navy_dark, {15, true}, 10, 2, COLORS.beige_mid});
    btn_start->setFixedHeight(44);
    connect(btn_start, &QPushButton::clicked, this, &KestrovanApp::_start_automation);
    buttons->addWidget(btn_start);
    // Made by hand rather than with make_button because its text and stylesheet come from
    // _set_pause_look, which reads btn_pause and so runs only after the pointer is assigned.
    btn_pause = new QPushButton;
    btn_pause->setCursor(Qt::PointingHandCursor);
    btn_pause->setFixedHeight(44);
    _set_pause_look(false);
    // Pause and stop start disabled; of the three footer buttons only start can be pressed when
    // the window opens.
    btn_pause->setEnabled(false);
    connect(btn_pause, &QPushButton::clicked, this, &KestrovanApp::_toggle_pause);
    buttons->addWidget(btn_pause);
    btn_stop = make_button(QStringLiteral("  PARAR  "),
                           {COLORS.beige_mid, COLORS.beige_dark, COLORS.navy_dark, {14, true}, 10, 1, COLORS.beige_dark});
    btn_stop->setFixedHeight(44);
    btn_stop->setEnabled(false);
    connect(btn_stop, &QPushButton::clicked, this, &KestrovanApp::_stop_automation);
    buttons->addWidget(btn_stop);
    buttons->addStretch(1);

    auto* credits = new QVBoxLayout;
    credits->setSpacing(0);
    QLabel* first = make_label(QStringLiteral("Kestrovan Rovozaruz  ·  download em lote de autos e mídias"),
                               COLORS.beige_dark, {10});
    QLabel* second = make_label(QStringLiteral("Equipe Kestrovan  ·  software livre (AGPL-3.0-or-later)"),
                                COLORS.navy_accent, {9});
    first->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    second->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    credits->addStretch(1);
    credits->addWidget(first);
    credits->addWidget(second);
    credits->addStretch(1);
    buttons->addLayout(credits);
    column->addLayout(buttons);
    return footer;
}

// true shows the RETOMAR text in the blue look and false the PAUSAR text in the beige look; each
// call replaces the whole stylesheet, so the two looks never mix.
void KestrovanApp::_set_pause_look(bool resume) {
    if (resume) {
        btn_pause->setText(QStringLiteral("  RETOMAR  "));
        btn_pause->setStyleSheet(
            button_style({COLORS.accent_blue, "#4A89C0", COLORS.white, {14, true}, 10, 1, COLORS.beige_mid}));
    } else {
        btn_pause->setText(QStringLiteral("  PAUSAR  "));
        btn_pause->setStyleSheet(
            button_style({COLORS.beige_dark, COLORS.beige_warm, COLORS.navy_dark, {14, true}, 10, 1, COLORS.beige_mid}));
    }
}

}  // namespace kestrovan::app
