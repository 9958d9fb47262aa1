// The thin Qt view of a dialog: widgets that show the model's state and hand the user's actions
// back to it.
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include "qel/ui/frame_window.h"
#include "qel/ui/paint.h"
#include "qt_internal.h"

namespace qel::ui::qt {

QString toQString(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::string fromQString(const QString& s) {
    return s.toUtf8().toStdString();
}

// Copies pixel by pixel through pixel(), so nothing here depends on how Bitmap24 lays out its rows
// or channels. The returned image owns its data, and the bitmap may go away afterwards. A bitmap
// of zero width or height gives a null image and sets no pixels.
QImage toQImage(const Bitmap24& bitmap) {
    QImage img(bitmap.width(), bitmap.height(), QImage::Format_RGB888);
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x) {
            const Color c = bitmap.pixel(x, y);
            img.setPixelColor(x, y, QColor(c.red, c.green, c.blue));
        }
    return img;
}

// Turns a Qt key code into a virtual key code, by offset within three contiguous ranges and by
// table for the rest: Qt::Key_F5 lies 4 above Qt::Key_F1 and gives VK_F1 + 4. The result 0 means
// no mapping, and handleKey then leaves the key to Qt.
int virtualKeyOf(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return 'A' + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return '0' + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return VK_F1 + (key - Qt::Key_F1);
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return VK_RETURN;
        case Qt::Key_Escape:
            return VK_ESCAPE;
        // Qt reports Shift+Tab as Key_Backtab. Both become VK_TAB, and the direction survives in
        // the shift flag that handleKey passes along.
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return VK_TAB;
        case Qt::Key_Backspace:
            return VK_BACK;
        case Qt::Key_Space:
            return VK_SPACE;
        case Qt::Key_Delete:
            return VK_DELETE;
        case Qt::Key_Left:
            return VK_LEFT;
        case Qt::Key_Up:
            return VK_UP;
        case Qt::Key_Right:
            return VK_RIGHT;
        case Qt::Key_Down:
            return VK_DOWN;
        case Qt::Key_Control:
            return VK_CONTROL;
        case Qt::Key_Shift:
            return VK_SHIFT;
        case Qt::Key_Alt:
            return VK_MENU;
        default:
            return 0;
    }
}

// --- The list model. ---

int ListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || size_t(index.row()) >= m_rows.size() ||
        size_t(index.column()) >= m_columns.size())
        return {};
    if (role == Qt::DisplayRole) {
        const auto& texts = m_rows[size_t(index.row())].texts;
        return size_t(index.column()) < texts.size() ? toQString(texts[size_t(index.column())])
                                                     : QString();
    }
    if (role == Qt::TextAlignmentRole) {
        const int f = m_columns[size_t(index.column())].format;
        const Qt::Alignment h = f == LVCFMT_RIGHT    ? Qt::AlignRight
                                : f == LVCFMT_CENTER ? Qt::AlignHCenter
                                                     : Qt::AlignLeft;
        return QVariant::fromValue(h | Qt::AlignVCenter);
    }
    return {};
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        size_t(section) >= m_columns.size())
        return {};
    return toQString(m_columns[size_t(section)].heading);
}

// Replaces the copied rows and columns when the list's revision has moved on. m_revision starts at
// the largest uint64_t, so a list counting up from a small number is copied on the first call.
// Skipping an unchanged list saves the copy and also the model reset, which makes the view drop
// its selection.
bool ListModel::sync() {
    if (m_list.revision() == m_revision) return false;
    beginResetModel();
    m_revision = m_list.revision();
    m_columns.clear();
    for (int c = 0; c < m_list.GetColumnCount(); ++c) m_columns.push_back(m_list.column(c));
    m_rows = m_list.rows();
    endResetModel();
    return true;
}

// --- A push button whose caption wraps (multi-line buttons of the templates). ---

class WrapButton : public QPushButton {
  public:
    using QPushButton::QPushButton;

  protected:
    // Has the style draw the button without its caption and then draws the caption itself, because
    // the style's own label is not word-wrapped. The text is taken out of the option before the
    // style sees it, or it would appear twice.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QStyleOptionButton opt;
        initStyleOption(&opt);
        const QString text = opt.text;
        opt.text.clear();
        style()->drawControl(QStyle::CE_PushButton, &opt, &p, this);
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                 QPalette::ButtonText));
        p.drawText(rect().adjusted(3, 2, -3, -2), Qt::AlignCenter | Qt::TextWordWrap,
                   text.trimmed());
    }
};

