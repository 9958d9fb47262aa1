// The open and save file dialogs on Qt's own (non-native) file dialog.
#include <QFileDialog>
#include <QStringList>

#include "qel/ui/file_dialog.h"
#include "qt_internal.h"

namespace qel::ui::detail {

std::optional<std::string> toolkitFileDialog(const Dialog* owner, const FileDialogRequest& r) {
    QStringList filters;
    for (const auto& [description, patterns] : parseFileFilter(r.filter)) {
        QString p = qt::toQString(patterns);
        // Qt separates the patterns of a name filter by spaces: "Text" with "*.txt;*.log" becomes
        // "Text (*.txt *.log)".
        p.replace(';', ' ');
        filters << qt::toQString(description) + " (" + p + ")";
    }
    QFileDialog dialog(qt::widgetOf(owner), qt::toQString(r.title));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(r.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving may name a file that does not exist yet; opening requires an existing one.
    dialog.setFileMode(r.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // Qt's option is the negative of promptOverwrite, hence the inversion.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !r.promptOverwrite);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    // Cancelling and accepting without a selection both count as nothing chosen.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return qt::fromQString(dialog.selectedFiles().front());
}

}  // namespace qel::ui::detail
