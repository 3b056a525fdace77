/*
 * Builds the window's Qt look. It picks font families from those installed, puts the Fusion style
 * under a palette taken from COLORS, and renders each Look struct into a style-sheet string. The
 * font families are computed once and cached. Every control's sheet embeds font_rules, which
 * chooses the family the same way as make_font, so sheets and QFonts agree. Colours travel as
 * "#RRGGBB" text through css.
 */
#include "app/styles.h"

#include <QApplication>
#include <QColor>
#include <QFontDatabase>
#include <QPalette>
#include <QStyle>

namespace kestrovan::app {

namespace {

// Returns the first installed candidate, matched without regard to case. When none is installed it
// returns the last one anyway. The list must not be empty.
QString first_installed(const QStringList& candidates) {
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : candidates) {
        if (installed.contains(family, Qt::CaseInsensitive)) return family;
    }
    return candidates.last();
}

// The colour with its alpha scaled, as an rgba() style-sheet value (disabled text).
QString faded(std::string_view colour, double alpha) {
    // The alpha is truncated to 0..255, so 0.55 gives 140.
    const QColor c(css(colour));
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(static_cast<int>(alpha * 255.0));
}

}  // namespace

QString ui_font_family() {
    // A function-local static is computed on the first call, so fonts installed later are not
    // seen.
    static const QString family = first_installed({QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans")});
    return family;
}

QString mono_font_family() {
    static const QString family = first_installed({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono")});
    return family;
}

void apply_application_look() {
    QApplication::setStyle(QStringLiteral("Fusion"));
    // Starts from Fusion's own palette, so roles not set below keep Fusion's defaults.
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Window, QColor(css(COLORS.beige_light)));
    palette.setColor(QPalette::WindowText, QColor(css(COLORS.text_on_beige)));
    palette.setColor(QPalette::Base, QColor(css(COLORS.white)));
    palette.setColor(QPalette::Text, QColor(css(COLORS.text_on_beige)));
    palette.setColor(QPalette::Button, QColor(css(COLORS.beige)));
    palette.setColor(QPalette::ButtonText, QColor(css(COLORS.text_on_beige)));
    palette.setColor(QPalette::Highlight, QColor(QStringLiteral("#3B8ED0")));
    palette.setColor(QPalette::HighlightedText, QColor(css(COLORS.white)));
    QApplication::setPalette(palette);
    QFont font(ui_font_family());
    // The application default is 11 pt, while TextLook defaults to 12.
    font.setPointSize(11);
    QApplication::setFont(font);
}

QFont make_font(const TextLook& look) {
    QFont font(look.family == Family::MONO ? mono_font_family() : ui_font_family());
    font.setPointSize(look.points);
    font.setBold(look.bold);
    font.setItalic(look.italic);
    return font;
}

QString font_rules(const TextLook& look) {
    const QString family = look.family == Family::MONO ? mono_font_family() : ui_font_family();
    // For example, {12, true} with the UI family gives "font-family: \"Segoe UI\"; font-size:
    // 12pt; font-weight: bold; font-style: normal;" when Segoe UI is installed.
    return QStringLiteral("font-family: \"%1\"; font-size: %2pt; font-weight: %3; font-style: %4;")
        .arg(family)
        .arg(look.points)
        .arg(look.bold ? QStringLiteral("bold") : QStringLiteral("normal"))
        .arg(look.italic ? QStringLiteral("italic") : QStringLiteral("normal"));
}

QString button_style(const ButtonLook& look) {
    // A width of 0 or less gives "none", and border_color is then not used.
    const QString border = look.border_width > 0
                               ? QStringLiteral("%1px solid %2").arg(look.border_width).arg(css(look.border_color))
                               : QStringLiteral("none");
    // Each QString::arg fills the lowest-numbered markers left, so the calls must follow the
    // numbering: %1–%3, then %4, then %5–%7. A marker used twice, such as %6 for hover and
    // pressed, is filled at both places. Disabled text is the text colour at 55% alpha.
    return QStringLiteral(
               "QPushButton { background-color: %1; color: %2; border: %3; border-radius: %4px; padding: 0px 6px; %5 }"
               "QPushButton:hover { background-color: %6; }"
               "QPushButton:pressed { background-color: %6; }"
               "QPushButton:disabled { color: %7; }")
        .arg(css(look.fill), css(look.text), border)
        .arg(look.radius)
        .arg(font_rules(look.font), css(look.hover), faded(look.text, 0.55));
}

// Same ordered filling: colours to %1–%3, radius to %4, font to %5.
QString entry_style(const EntryLook& look) {
    return QStringLiteral(
               "QLineEdit { background-color: %1; color: %2; border: 1px solid %3; border-radius: %4px;"
               " padding: 0px 8px; %5 }")
        .arg(css(look.background), css(look.text), css(look.border))
        .arg(look.radius)
        .arg(font_rules(look.font));
}

// %4 (hover) and %5 (fill) each appear twice. The check mark image comes from the Qt resource
// path.
QString check_box_style(const CheckLook& look) {
    return QStringLiteral(
               "QCheckBox { color: %1; spacing: 8px; background: transparent; %2 }"
               "QCheckBox::indicator { width: 18px; height: 18px; border: 2px solid %3; border-radius: 5px;"
               " background-color: transparent; }"
               "QCheckBox::indicator:hover { border-color: %4; }"
               "QCheckBox::indicator:checked { background-color: %5; border-color: %5;"
               " image: url(:/kestrovan/check_mark.png); }"
               "QCheckBox::indicator:checked:hover { background-color: %4; border-color: %4; }")
        .arg(css(look.text), font_rules(look.font), css(look.border), css(look.hover), css(look.fill));
}

// Unchecked, the indicator is 18 px plus 2 px borders, 22 px in all. Checked, it is 10 px plus 6
// px borders, also 22 px. The thick fill-coloured border forms the ring without changing its size.
QString radio_style(const RadioLook& look) {
    return QStringLiteral(
               "QRadioButton { color: %1; spacing: 8px; background: transparent; %2 }"
               "QRadioButton::indicator { width: 18px; height: 18px; border: 2px solid %3; border-radius: 11px;"
               " background-color: transparent; }"
               "QRadioButton::indicator:checked { border: 6px solid %4; width: 10px; height: 10px;"
               " border-radius: 11px; }")
        .arg(css(look.text), font_rules(look.font), css(look.border), css(look.fill));
}

// Transparent background so the label shows its parent's fill.
QString label_style(std::string_view colour, const TextLook& look) {
    return QStringLiteral("QLabel { color: %1; background: transparent; %2 }").arg(css(colour), font_rules(look));
}

QString frame_style(const QString& selector, std::string_view fill, int radius, int border_width,
                    std::string_view border_colour) {
    const QString border = border_width > 0
                               ? QStringLiteral("%1px solid %2").arg(border_width).arg(css(border_colour))
                               : QStringLiteral("none");
    // The selector scopes the rule to the named frame, so children do not inherit the fill or
    // border.
    return QStringLiteral("%1 { background-color: %2; border: %3; border-radius: %4px; }")
        .arg(selector, css(fill), border)
        .arg(radius);
}

QString scroll_bar_style(std::string_view handle, std::string_view track) {
    // %2 appears before %1 in the text, but arg still fills %1 with handle and %2 with track. The
    // zero-size add-line and sub-line rules hide the arrow buttons.
    return QStringLiteral(
               "QScrollBar:vertical { background: %2; width: 10px; margin: 4px 2px 4px 0px; border: none; }"
               "QScrollBar::handle:vertical { background: %1; min-height: 30px; border-radius: 4px; }"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
               "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"
               "QScrollBar:horizontal { background: %2; height: 10px; margin: 0px 4px 2px 4px; border: none; }"
               "QScrollBar::handle:horizontal { background: %1; min-width: 30px; border-radius: 4px; }"
               "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0px; }"
               "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }")
        .arg(css(handle), css(track));
}

}  // namespace kestrovan::app