// --- The painting surface over a QPainter. ---

class QtPaintContext : public PaintContext {
  public:
    explicit QtPaintContext(QPainter& p) : m_p(p) {}
    void clipTo(const Rect* r) override {
        if (r)
            m_p.setClipRect(QRect(r->left, r->top, r->width(), r->height()));
        else
            m_p.setClipping(false);
    }
    void drawRectangle(const Rect& r, Color pen, Color brush) override {
        m_p.setPen(QColor(pen.red, pen.green, pen.blue));
        m_p.setBrush(QColor(brush.red, brush.green, brush.blue));
        // A one-pixel outline drawn by QPainter reaches one pixel beyond the given width and
        // height. With 1 taken off, a rectangle of width 10 at left 0 covers columns 0 to 9.
        m_p.drawRect(QRect(r.left, r.top, r.width() - 1, r.height() - 1));
        m_p.setBrush(Qt::NoBrush);
    }
    void drawText(int x, int y, std::string_view text, const Font& font, Color color) override {
        const QFont f = toQFont(font);
        m_p.setFont(f);
        m_p.setPen(QColor(color.red, color.green, color.blue));
        // QPainter places text by its baseline, while y here is the top of the line: y 20 with an
        // ascent of 12 draws at 32.
        m_p.drawText(QPoint(x, y + QFontMetrics(f).ascent()), toQString(text));
    }
    void drawBitmap(const Bitmap24& bitmap, int x, int y, const Region* region) override {
        m_p.save();
        if (region) {
            QRegion clip;
            for (const auto& r : region->rects) clip += QRect(r.left, r.top, r.width(), r.height());
            // An existing clip is narrowed by the region. Without one there is nothing to
            // intersect, and the region becomes the clip until restore() below.
            m_p.setClipRegion(clip, m_p.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
        }
        m_p.drawImage(QPoint(x, y), toQImage(bitmap));
        m_p.restore();
    }
    void drawIcon(const std::filesystem::path& icon, int x, int y) override {
        QImage img(QString::fromStdString(icon.string()));
        if (!img.isNull()) m_p.drawImage(QPoint(x, y), img);
    }

  private:
    QPainter& m_p;
};

// --- The dialog widget. ---

DialogWidget::DialogWidget(Dialog& dialog, QWidget* ownerWidget)
    : QWidget(ownerWidget), m_dialog(dialog) {
    Qt::WindowFlags flags = Qt::Window | Qt::Dialog;
    const uint32_t style = dialog.dialogTemplate().style;
    // CustomizeWindowHint switches off Qt's default title bar buttons, so the title and the
    // minimize button named here are what stays.
    if (style & dlg::NoSystemMenu)
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint;
    if (style & dlg::ToolWindow) flags |= Qt::Tool;
    // A child dialog is a plain widget inside its owner's view.
    setWindowFlags((style & dlg::Child) ? Qt::Widget : flags);
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Set ahead of build(), which takes the row height of its tables from font().
    setFont(toQFont(dialog.templateFont()));
    // Without tracking, Qt reports moves only while a button is held, and the frame's cursor would
    // not follow the pointer.
    if (dynamic_cast<FrameWindow*>(&dialog)) setMouseTracking(true);
    // The controls are made before windowChanged, which may show the window at once.
    build();
    windowChanged();
}

DialogWidget::~DialogWidget() = default;

QWidget* DialogWidget::widgetOf(int id) const {
    for (auto& [c, w] : m_widgets)
        if (c->GetDlgCtrlID() == id) return w;
    return nullptr;
}

// Makes one widget per control, joins its signals to the model and copies the model's state in.
// The connections hold the raw Control pointer, so the controls must outlive this widget. Signals
// such as clicked, textEdited and activated are not emitted when code sets the state, while
// textChanged, valueChanged, currentChanged, currentRowChanged and the header and selection
// signals are. Handlers of the second kind test m_syncing, or a sync would come back to the model
// as a user's action.
void DialogWidget::build() {
    for (auto& owned : m_dialog.controls()) {
        Control* c = owned.get();
        QWidget* w = nullptr;
        const int id = c->GetDlgCtrlID();
        switch (c->kind()) {
            case ControlKind::PushButton: {
                QPushButton* b =
                    (c->style() & ctl::MultiLine) ? new WrapButton(this) : new QPushButton(this);
                b->setAutoDefault(false);
                b->setDefault(c->style() & ctl::DefaultButton);
                connect(b, &QPushButton::clicked, this, [this, c, id] {
                    m_dialog.clickButton(id);
                    syncControl(*c);
                });
                w = b;
                break;
            }
            case ControlKind::CheckBox: {
                auto* b = new QCheckBox(this);
                connect(b, &QCheckBox::clicked, this, [this, c, id] {
                    m_dialog.clickButton(id);
                    // Qt has already flipped the box when clicked arrives. The sync overwrites
                    // that with the model's state, which may differ if the click handler decided
                    // otherwise.
                    syncControl(*c);
                });
                w = b;
                break;
            }
            case ControlKind::Static: {
                auto* l = new QLabel(this);
                l->setWordWrap(true);
                l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                if (c->style() & ctl::Sunken) l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
                w = l;
                break;
            }
            case ControlKind::Frame: {
                auto* f = new QFrame(this);
                f->setFrameStyle(QFrame::Box | QFrame::Plain);
                w = f;
                break;
            }
            case ControlKind::GroupBox:
                w = new QGroupBox(this);
                break;
            case ControlKind::Edit: {
                if (c->style() & ctl::MultiLine) {
                    auto* e = new QPlainTextEdit(this);
                    e->setReadOnly(c->style() & ctl::ReadOnly);
                    connect(e, &QPlainTextEdit::textChanged, this, [this, c, e] {
                        if (!m_syncing) c->userSetText(fromQString(e->toPlainText()));
                    });
                    w = e;
                } else {
                    auto* e = new QLineEdit(this);
                    e->setReadOnly(c->style() & ctl::ReadOnly);
                    connect(e, &QLineEdit::textEdited, this, [this, c](const QString& t) {
                        c->userSetText(fromQString(t));
                        if (c->style() & ctl::NotifyChange)
                            m_dialog.SendMessage(
                                WM_COMMAND,
                                MAKEWPARAM(static_cast<unsigned>(c->GetDlgCtrlID()), EN_CHANGE));
                    });
                    w = e;
                }
                break;
            }
            case ControlKind::ComboBox: {
                auto* b = new QComboBox(this);
                connect(b, QOverload<int>::of(&QComboBox::activated), this, [this, c, id](int i) {
                    c->userSetCurSel(i);
                    m_dialog.SendMessage(WM_COMMAND, MAKEWPARAM(unsigned(id), 1 /*CBN_SELCHANGE*/));
                });
                w = b;
                break;
            }
            case ControlKind::TabControl: {
                auto* bar = new QTabBar(this);
                bar->setDrawBase(true);
                bar->setExpanding(false);
                connect(bar, &QTabBar::currentChanged, this, [this, c, id](int i) {
                    // Three cases are left out: a sync in progress, the index -1 of a bar without
                    // tabs, and a tab the model already has selected.
                    if (!m_syncing && i >= 0 && i != c->GetCurSel()) m_dialog.userSelectItem(id, i);
                });
                w = bar;
                break;
            }
            case ControlKind::Slider: {
                auto* slider = new QSlider(Qt::Horizontal, this);
                slider->setTickPosition(QSlider::TicksBelow);
                connect(slider, &QSlider::valueChanged, this, [this, c, id](int v) {
                    if (!m_syncing && v != c->GetPos()) m_dialog.userScroll(id, v);
                });
                w = slider;
                break;
            }
            case ControlKind::ListBox: {
                auto* list = new QListWidget(this);
                connect(list, &QListWidget::currentRowChanged, this, [this, c, id](int row) {
                    if (!m_syncing && row >= 0 && row != c->GetCurSel())
                        m_dialog.userSelectItem(id, row);
                });
                w = list;
                break;
            }
            case ControlKind::RadioButton: {
                QAbstractButton* b = nullptr;
                if (c->style() & ctl::PushLike) {
                    auto* push = new QPushButton(this);
                    push->setCheckable(true);
                    push->setAutoDefault(false);
                    b = push;
                } else {
                    b = new QRadioButton(this);
                }
                // The buttons share this widget as parent, and Qt's own exclusivity would treat
                // the radio buttons of separate groups as one.
                b->setAutoExclusive(false);  // the model keeps the group
                connect(b, &QAbstractButton::clicked, this, [this, c, id] {
                    m_dialog.clickButton(id);
                    syncControl(*c);
                });
                w = b;
                break;
            }
            case ControlKind::ListView: {
                auto* list = static_cast<ListCtrl*>(c);
                auto* t = new QTableView(this);
                auto* model = new ListModel(*list, t);
                t->setModel(model);
                t->verticalHeader()->hide();
                t->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 4);
                t->horizontalHeader()->setHighlightSections(false);
                t->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
                t->horizontalHeader()->setStretchLastSection(false);
                t->setSelectionBehavior(QAbstractItemView::SelectRows);
                t->setEditTriggers(QAbstractItemView::NoEditTriggers);
                t->setWordWrap(false);
                t->setCornerButtonEnabled(false);
                if (c->style() & ctl::NoInput) {
                    t->setSelectionMode(QAbstractItemView::NoSelection);
                    // Mouse events of a table go to its viewport, so the filter installed on the
                    // table itself further down would not see them.
                    t->viewport()->installEventFilter(this);
                } else {
                    t->setSelectionMode((c->style() & ctl::SingleSelection)
                                            ? QAbstractItemView::SingleSelection
                                            : QAbstractItemView::ExtendedSelection);
                }
                m_models[c] = model;
                auto* header = t->horizontalHeader();
                connect(header, &QHeaderView::sectionResized, this,
                        [this, list](int col, int, int width) {
                            if (!m_syncing) list->userSetColumnWidth(col, width);
                        });
                connect(header, &QHeaderView::sectionMoved, this, [this, list, header] {
                    if (m_syncing) return;
                    // The order lists logical columns from left to right: dragging the last of
                    // three columns to the front gives 2, 0, 1. syncList reads the same form back.
                    std::vector<int> order;
                    for (int v = 0; v < header->count(); ++v)
                        order.push_back(header->logicalIndex(v));
                    list->userSetColumnOrder(order);
                });
                connect(t, &QTableView::clicked, this,
                        [this, id](const QModelIndex&) { m_dialog.userClickList(id); });
                w = t;
                break;
            }
        }
        w->installEventFilter(this);
        m_widgets[c] = w;
        if (auto* t = qobject_cast<QTableView*>(w)) {
            auto* list = static_cast<ListCtrl*>(c);
            connect(t->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                    [this, list, t] {
                        if (m_syncing) return;
                        std::vector<int> rows;
                        for (const auto& i : t->selectionModel()->selectedRows())
                            rows.push_back(i.row());
                        std::sort(rows.begin(), rows.end());
                        list->userSelect(rows);
                    });
        }
        syncControl(*c);
    }
    // Group boxes go behind their siblings, as an overlapping box on top would take the clicks
    // meant for the controls inside it. This waits until the widgets exist, since a later child is
    // stacked above earlier ones.
    for (auto& [c, w] : m_widgets)
        if (c->kind() == ControlKind::GroupBox) w->lower();
}

