// The history table of the "Historico" tab as a model and a view delegate:
// the view asks only for the rows it shows, so a history of tens of
// thousands of entries is drawn as fast as one of ten.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <QAbstractItemView>
#include <QAbstractTableModel>
#include <QPoint>
#include <QStringList>
#include <QStyledItemDelegate>

#include "app/history_store.h"

namespace kestrovan::app {

// The entries of a history snapshot, newest first (the last added on the
// first row; a replaced entry keeps its old place), in the five columns
// "Processo", "Status", "Formato", "Data" and "Notas / Acao".
class HistoryTableModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { PROCESSO = 0, STATUS, FORMATO, DATA, NOTAS, COLUMN_COUNT };
    // Column NOTAS: the texts of the row's buttons, left to right ("Anotar",
    // then "Renomear ({n})" once the case folder's scan found documents).
    static constexpr int ActionsRole = Qt::UserRole + 1;

    explicit HistoryTableModel(QObject* parent = nullptr);

    // Shows `entries` and forgets the documents found so far.
    void show(history::Snapshot entries);
    const history::Snapshot& entries() const { return entries_; }
    // The entry drawn on `row` (null out of range).
    const nlohmann::ordered_json* entry_at(int row) const;
    std::string processo_at(int row) const;

    // The miscellaneous documents found in case folders (processo -> files);
    // the rows of those cases get their "Renomear ({n})" button.
    void add_documents(std::vector<std::pair<std::string, std::vector<std::filesystem::path>>> found);
    const std::vector<std::filesystem::path>& documents_at(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // What a cell shows ("?" for a missing status).
    static QString cell_text(const nlohmann::ordered_json& entry, int column);

private:
    history::Snapshot entries_;
    std::map<std::string, std::vector<std::filesystem::path>> documents_;
};

// Draws the NOTAS column: the note (italic, cut short with "..." when it does
// not fit; the whole note is the tooltip) and the row's buttons at the
// right, and turns a click on a button into `action_clicked`.
class HistoryActionsDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit HistoryActionsDelegate(QObject* parent = nullptr);

    // Becomes the view's delegate and follows the mouse over its buttons.
    void attach(QAbstractItemView* view);

    // Where the buttons of a cell are drawn, in the order of `texts`.
    static std::vector<QRect> button_rects(const QRect& cell, const QStringList& texts);
    // The place in `texts` of the button under `at`, or -1.
    static int button_at(const QRect& cell, const QStringList& texts, const QPoint& at);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

Q_SIGNALS:
    // `button` is the place of the button in the row's ActionsRole texts.
    void action_clicked(int row, int button);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractItemView* view_ = nullptr;
    QPoint hover_{-1, -1};  // the mouse in the view's viewport, for the hover colour
};

}  // namespace kestrovan::app
