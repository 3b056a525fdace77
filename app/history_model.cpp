/*
 * Backs the history tab. HistoryTableModel shows a shared snapshot of history entries in reverse
 * order, plus a per-case map of found documents that adds a rename button to matching rows.
 * HistoryActionsDelegate paints the NOTAS column itself from the model's ActionsRole texts and
 * turns mouse releases on its buttons into action_clicked. Button layout is a static function of
 * the cell rectangle and the texts, so painting, hover tracking and clicks compute the same
 * rectangles. Hover state lives in the delegate and is kept current by an event filter on the
 * view's viewport.
 */
#include "app/history_model.h"

#include <QAbstractItemView>
#include <array>
#include <QApplication>
#include <QColor>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/qt_convert.h"
#include "app/styles.h"

namespace kestrovan::app {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Indexed by Column, so the order here must match the enum.
constexpr std::array<const char*, HistoryTableModel::COLUMN_COUNT> TITLES = {"Processo", "Status", "Formato", "Data",
                                                                              "Notas / Acao"};
// One look per column, in Column order; only PROCESSO uses the MONO family.
constexpr std::array<TextLook, HistoryTableModel::COLUMN_COUNT> LOOKS = {
    TextLook{11, false, false, Family::MONO}, TextLook{11, true}, TextLook{11}, TextLook{10},
    TextLook{10, false, true}};

// Any status other than OK, ERRO or PULADO, including the "?" shown for a missing one, gets
// navy_light.
std::string_view status_colour(const QString& status) {
    if (status == QLatin1String("OK")) return COLORS.accent_green;
    if (status == QLatin1String("ERRO")) return COLORS.accent_red;
    if (status == QLatin1String("PULADO")) return COLORS.accent_orange;
    return COLORS.navy_light;
}

// Only STATUS depends on the text; data passes an empty status for every other column.
std::string_view column_colour(int column, const QString& status) {
    switch (column) {
        case HistoryTableModel::STATUS: return status_colour(status);
        case HistoryTableModel::DATA:
        case HistoryTableModel::NOTAS: return COLORS.navy_accent;
        default: return COLORS.text_on_beige;
    }
}

// A static empty vector lets documents_at return a reference even for a case with no documents.
const std::vector<fs::path>& no_documents() {
    static const std::vector<fs::path> none;
    return none;
}

// The buttons of the NOTAS column: "Anotar" first, then "Renomear (n)".
constexpr int BUTTON_HEIGHT = 22;
constexpr int BUTTON_SPACING = 6;
constexpr int BUTTON_PADDING = 4;
constexpr int CELL_PADDING = 4;

struct ButtonColours {
    std::string_view fill, hover;
    int min_width;
};

// Place 0 is the Anotar button and any later place the rename button; min_width keeps a short
// label from shrinking its button.
ButtonColours button_colours(int place) {
    if (place == 0) return {COLORS.navy_accent, COLORS.navy_light, 50};
    return {COLORS.accent_orange, "#D58A0C", 100};
}

// Built once and reused, so painting and hit-testing measure text with the same font.
const QFont& button_font() {
    static const QFont font = make_font({10});
    return font;
}

}  // namespace

// ---------------------------------------------------------------- model

HistoryTableModel::HistoryTableModel(QObject* parent)
    : QAbstractTableModel(parent), entries_(std::make_shared<const history::SharedList>()) {}

// Resetting makes attached views query everything again. A null snapshot becomes an empty list, so
// entries_ is never null. documents_ is cleared, so rename buttons return only when add_documents
// is called again.
void HistoryTableModel::show(history::Snapshot entries) {
    beginResetModel();
    entries_ = entries ? std::move(entries) : std::make_shared<const history::SharedList>();
    documents_.clear();
    endResetModel();
}

const ordered_json* HistoryTableModel::entry_at(int row) const {
    const auto count = static_cast<int>(entries_->size());
    if (row < 0 || row >= count) return nullptr;
    // Rows run newest first: with 5 entries, row 0 reads index 4 and row 4 reads index 0.
    return (*entries_)[static_cast<std::size_t>(count - 1 - row)].get();
}

std::string HistoryTableModel::processo_at(int row) const {
    const ordered_json* entry = entry_at(row);
    return entry ? history::member_text(*entry, "processo") : std::string();
}

void HistoryTableModel::add_documents(std::vector<std::pair<std::string, std::vector<fs::path>>> found) {
    // Keyed by processo, so a later scan of the same case replaces its list, and every row with
    // that processo shows the same count.
    for (auto& [processo, files] : found) documents_[processo] = std::move(files);
    // Only the button texts of the NOTAS column change, so one dataChanged over that column with
    // ActionsRole repaints them; an empty table emits nothing.
    if (rowCount() > 0) Q_EMIT dataChanged(index(0, NOTAS), index(rowCount() - 1, NOTAS), {ActionsRole});
}

const std::vector<fs::path>& HistoryTableModel::documents_at(int row) const {
    // A row whose case has no stored scan gets the shared empty list.
    const auto it = documents_.find(processo_at(row));
    return it == documents_.end() ? no_documents() : it->second;
}