// Copies one control's state into its widget, whatever changed, and does nothing for a control
// without one. List views get their common properties here, while their rows, columns and
// selection wait for syncList.
void DialogWidget::syncControl(Control& c) {
    auto it = m_widgets.find(&c);
    if (it == m_widgets.end()) return;
    QWidget* w = it->second;
    // While this is set, signals raised by the setters below are not taken for user input.
    m_syncing = true;
    const Rect r = c.GetRect();
    // A combo box's template height includes its drop-down list; the box itself is one line.
    const int height = c.kind() == ControlKind::ComboBox
                           ? std::min(r.height(), w->sizeHint().height())
                           : r.height();
    w->setGeometry(r.left, r.top, r.width(), height);
    w->setFont(toQFont(c.GetFont()));
    w->setEnabled(c.IsWindowEnabled());
    w->setVisible(c.IsWindowVisible());
    const QString text = toQString(c.GetWindowText());
    // QCheckBox is itself a QAbstractButton, so it must be tested ahead of the general button
    // branch, which serves push buttons and both forms of radio button.
    if (auto* b = qobject_cast<QCheckBox*>(w)) {
        b->setText(text);
        b->setChecked(c.GetCheck() == BST_CHECKED);
    } else if (auto* slider = qobject_cast<QSlider*>(w)) {
        // The range goes first because setValue clamps to the one in force: moving from 0..10 to
        // 0..100 with position 50 would otherwise stop at 10.
        slider->setRange(c.GetRangeMin(), c.GetRangeMax());
        slider->setTickInterval(c.GetTicFreq());
        slider->setValue(c.GetPos());
    } else if (auto* list = qobject_cast<QListWidget*>(w)) {
        QStringList items;
        for (const auto& i : c.items()) items << toQString(i);
        // The items are rebuilt only on a difference; clearing them regardless would lose the
        // scroll position for a mere change of selection.
        bool same = list->count() == items.size();
        for (int i = 0; same && i < list->count(); ++i) same = list->item(i)->text() == items[i];
        if (!same) {
            list->clear();
            list->addItems(items);
        }
        list->setCurrentRow(c.GetCurSel());
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        if (!c.GetBitmap().empty()) {
            const QPixmap face(QString::fromStdString(c.GetBitmap().string()));
            b->setIcon(QIcon(face));
            b->setIconSize(face.size());
            b->setText(QString());
        } else {
            b->setText(text);
        }
        if (b->isCheckable()) b->setChecked(c.GetCheck() == BST_CHECKED);
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        l->setText(text);
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
        g->setTitle(text);
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        // setText moves the cursor to the end, so it is skipped when the text is equal, as when a
        // sync follows the user's own typing.
        if (e->text() != text) e->setText(text);
        // Start and end become start and length: 2 and 5 select three characters from position 2.
        // An empty range leaves the widget's cursor alone.
        if (c.selEnd() > c.selStart()) e->setSelection(c.selStart(), c.selEnd() - c.selStart());
    } else if (auto* e = qobject_cast<QPlainTextEdit*>(w)) {
        if (e->toPlainText() != text) e->setPlainText(text);
    } else if (auto* bar = qobject_cast<QTabBar*>(w)) {
        while (bar->count() > c.GetCount()) bar->removeTab(bar->count() - 1);
        // Surplus tabs were cut from the end above and the rest are retitled in place, so going
        // from three tabs to two removes one and keeps the others.
        for (int i = 0; i < c.GetCount(); ++i) {
            const QString tab = toQString(c.items()[size_t(i)]);
            if (i < bar->count())
                bar->setTabText(i, tab);
            else
                bar->addTab(tab);
        }
        if (c.GetCurSel() >= 0) bar->setCurrentIndex(c.GetCurSel());
    } else if (auto* b = qobject_cast<QComboBox*>(w)) {
        QStringList items;
        for (const auto& i : c.items()) items << toQString(i);
        bool same = b->count() == items.size();
        for (int i = 0; same && i < b->count(); ++i) same = b->itemText(i) == items[i];
        if (!same) {
            b->clear();
            b->addItems(items);
        }
        // Set after the items, because clearing and filling move the current index. It does not
        // emit activated, so the combo box handler needs no m_syncing test.
        b->setCurrentIndex(c.GetCurSel());
    }
    if (m_dialog.focusId() == c.GetDlgCtrlID() && !w->hasFocus() && isVisible())
        w->setFocus(Qt::OtherFocusReason);
    m_syncing = false;
    // List contents are copied whole, so they are queued rather than copied per change: a thousand
    // changes in one pass queue the list once and cost one copy.
    if (c.kind() == ControlKind::ListView) {
        auto* list = static_cast<ListCtrl*>(&c);
        if (std::find(m_dirtyLists.begin(), m_dirtyLists.end(), list) == m_dirtyLists.end())
            m_dirtyLists.push_back(list);
        scheduleListSync();
    }
}

