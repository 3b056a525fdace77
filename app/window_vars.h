// The window's variables: a value that the option controls show and change,
// and that the run controller reads. A variable exists even when its control
// does not (the post-processing options in download-only mode), and every
// write, from the control or from code, tells its listeners.
#pragma once

#include <QObject>
#include <QString>

#include <string>

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QRadioButton;

namespace kestrovan::app {

class BoolVar final : public QObject {
    Q_OBJECT
public:
    explicit BoolVar(bool initial, QObject* parent = nullptr);
    bool get() const { return value_; }
    void set(bool value);
    // The box shows the value and writes it back when the user clicks it.
    void bind(QCheckBox* box);

Q_SIGNALS:
    void written(bool value);

private:
    bool value_;
};

class TextVar final : public QObject {
    Q_OBJECT
public:
    explicit TextVar(QString initial, QObject* parent = nullptr);
    const QString& get() const { return value_; }
    std::string get_utf8() const;
    void set(const QString& value);
    // The entry shows the text and writes it back on every edit.
    void bind(QLineEdit* entry);
    // The radio button is chosen exactly while the variable holds `value`; a
    // value no button carries chooses none.
    void bind(QRadioButton* button, const QString& value);

Q_SIGNALS:
    void written(const QString& value);

private:
    void _show_in_radios();

    QString value_;
    QButtonGroup* radios_ = nullptr;
};

}  // namespace kestrovan::app
