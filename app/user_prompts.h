// The questions the window asks the user in a modal dialog: a file to open, a
// file to save, a folder, a line of text,
// a yes or no. Behind one interface so the tests can
// answer them; the program uses the Qt dialogs. An absent answer is a
// cancelled dialog.
#pragma once

#include <memory>
#include <optional>

#include <QString>

class QWidget;

namespace kestrovan::app {

class UserPrompts {
public:
    virtual ~UserPrompts() = default;

    // `filters` as Qt writes them: "Texto (*.txt);;CSV (*.csv);;Todos (*.*)".
    virtual std::optional<QString> open_file(QWidget* parent, const QString& title, const QString& filters) = 0;
    // `default_suffix` without the dot ("csv"); `proposed_name` is the file name offered.
    virtual std::optional<QString> save_file(QWidget* parent, const QString& title, const QString& filter,
                                             const QString& default_suffix, const QString& proposed_name) = 0;
    virtual std::optional<QString> choose_folder(QWidget* parent, const QString& title) = 0;
    // A line of text in an empty field; absent when cancelled (an empty answer is an answer).
    virtual std::optional<QString> text(QWidget* parent, const QString& title, const QString& prompt) = 0;
    // A yes-or-no question; true for yes. No is the default answer.
    virtual bool confirm(QWidget* parent, const QString& title, const QString& question) = 0;
};

// The Qt file, folder and input dialogs.
std::shared_ptr<UserPrompts> qt_user_prompts();

}  // namespace kestrovan::app