// A zero timer fires when control is back in the event loop. With this widget as its context, it
// is dropped if the widget is destroyed first.
void DialogWidget::scheduleListSync() {
    if (m_listSyncScheduled) return;
    m_listSyncScheduled = true;
    QTimer::singleShot(0, this, [this] { flushLists(); });
}

// Also called directly by paintNow and saveScreenshot, when the rows are needed sooner. A timer
// still pending then finds an empty queue, or picks up what was queued since.
void DialogWidget::flushLists() {
    m_listSyncScheduled = false;
    // The queue is moved out before the loop, so a list marked dirty during a sync goes into the
    // next pass and does not disturb the iteration.
    auto dirty = std::move(m_dirtyLists);
    m_dirtyLists.clear();
    for (ListCtrl* l : dirty) syncList(*l);
}

// Brings a table in line with its list in a fixed order: rows and columns first, because the
// header has no sections to size or move until the model has the columns, and the selection last,
// because a model reset clears it.
void DialogWidget::syncList(ListCtrl& list) {
    auto* t = qobject_cast<QTableView*>(m_widgets[&list]);
    ListModel* model = m_models[&list];
    if (!t || !model) return;
    m_syncing = true;
    model->sync();
    const DWORD ex = list.GetExtendedStyle();
    t->setShowGrid(ex & LVS_EX_GRIDLINES);
    auto* header = t->horizontalHeader();
    header->setSectionsMovable(ex & LVS_EX_HEADERDRAGDROP);
    for (int col = 0; col < list.GetColumnCount(); ++col)
        header->resizeSection(col, list.GetColumnWidth(col));
    const auto order = list.GetColumnOrderArray();
    // Places the columns from left to right. Wanting 2, 0, 1 from 0, 1, 2 moves column 2 from
    // position 2 to 0, which leaves 0 and 1 already right. Positions before v stay settled, since
    // later moves come from further right.
    for (int v = 0; v < int(order.size()); ++v) {
        const int from = header->visualIndex(order[size_t(v)]);
        if (from != v) header->moveSection(from, v);
    }
    QItemSelection sel;
    for (int row : list.GetSelectedRows())
        sel.select(model->index(row, 0),
                   model->index(row, std::max(0, model->columnCount({}) - 1)));
    t->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
    m_syncing = false;
}

