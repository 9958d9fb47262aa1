// Printing a window's picture through Qt's print support.
#include <QPainter>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>

#include "qel/ui/print_window.h"
#include "qt_internal.h"

namespace qel::ui::detail {

bool toolkitPrintWindow(Dialog& window, std::string_view documentName) {
    auto* view = qt::widgetOf(&window);
    if (!view) return false;
    QPrinter printer;
    printer.setDocName(qt::toQString(documentName));
    QPrintDialog dialog(&printer, view);
    if (dialog.exec() != QDialog::Accepted) return false;
    // Taken after the print dialog has closed and been accepted, so a cancelled print grabs
    // nothing.
    const QPixmap picture = view->grab();
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    const QRect page = painter.viewport();
    // Fits the page without distortion: an 800 by 600 picture on a page of 2000 by 3000 becomes
    // 2000 by 1500, at the top left.
    const QSize size = picture.size().scaled(page.size(), Qt::KeepAspectRatio);
    painter.drawPixmap(QRect(page.topLeft(), size), picture);
    return painter.end();
}

}  // namespace qel::ui::detail
