// The modal text dialog and the three information dialogs of the header, and
// the start-up environment check that writes into the log.
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/info_texts.h"
#include "app/kestrovan_app.h"
#include "app/qt_convert.h"
#include "app/styles.h"

namespace kestrovan::app {

QDialog* KestrovanApp::_dialog_window(const QString& title, const QString& content) {
    // Parented to the main window and deleted on close (WA_DeleteOnClose), so the returned pointer
    // is invalid once the dialog closes.
    auto* dialog = new QDialog(this, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    dialog->setObjectName(QStringLiteral("textDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->resize(620, 560);
    // Scoped by object name so the background does not cascade into the text box or button.
    dialog->setStyleSheet(QStringLiteral("QDialog#textDialog { background-color: %1; }").arg(css(COLORS.beige_light)));
    // Takes all input of the application until it is closed.
    dialog->setWindowModality(Qt::ApplicationModal);

    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(0, 0, 0, 14);
    column->setSpacing(12);

    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("dialogBar"));
    bar->setFixedHeight(50);
    // Radius 0 and no border give a square dark bar across the top.
    bar->setStyleSheet(frame_style(QStringLiteral("QFrame#dialogBar"), COLORS.navy_dark, 0));
    auto* bar_row = new QHBoxLayout(bar);
    bar_row->setContentsMargins(20, 0, 20, 0);
    auto* heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("dialogHeading"));
    // {16, true} is a 16 pt bold UI font.
    heading->setStyleSheet(label_style(COLORS.accent_gold, {16, true}));
    heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    bar_row->addWidget(heading);
    column->addWidget(bar);

    auto* text = new QPlainTextEdit;
    text->setObjectName(QStringLiteral("dialogText"));
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setWordWrapMode(QTextOption::WordWrap);
    text->setPlainText(content);
    text->setReadOnly(true);
    // The appended scroll-bar rules are unscoped, so they apply to this text box's own scroll
    // bars. "transparent" passes through css as plain text.
    text->setStyleSheet(QStringLiteral("QPlainTextEdit#dialogText { background-color: %1; color: %2;"
                                       " border: 1px solid %3; border-radius: 8px; padding: 6px; %4 }")
                            .arg(css(COLORS.white), css(COLORS.text_on_beige), css(COLORS.border),
                                 font_rules({12, false, false, Family::MONO})) +
                        scroll_bar_style(COLORS.beige_dark, "transparent"));
    auto* text_row = new QHBoxLayout;
    text_row->setContentsMargins(16, 0, 16, 0);
    text_row->addWidget(text);
    // Stretch 1 gives the text box all the extra height when the dialog grows.
    column->addLayout(text_row, 1);

    auto* close = new QPushButton(QStringLiteral("Fechar"));
    close->setObjectName(QStringLiteral("dialogClose"));
    // Positional ButtonLook: navy fill, navy_mid hover, white text, 13 pt bold, radius 8.
    close->setStyleSheet(button_style({COLORS.navy, COLORS.navy_mid, COLORS.white, {13, true}, 8}));
    close->setFixedHeight(36);
    close->setMinimumWidth(120);
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    column->addWidget(close, 0, Qt::AlignHCenter);

    // show returns at once rather than waiting like exec. Application modality still blocks the
    // other windows, and raise and activateWindow bring the dialog forward.
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

// Each call opens a new dialog, with no reuse of an open one.
QDialog* KestrovanApp::_show_about() { return _dialog_window(qs(ABOUT_TITLE), qs(about_text())); }

QDialog* KestrovanApp::_show_license() { return _dialog_window(qs(LICENSE_TITLE), qs(license_text())); }

QDialog* KestrovanApp::_show_terms() { return _dialog_window(qs(TERMS_TITLE), qs(terms_text())); }

void KestrovanApp::_detect_environment() {
    // A probe given in the options takes precedence; otherwise EnvironmentProbe::machine()
    // supplies it. Each check result is passed to _log with its level.
    const EnvironmentProbe probe = options_.environment ? *options_.environment : EnvironmentProbe::machine();
    run_environment_check(probe, options_.program_folder,
                          [this](std::string_view level, std::string_view message) { _log(level, message); });
}

}  // namespace kestrovan::app