void DialogWidget::controlChanged(Control& control) {
    syncControl(control);
}

// Brings the window in line with the model. m_syncing keeps changeEvent from reporting the
// minimizing and restoring done here as the user's.
void DialogWidget::windowChanged() {
    m_syncing = true;
    setWindowTitle(toQString(m_dialog.GetWindowText()));
    if (!m_dialog.GetIcon().empty())
        setWindowIcon(QIcon(QString::fromStdString(m_dialog.GetIcon().string())));
    const Rect r = m_dialog.GetWindowRect();
    setGeometry(r.left, r.top, r.width(), r.height());
    setEnabled(m_dialog.IsWindowEnabled());
    setAcceptDrops(m_dialog.acceptsFiles());
    if (m_topMost != m_dialog.IsTopMost()) {
        // Changing the flags hides a window; show it again as it was.
        m_topMost = m_dialog.IsTopMost();
        setWindowFlag(Qt::WindowStaysOnTopHint, m_topMost);
    }
    // Comes after the flag change, so that a window hidden by it fails isVisible() here and is
    // shown again.
    if (m_dialog.IsWindowVisible()) {
        if (m_dialog.IsIconic() && !isMinimized())
            showMinimized();
        else if (!m_dialog.IsIconic() && (isMinimized() || !isVisible()))
            showNormal();
    } else if (isVisible()) {
        hide();
    }
    // The count is compared with the last one seen, so several requests between two calls raise
    // the window once. It is noted for a hidden window too, and that request is not replayed when
    // a later call shows the window.
    if (m_raises != m_dialog.raiseCount()) {
        m_raises = m_dialog.raiseCount();
        if (isVisible()) raise();
    }
    m_syncing = false;
}

