/*
 * Keeps a value in step with the widgets showing it: BoolVar for check boxes, TextVar for line
 * edits and radio sets. set stores the value and emits written; widgets follow written only when
 * their shown value differs, so each change crosses once each way and stops.
 */
#include "app/window_vars.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>

#include "app/qt_convert.h"

namespace kestrovan::app {

BoolVar::BoolVar(bool initial, QObject* parent) : QObject(parent), value_(initial) {}

void BoolVar::set(bool value) {
    value_ = value;
    Q_EMIT written(value_);
}

void BoolVar::bind(QCheckBox* box) {
    box->setChecked(value_);
    connect(box, &QCheckBox::toggled, this, [this](bool checked) {
        // Skips the echo of a setChecked made by the handler below, whose value already matches
        // value_.
        if (checked != value_) set(checked);
    });
    connect(this, &BoolVar::written, box, [box](bool value) {
        if (box->isChecked() != value) box->setChecked(value);
    });
}

TextVar::TextVar(QString initial, QObject* parent) : QObject(parent), value_(std::move(initial)) {}

std::string TextVar::get_utf8() const { return utf8(value_); }

void TextVar::set(const QString& value) {
    value_ = value;
    Q_EMIT written(value_);
}

void TextVar::bind(QLineEdit* entry) {
    entry->setText(value_);
    // textEdited fires only for user edits, not for setText, so a written value is not set again.
    connect(entry, &QLineEdit::textEdited, this, [this](const QString& text) { set(text); });
    connect(this, &TextVar::written, entry, [entry](const QString& value) {
        if (entry->text() != value) entry->setText(value);
    });
}

void TextVar::bind(QRadioButton* button, const QString& value) {
    // Created on the first radio bound, so the written connection is made only once.
    if (!radios_) {
        radios_ = new QButtonGroup(this);
        radios_->setExclusive(true);
        connect(this, &TextVar::written, this, [this] { _show_in_radios(); });
    }
    button->setProperty("kv_value", value);
    radios_->addButton(button);
    connect(button, &QRadioButton::toggled, this, [this, value](bool checked) {
        // Only the button being checked writes; the toggle that unchecks the previous button is
        // ignored.
        if (checked && value_ != value) set(value);
    });
    _show_in_radios();
}

void TextVar::_show_in_radios() {
    if (!radios_) return;
    // An exclusive group cannot uncheck its last button; lift the rule while
    // showing a value that chooses none.
    radios_->setExclusive(false);
    for (QAbstractButton* b : radios_->buttons()) {
        // Blocks toggled so showing value_ does not call set again.
        const QSignalBlocker block(b);
        b->setChecked(b->property("kv_value").toString() == value_);
    }
    radios_->setExclusive(true);
}

}  // namespace kestrovan::app
