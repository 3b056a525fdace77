/*
 * Answers the prompt interface with Qt's standard modal dialogs. Each method blocks until its
 * dialog closes and turns a cancelled dialog into an empty optional, and the factory returns a new
 * instance in a shared pointer on every call.
 */
#include "app/user_prompts.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace kestrovan::app {

namespace {

class QtUserPrompts final : public UserPrompts {
public:
    std::optional<QString> open_file(QWidget* parent, const QString& title, const QString& filters) override {
        const QString file = QFileDialog::getOpenFileName(parent, title, QString(), filters);
        // The static dialog returns an empty string on cancel, so an empty path is read as no
        // answer.
        if (file.isEmpty()) return std::nullopt;
        return file;
    }

    std::optional<QString> save_file(QWidget* parent, const QString& title, const QString& filter,
                                     const QString& default_suffix, const QString& proposed_name) override {
        // Built as an object rather than through the static helper so that the default suffix and
        // the offered file name can be set before it opens.
        QFileDialog dialog(parent, title);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilter(filter);
        dialog.setDefaultSuffix(default_suffix);
        dialog.selectFile(proposed_name);
        // Checked before first(), which must not be called on an empty list; an accepted dialog
        // with no selection also gives no answer.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return dialog.selectedFiles().first();
    }

    std::optional<QString> choose_folder(QWidget* parent, const QString& title) override {
        const QString folder = QFileDialog::getExistingDirectory(parent, title);
        if (folder.isEmpty()) return std::nullopt;
        return folder;
    }

    std::optional<QString> text(QWidget* parent, const QString& title, const QString& prompt) override {
        bool ok = false;
        const QString answer = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, QString(), &ok);
        if (!ok) return std::nullopt;
        return answer;
    }

    bool confirm(QWidget* parent, const QString& title, const QString& question) override {
        // Any result other than Yes, including a box closed without choosing, reads as false.
        return QMessageBox::question(parent, title, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    }
};

}  // namespace

std::shared_ptr<UserPrompts> qt_user_prompts() { return std::make_shared<QtUserPrompts>(); }

}  // namespace kestrovan::app