void DialogWidget::invalidate() {
    update();
}

// The lists are flushed first, or the tables could still paint the rows of their last sync.
void DialogWidget::paintNow() {
    flushLists();
    repaint();
}

// Offers the key to the dialog; true means it was taken. A key without a virtual key code is not
// offered.
bool DialogWidget::handleKey(QKeyEvent* k) {
    const int vk = virtualKeyOf(k->key());
    if (vk == 0) return false;
    return m_dialog.pressKey(vk, k->modifiers() & Qt::ControlModifier,
                             k->modifiers() & Qt::ShiftModifier);
}

void DialogWidget::keyPressEvent(QKeyEvent* event) {
    // A key that a control did not take travels on to here; the control's filter has handled
    // it already. Keys sent to the window itself, with no control focused, are handled here.
    QWidget* focus = QApplication::focusWidget();
    if ((focus && focus != this && isAncestorOf(focus)) || !handleKey(event)) event->ignore();
}

// A frame's menu as a pop-up under its title; the chosen command runs as a menu choice.
static void showFrameMenu(FrameWindow& frame, const QPoint& at) {
    int left = 0;
    const int index = frame.menuAt(at.x(), &left);
    if (index < 0) return;
    frame.updateMenus();
    QMenu menu;
    for (const MenuItem& item : frame.menus()[static_cast<size_t>(index)].items) {
        if (item.id == 0) {
            menu.addSeparator();
            continue;
        }
        QAction* a = menu.addAction(toQString(item.text));
        a->setEnabled(item.enabled);
        a->setCheckable(item.checked);
        a->setChecked(item.checked);
        a->setData(item.id);
    }
    auto* view = widgetOf(&frame);
    if (!view) return;
    QAction* chosen = menu.exec(view->mapToGlobal(QPoint(left, frame.clientTop())));
    if (chosen) frame.userMenuCommand(chosen->data().toInt());
}

