// The window's look: the palette COLORS, the two font families, and the Qt
// style sheets of each kind of control (buttons, entries, check boxes, radio
// buttons, labels, frames). Every colour of the window comes from COLORS, apart
// from three hover colours written where they are used.
#pragma once

#include <string_view>

#include <QFont>
#include <QString>

namespace kestrovan::app {

struct Palette {
    std::string_view navy_dark = "#0D1B2A";
    std::string_view navy = "#1B2838";
    std::string_view navy_mid = "#2C3E50";
    std::string_view navy_light = "#34495E";
    std::string_view navy_accent = "#415A77";
    std::string_view beige_light = "#FAF6F0";
    std::string_view beige = "#F0E9DE";
    std::string_view beige_mid = "#E0D5C1";
    std::string_view beige_dark = "#C4B5A0";
    std::string_view beige_warm = "#D8CCBA";
    std::string_view text_on_beige = "#1B2838";
    std::string_view accent_blue = "#5B9BD5";
    std::string_view accent_green = "#27AE60";
    std::string_view accent_red = "#E74C3C";
    std::string_view accent_orange = "#F39C12";
    std::string_view accent_gold = "#D4A843";
    std::string_view border = "#C4B5A0";
    std::string_view white = "#FFFFFF";
    std::string_view log_bg = "#0D1B2A";
};

inline constexpr Palette COLORS{};

// "Segoe UI" when installed, else "DejaVu Sans"; "Consolas" when installed,
// else "DejaVu Sans Mono".
QString ui_font_family();
QString mono_font_family();

// The application-wide look: light mode on the Fusion style, a blue accent for
// whatever the window's own colours leave unset (selection, focus), and the
// UI family as the default font of every control whose font names none.
void apply_application_look();

enum class Family { UI, MONO };

// What a style sheet says about a control's text.
struct TextLook {
    int points = 12;
    bool bold = false;
    bool italic = false;
    Family family = Family::UI;
};

QFont make_font(const TextLook& look);
// "font-family: ...; font-size: Npt; font-weight: ...; font-style: ...;"
QString font_rules(const TextLook& look);

struct ButtonLook {
    std::string_view fill;
    std::string_view hover;
    std::string_view text;
    TextLook font;
    int radius = 6;
    int border_width = 0;
    std::string_view border_color = {};
};
QString button_style(const ButtonLook& look);

struct EntryLook {
    TextLook font;
    std::string_view background = COLORS.white;
    std::string_view border = COLORS.border;
    std::string_view text = COLORS.text_on_beige;
    int radius = 6;
};
QString entry_style(const EntryLook& look);

struct CheckLook {
    TextLook font;
    std::string_view fill;   // box when checked
    std::string_view hover;  // box border under the mouse
    std::string_view border = COLORS.border;
    std::string_view text = COLORS.text_on_beige;
};
// The check mark is white (a bundled image).
QString check_box_style(const CheckLook& look);

struct RadioLook {
    TextLook font;
    std::string_view fill;  // ring of the chosen button
    std::string_view border = COLORS.border;
    std::string_view text = COLORS.text_on_beige;
};
QString radio_style(const RadioLook& look);

// A label's colour and font, on a transparent background.
QString label_style(std::string_view colour, const TextLook& look);

// A frame with a fill, an optional border and rounded corners; `selector`
// names the frame (e.g. "QFrame#header") so its children keep their own look.
QString frame_style(const QString& selector, std::string_view fill, int radius, int border_width = 0,
                    std::string_view border_colour = {});

// Thin scroll bars in the window's colours (for scroll areas and text boxes).
QString scroll_bar_style(std::string_view handle, std::string_view track);

inline QString css(std::string_view colour) { return QString::fromLatin1(colour.data(), static_cast<qsizetype>(colour.size())); }

}  // namespace kestrovan::app