int HistoryTableModel::rowCount(const QModelIndex& parent) const {
    // The table has no children, so any valid parent has zero rows.
    return parent.isValid() ? 0 : static_cast<int>(entries_->size());
}

int HistoryTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMN_COUNT; }

QString HistoryTableModel::cell_text(const ordered_json& entry, int column) {
    switch (column) {
        case PROCESSO: return qs(history::member_text(entry, "processo"));
        case STATUS:
            // Only STATUS tells a missing member apart, showing "?"; the other columns show
            // member_text's result as it is.
            if (!entry.is_object() || !entry.contains("status")) return QStringLiteral("?");
            return qs(history::member_text(entry, "status"));
        case FORMATO: return qs(history::member_text(entry, "formato"));
        case DATA: return qs(history::member_text(entry, "data"));
        case NOTAS: return qs(history::member_text(entry, "notas"));
        default: return {};
    }
}

QVariant HistoryTableModel::data(const QModelIndex& index, int role) const {
    const ordered_json* entry = index.isValid() ? entry_at(index.row()) : nullptr;
    if (!entry) return {};
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole: return cell_text(*entry, column);
        case Qt::ToolTipRole:
            // The tooltip carries the whole note, which paint may cut short with an ellipsis.
            if (column == NOTAS) return cell_text(*entry, column);
            return {};
        case Qt::ForegroundRole:
            // Only STATUS reads its own text to pick a colour; the other columns pass an empty
            // status.
            return QColor(css(column_colour(column, column == STATUS ? cell_text(*entry, STATUS) : QString())));
        case Qt::FontRole: return make_font(LOOKS[static_cast<std::size_t>(column)]);
        case Qt::TextAlignmentRole: return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        case ActionsRole: {
            if (column != NOTAS) return {};
            // Anotar always comes first. Renomear (n) follows only when the scan found files for
            // this case; for example, three files give "Renomear (3)".
            QStringList buttons{QStringLiteral("Anotar")};
            const auto& files = documents_at(index.row());
            if (!files.empty()) buttons << QStringLiteral("Renomear (%1)").arg(files.size());
            return buttons;
        }
        default: return {};
    }
}

QVariant HistoryTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal headers inside the five columns return anything.
    if (orientation != Qt::Horizontal || section < 0 || section >= COLUMN_COUNT) return {};
    switch (role) {
        case Qt::DisplayRole: return QString::fromUtf8(TITLES[static_cast<std::size_t>(section)]);
        case Qt::ForegroundRole: return QColor(css(COLORS.navy));
        case Qt::FontRole: return make_font({11, true});
        case Qt::TextAlignmentRole: return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        default: return {};
    }
}

Qt::ItemFlags HistoryTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // No ItemIsEditable flag, so cells never open an editor.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// ---------------------------------------------------------------- delegate

HistoryActionsDelegate::HistoryActionsDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// Right-aligns the buttons in the cell. Each width is the larger of its minimum and its text width
// plus padding. The buttons are then laid out left to right from wherever their total width
// starts.
std::vector<QRect> HistoryActionsDelegate::button_rects(const QRect& cell, const QStringList& texts) {
    const QFontMetrics metrics(button_font());
    std::vector<int> widths;
    int total = 0;
    for (int i = 0; i < texts.size(); ++i) {
        const int width = std::max(button_colours(i).min_width, metrics.horizontalAdvance(texts[i]) + 2 * BUTTON_PADDING + 4);
        widths.push_back(width);
        // Spacing is added only between buttons, not before the first one.
        total += width + (i > 0 ? BUTTON_SPACING : 0);
    }
    std::vector<QRect> rects;
    // Example: widths 50 and 100 give a total of 156. In a cell from x 0 to 399, x = 399 - 4 - 156
    // + 1 = 240, so the buttons span 240..289 and 296..395, leaving 4 pixels at the right.
    int x = cell.right() - CELL_PADDING - total + 1;
    // Centres vertically; a 28-pixel row gives 3 pixels above the 22-pixel button.
    const int y = cell.top() + (cell.height() - BUTTON_HEIGHT) / 2;
    for (const int width : widths) {
        rects.emplace_back(x, y, width, BUTTON_HEIGHT);
        x += width + BUTTON_SPACING;
    }
    return rects;
}

// Uses the same layout as paint, so a point tested against the same cell rectangle hits exactly
// the button drawn there.
int HistoryActionsDelegate::button_at(const QRect& cell, const QStringList& texts, const QPoint& at) {
    const std::vector<QRect> rects = button_rects(cell, texts);
    for (std::size_t i = 0; i < rects.size(); ++i) {
        if (rects[i].contains(at)) return static_cast<int>(i);
    }
    return -1;
}

void HistoryActionsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    // Every column but NOTAS is drawn by the default delegate.
    if (index.column() != HistoryTableModel::NOTAS) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    // The button texts come from the model, so what is drawn and what is clicked follow the same
    // ActionsRole order.
    const QStringList texts = index.data(HistoryTableModel::ActionsRole).toStringList();
    const std::vector<QRect> rects = button_rects(option.rect, texts);
    // The cell's background (selection included) without its text; the note
    // is drawn in the room the buttons leave.
    const QString note = item.text;
    // The text is emptied so the style draws the background and selection but not the note, which
    // is drawn below in the room the buttons leave.
    item.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

    painter->save();
    // The note ends one spacing before the first button, or at the cell padding when there are no
    // buttons. max(0, ...) keeps a narrow cell from giving a negative width.
    const int note_right = rects.empty() ? option.rect.right() - CELL_PADDING : rects.front().left() - BUTTON_SPACING;
    const QRect note_rect(option.rect.left() + CELL_PADDING, option.rect.top(),
                          std::max(0, note_right - option.rect.left() - CELL_PADDING), option.rect.height());
    painter->setFont(item.font);
    // A selected row uses the palette's highlighted-text colour, so the note stays readable on the
    // selection.
    painter->setPen((option.state & QStyle::State_Selected) ? option.palette.color(QPalette::HighlightedText)
                                                           : index.data(Qt::ForegroundRole).value<QColor>());
    painter->drawText(note_rect, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(item.font).elidedText(note, Qt::ElideRight, note_rect.width()));

    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setFont(button_font());
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const ButtonColours colours = button_colours(static_cast<int>(i));
        // hover_ and option.rect are both in viewport coordinates, so a plain contains test picks
        // the hovered button.
        const bool hovered = rects[i].contains(hover_);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rects[i]), 4, 4);
        painter->fillPath(shape, QColor(css(hovered ? colours.hover : colours.fill)));
        painter->setPen(QColor(css(COLORS.white)));
        painter->drawText(rects[i], Qt::AlignCenter, texts[static_cast<int>(i)]);
    }
    // Restores the font, pen and antialiasing, so the next cell starts from the painter's earlier
    // state.
    painter->restore();
}

QSize HistoryActionsDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Every row is tall enough for a button with 3 pixels above and below it.
    size.setHeight(std::max(size.height(), BUTTON_HEIGHT + 6));
    return size;
}

void HistoryActionsDelegate::attach(QAbstractItemView* view) {
    view_ = view;
    view->setItemDelegate(this);
    // Mouse tracking makes the viewport send MouseMove without a pressed button, which the hover
    // filter needs.
    view->setMouseTracking(true);
    view->viewport()->installEventFilter(this);
}

bool HistoryActionsDelegate::eventFilter(QObject* watched, QEvent* event) {
    // Events of other objects go to the base filter. On the viewport only moves and leaves matter,
    // and returning false lets the view still handle each event.
    if (!view_ || watched != view_->viewport()) return QStyledItemDelegate::eventFilter(watched, event);
    if (event->type() != QEvent::MouseMove && event->type() != QEvent::Leave) return false;
    // A Leave sets the point to (-1, -1), which lies over no cell, so the hover ends.
    const QPoint at = event->type() == QEvent::MouseMove ? static_cast<QMouseEvent*>(event)->position().toPoint()
                                                         : QPoint(-1, -1);
    // The hover colour and the hand cursor follow the buttons.
    const auto button_under = [&](const QPoint& p, QRect* cell) {
        const QModelIndex index = view_->indexAt(p);
        if (!index.isValid() || index.column() != HistoryTableModel::NOTAS) return false;
        *cell = view_->visualRect(index);
        return button_at(*cell, index.data(HistoryTableModel::ActionsRole).toStringList(), p) >= 0;
    };
    QRect old_cell;
    QRect new_cell;
    // The old point is tested before hover_ is replaced, so the cell the mouse left is repainted
    // without its hover colour.
    const bool was = button_under(hover_, &old_cell);
    const bool now = button_under(at, &new_cell);
    hover_ = at;
    if (now) {
        view_->viewport()->setCursor(Qt::PointingHandCursor);
    } else if (was) {
        view_->viewport()->unsetCursor();
    }
    if (was) view_->viewport()->update(old_cell);
    if (now) view_->viewport()->update(new_cell);
    return false;
}

bool HistoryActionsDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) {
    // Every column but NOTAS keeps the default event handling.
    if (index.column() != HistoryTableModel::NOTAS) return QStyledItemDelegate::editorEvent(event, model, option, index);
    const QStringList texts = index.data(HistoryTableModel::ActionsRole).toStringList();
    const auto over_button = [&](const QPoint& at) { return button_at(option.rect, texts, at); };
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // A press on a button is the button's: it neither selects nor edits.
            return mouse->button() == Qt::LeftButton && over_button(mouse->position().toPoint()) >= 0;
        }
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) return false;
            const int button = over_button(mouse->position().toPoint());
            if (button < 0) return false;
            // The click fires on release, and only when the release is over a button; the index
            // passed is the button's place in the row's texts.
            Q_EMIT action_clicked(index.row(), button);
            return true;
        }
        default: return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
}

}  // namespace kestrovan::app