void DialogWidget::mouseMoveEvent(QMouseEvent* event) {
    if (auto* frame = dynamic_cast<FrameWindow*>(&m_dialog)) {
        const QPoint at = event->position().toPoint();
        // The frame counts y from its client area: with clientTop 20, a pointer at y 50 becomes
        // 30, and one over the menu strip becomes negative.
        frame->userMouseMove(at.x(), at.y() - frame->clientTop());
        setCursor(frame->cursor() == Cursor::Hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
}

void DialogWidget::mousePressEvent(QMouseEvent* event) {
    auto* frame = dynamic_cast<FrameWindow*>(&m_dialog);
    if (!frame || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const QPoint at = event->position().toPoint();
    if (at.y() < frame->clientTop()) {
        showFrameMenu(*frame, at);
        return;
    }
    frame->userLButtonDown(at.x(), at.y() - frame->clientTop());
}

void DialogWidget::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers a drop only where the drag was accepted, so this test also decides whether
    // dropEvent runs.
    if (m_dialog.acceptsFiles() && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void DialogWidget::dropEvent(QDropEvent* event) {
    std::vector<std::string> files;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) files.push_back(fromQString(url.toLocalFile()));
    if (m_dialog.userDropFiles(files)) event->acceptProposedAction();
}

void DialogWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Applied on a change only: a platform without opacity says so each time it is set.
    if (auto* frame = dynamic_cast<FrameWindow*>(&m_dialog);
        frame && windowOpacity() != frame->opacity() / 255.0)
        setWindowOpacity(frame->opacity() / 255.0);
    QtPaintContext ctx(p);
    m_dialog.paint(ctx);
}

void DialogWidget::closeEvent(QCloseEvent* event) {
    // The dialog decides: WM_CLOSE runs its OnClose, which may refuse.
    event->ignore();
    m_dialog.userClose();
}

void DialogWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Reports the state only when the change did not come from windowChanged.
    if (event->type() == QEvent::WindowStateChange && !m_syncing && isVisible())
        m_dialog.userMinimize(isMinimized());
}

bool DialogWidget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
            // Returning true stops the key here, so a key the dialog takes does not reach the
            // control. Others go on, such as letters typed into an edit.
            return handleKey(static_cast<QKeyEvent*>(event));
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            // A list that takes no input ignores clicks on its rows.
            for (auto& [c, w] : m_widgets)
                if ((c->style() & ctl::NoInput) && qobject_cast<QTableView*>(w) &&
                    static_cast<QTableView*>(w)->viewport() == watched)
                    return true;
            return false;
        case QEvent::FocusIn:
            for (auto& [c, w] : m_widgets)
                if (w == watched) m_dialog.userFocus(c->GetDlgCtrlID());
            return false;
        default:
            return false;
    }
}

// Gives null for a null dialog, for one without a view and for one whose view is another kind of
// DialogView; callers test for it.
DialogWidget* widgetOf(const Dialog* dialog) {
    return dialog ? dynamic_cast<DialogWidget*>(dialog->view()) : nullptr;
}

}  // namespace qel::ui::qt
