/*
 * Saves a dialog's widget as a PNG file and, separately, measures how far two picture files differ
 * as a share of their pixels.
 */
#include "qel/ui/screenshot.h"

#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <cstdlib>

#include "qt_internal.h"

namespace qel::ui {

bool saveScreenshot(Dialog& dialog, const std::filesystem::path& png) {
    qt::DialogWidget* view = qt::widgetOf(&dialog);
    if (!view) return false;
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    // Applies list changes that the passes above left queued, so the picture shows the current
    // rows.
    view->flushLists();
    const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return shot.save(QString::fromStdString(png.string()), "PNG");
}

double pictureDifference(const std::filesystem::path& a, const std::filesystem::path& b,
                         int channelTolerance) {
    const QImage x =
        QImage(QString::fromStdString(a.string())).convertToFormat(QImage::Format_RGB32);
    const QImage y =
        QImage(QString::fromStdString(b.string())).convertToFormat(QImage::Format_RGB32);
    // Unreadable, empty or unequally sized pictures count as wholly different.
    if (x.isNull() || y.isNull() || x.size() != y.size() || x.width() == 0 || x.height() == 0)
        return 1.0;
    long differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            // One channel beyond the tolerance is enough: with 8, values 100 and 108 still match
            // and 109 does not.
            if (std::abs(qRed(p[col]) - qRed(q[col])) > channelTolerance ||
                std::abs(qGreen(p[col]) - qGreen(q[col])) > channelTolerance ||
                std::abs(qBlue(p[col]) - qBlue(q[col])) > channelTolerance)
                ++differing;
        }
    }
    // A share from 0 to 1: 25 differing pixels in a 10 by 10 picture give 0.25.
    return double(differing) / double(long(x.width()) * x.height());
}

}  // namespace qel::ui
