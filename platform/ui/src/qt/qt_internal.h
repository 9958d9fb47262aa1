// The Qt side of the dialog layer (private to platform/ui).
#pragma once

#include <QAbstractTableModel>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>

#include "qel/ui/bitmap.h"
#include "qel/ui/dialog.h"
#include "qel/ui/host.h"

class QKeyEvent;
class QMouseEvent;
class QTableView;

namespace qel::ui::qt {

QFont toQFont(const Font& font);
QString toQString(std::string_view s);
std::string fromQString(const QString& s);
QImage toQImage(const Bitmap24& bitmap);
int virtualKeyOf(int qtKey);

// The rows of one list view as last synced, for its table view.
class ListModel : public QAbstractTableModel {
  public:
    explicit ListModel(ListCtrl& list, QObject* parent)
        : QAbstractTableModel(parent), m_list(list) {}
    int rowCount(const QModelIndex& parent) const override;
    int columnCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Takes the list's rows and columns when they changed; true when it did.
    bool sync();

  private:
    ListCtrl& m_list;
    uint64_t m_revision = ~uint64_t(0);
    std::vector<ListCtrl::Column> m_columns;
    std::vector<ListCtrl::Row> m_rows;
};

// The top-level widget of one dialog and its children.
class DialogWidget : public QWidget, public DialogView {
  public:
    DialogWidget(Dialog& dialog, QWidget* ownerWidget);
    ~DialogWidget() override;

    void controlChanged(Control& control) override;
    void windowChanged() override;
    void invalidate() override;
    void paintNow() override;

    Dialog& dialog() { return m_dialog; }
    QWidget* widgetOf(int id) const;
    // Applies every pending list change now (they are coalesced to one per event-loop pass).
    void flushLists();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Frame windows take the pointer (their client coordinates) and show their opacity.
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void build();
    bool handleKey(QKeyEvent* event);
    void syncControl(Control& control);
    void syncList(ListCtrl& list);
    void scheduleListSync();

    Dialog& m_dialog;
    std::map<Control*, QWidget*> m_widgets;
    std::map<Control*, ListModel*> m_models;
    std::vector<ListCtrl*> m_dirtyLists;
    bool m_listSyncScheduled = false;
    bool m_syncing = false;
    int m_raises = 0;
    bool m_topMost = false;
};

DialogWidget* widgetOf(const Dialog* dialog);

}  // namespace qel::ui::qt
