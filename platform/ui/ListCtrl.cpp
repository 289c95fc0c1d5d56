/*
 * Builds a list control on a Qt tree widget that holds only flat top-level rows, and maps the
 * platform's list-control calls onto it. UiMakeListViewWidget creates the widget and its header
 * view, and registers the header as a child window of its own. Every CListCtrl method then finds
 * the widget from its handle through Of and returns its failure value when there is none.
 * Selection changes, clicks and owner-drawn header sections go back to the owner as notifications
 * through the window record. Column headings, formats and widths are shifted by hand on insertion
 * and deletion, while each row keeps its parameter and image index in roles of column 0.
 */
#include "platform/ui/ListCtrl.h"

#include <QApplication>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTreeWidget>
#include <cstring>
#include <set>

#include "platform/ui/Dc.h"
#include "platform/ui/HeaderCtrl.h"
#include "platform/ui/ImageList.h"
#include "platform/ui/ItemViewFocus.h"
#include "platform/ui/WindowRecord.h"

namespace {

// Per column of the header item, the HDF_* format flags that HeaderView::paintSection checks for
// HDF_OWNERDRAW.
constexpr int kFormatRole = Qt::UserRole + 1;
// Per row, on column 0, the image index into the small image list; Qt::UserRole on the same column
// holds the item's parameter.
constexpr int kImageRole = Qt::UserRole + 2;

class HeaderView : public UiHost<QHeaderView> {
 public:
  using UiHost<QHeaderView>::UiHost;

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
    auto* tree = qobject_cast<QTreeWidget*>(parentWidget());
    int fmt = tree ? tree->headerItem()->data(logicalIndex, kFormatRole).toInt() : 0;
    UiWindow* rec = UiFindWindow(this);
    // Without HDF_OWNERDRAW in the section's stored format, or without a window record for the
    // header, the style draws the section.
    if (!(fmt & HDF_OWNERDRAW) || !rec) return QHeaderView::paintSection(painter, rect, logicalIndex);
    // Saved and restored around the owner's drawing, so pens, fonts or clipping it leaves behind
    // do not reach the next section.
    painter->save();
    CDC dc;
    dc.UiAttachPainter(painter, width(), height());
    UiSelectWindowFont(dc, *rec);
    DRAWITEMSTRUCT dis{};
    dis.CtlType = ODT_HEADER;
    dis.itemID = static_cast<UINT>(logicalIndex);
    dis.itemAction = ODA_DRAWENTIRE;
    dis.hwndItem = rec->hwnd;
    dis.hDC = dc.m_hDC;
    // The platform's right and bottom edges are exclusive: a section at left 100 and 80 wide gives
    // right 180, where QRect::right() would give 179.
    dis.rcItem = RECT{rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
    ::SendMessage(rec->parent, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&dis));
    painter->restore();
  }
};

class ListViewWidget : public UiFocusFramedView<QTreeWidget> {
 public:
  using UiFocusFramedView<QTreeWidget>::UiFocusFramedView;
  std::shared_ptr<UiImageListData> smallImages;
  DWORD exStyle = 0;
  // SelectionChanged compares the current selection against this set. DeleteItem and
  // DeleteAllItems take rows out of it before those rows are freed.
  std::set<QTreeWidgetItem*> selected;  // as last reported, for LVN_ITEMCHANGED
  HWND header = nullptr;
  bool fillLast = false;  // the last column fills the viewport's width

  // The last column gets the viewport's width less every other column, but never less than its
  // heading needs. For example, a 500-pixel viewport with columns of 120 and 200 leaves 180 for
  // the last column.
  void FillLastColumn() {
    const int last = columnCount() - 1;
    // Does nothing while filling is off or the list has no columns yet.
    if (!fillLast || last < 0) return;
    int rest = viewport()->width();
    for (int c = 0; c < last; ++c) rest -= columnWidth(c);
    setColumnWidth(last, std::max(rest, MinimumColumnWidth(last)));
  }

  // The narrowest a column may be: its heading shows whole.
  int MinimumColumnWidth(int column) const {
    const QHeaderView* h = QTreeView::header();
    const QString heading = headerItem()->text(column);
    const int margin = h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
    // The heading's text width plus four header margins, and never below the header's own minimum
    // section size. An empty heading gives just that minimum.
    return std::max(h->minimumSectionSize(),
                    heading.isEmpty() ? 0 : h->fontMetrics().horizontalAdvance(heading) + 4 * margin);
  }

  // A column sized (by a drag, or by the program) keeps its heading
  // readable; with the last column filling the list, a column grows only
  // as far as the last one keeps its own heading readable, and the last
  // one takes the rest (a drag of its own edge changes nothing).
  void ColumnResized(int column) {
    // setColumnWidth below emits sectionResized again, which comes back here. The flag stops that
    // nested call, and the bounds check drops sections that no longer exist.
    if (resizing || column < 0 || column >= columnCount()) return;
    resizing = true;
    setColumnWidth(column, std::max(columnWidth(column), MinimumColumnWidth(column)));
    const int last = columnCount() - 1;
    if (fillLast) {
      int rest = viewport()->width();
      for (int c = 0; c < last; ++c) rest -= columnWidth(c);
      // Example: a 500-pixel viewport, columns of 150 and 300, and a last heading that needs 80
      // leave a rest of 50, so 30 are lacking. Column 1 shrinks to 270, though not below its own
      // minimum, and the last column then gets 80.
      const int lacking = MinimumColumnWidth(last) - rest;
      // A drag on the last column's own edge takes nothing from the others; FillLastColumn then
      // sets it back to the rest.
      if (lacking > 0 && column != last)
        setColumnWidth(column, std::max(columnWidth(column) - lacking, MinimumColumnWidth(column)));
      FillLastColumn();
    }
    resizing = false;
  }
  bool resizing = false;
};

// Declared ahead because ViewportFilter looks the widget up before the definition below.
ListViewWidget* Of(HWND hwnd);

// A path that does not fit keeps its file name whole and loses the middle
// of its folders: two names that differ only near their ends stay apart.
// Other texts are cut in their middle.
class PathCutDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const QString text = option->text;
    const qsizetype slash = text.lastIndexOf('/');
    // Text without a slash, or with only a leading one, keeps the view's middle elision.
    if (slash <= 0) return;
    const QWidget* w = option->widget;
    const QStyle* style = w ? w->style() : QApplication::style();
    // Where the style draws the text, less its margins on both sides.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, w) + 1;
    const int room = style->subElementRect(QStyle::SE_ItemViewItemText, option, w).width() - 2 * margin;
    const QFontMetrics& fm = option->fontMetrics;
    // Text that already fits, or a cell with no room at all, is left as it is.
    if (room <= 0 || fm.horizontalAdvance(text) <= room) return;
    option->text = UiElidePath(fm, text, room);
  }
};

// Clicks on the item area come to the viewport, not the control.
class ViewportFilter : public QObject {
 public:
  // Holds the handle rather than the widget, and looks the record up on every event, so events
  // after the record is gone do nothing.
  ViewportFilter(HWND list, QObject* parent) : QObject(parent), list_(list) {}
  bool eventFilter(QObject*, QEvent* e) override {
    // The viewport's size changes when a vertical scroll bar comes or goes, so the filled last
    // column is fitted again here.
    if (e->type() == QEvent::Resize) {
      if (auto* w = Of(list_)) w->FillLastColumn();
      return false;
    }
    UINT code = 0;
    // A button's release, not its press, counts as a click, and the right button gives NM_RCLICK.
    if (e->type() == QEvent::MouseButtonRelease)
      code = static_cast<QMouseEvent*>(e)->button() == Qt::RightButton ? NM_RCLICK : NM_CLICK;
    else if (e->type() == QEvent::MouseButtonDblClick)
      code = NM_DBLCLK;
    if (!code) return false;
    UiWindow* rec = UiFindWindow(list_);
    auto* w = rec ? dynamic_cast<ListViewWidget*>(rec->widget.data()) : nullptr;
    if (!w) return false;
    QPoint p = static_cast<QMouseEvent*>(e)->position().toPoint();
    QModelIndex index = w->indexAt(p);
    NMITEMACTIVATE nm{};
    // A click below the last row reports item -1 and sub-item 0. The point is in viewport
    // coordinates.
    nm.iItem = index.isValid() ? index.row() : -1;
    nm.iSubItem = index.isValid() ? index.column() : 0;
    nm.ptAction = POINT{p.x(), p.y()};
    UiNotifyParent(*rec, &nm.hdr, code);
    // Always false, so the view still handles the event itself (selection, current item).
    return false;
  }

 private:
  HWND list_;
};

// Null when the handle has no record or its widget is not a list built by UiMakeListViewWidget.
ListViewWidget* Of(HWND hwnd) {
  UiWindow* rec = UiFindWindow(hwnd);
  return rec ? dynamic_cast<ListViewWidget*>(rec->widget.data()) : nullptr;
}

// Reports one LVN_ITEMCHANGED per row whose selected state flipped, in row order, from a
// comparison of item pointers. The new set is stored before any notification goes out, so a
// handler that changes the selection again is compared against it.
void SelectionChanged(HWND hwnd) {
  ListViewWidget* w = Of(hwnd);
  if (!w) return;
  std::set<QTreeWidgetItem*> now;
  for (QTreeWidgetItem* item : w->selectedItems()) now.insert(item);
  std::vector<std::pair<int, bool>> changes;
  for (int i = 0; i < w->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = w->topLevelItem(i);
    bool was = w->selected.count(item) > 0, is = now.count(item) > 0;
    if (was != is) changes.emplace_back(i, is);
  }
  w->selected = now;
  for (auto& c : changes) {
    UiWindow* rec = UiFindWindow(hwnd);
    // The record is looked up for each notification, and the rest are dropped once a handler has
    // destroyed the window.
    if (!rec) return;
    NMLISTVIEW nm{};
    nm.iItem = c.first;
    nm.uChanged = LVIF_STATE;
    nm.uOldState = c.second ? 0 : LVIS_SELECTED;
    nm.uNewState = c.second ? LVIS_SELECTED : 0;
    UiNotifyParent(*rec, &nm.hdr, LVN_ITEMCHANGED);
  }
}

void ApplyImage(ListViewWidget* w, QTreeWidgetItem* item) {
  // A row that never had an image set asks for index -1; a null image clears the icon.
  int image = item->data(0, kImageRole).isValid() ? item->data(0, kImageRole).toInt() : -1;
  QImage img = UiImageListImage(w->smallImages, image);
  item->setIcon(0, img.isNull() ? QIcon() : QIcon(QPixmap::fromImage(img)));
}

}  // namespace

QWidget* UiMakeListViewWidget(UiWindow& rec, QWidget* parent) {
  auto* w = new ListViewWidget(parent);
  w->setRootIsDecorated(false);
  w->setItemsExpandable(false);
  w->setUniformRowHeights(true);
  w->setAllColumnsShowFocus(true);
  // Starts without columns; InsertColumn adds every one.
  w->setColumnCount(0);
  w->setSelectionMode((rec.style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                  : QAbstractItemView::ExtendedSelection);
  w->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The lists show paths: a cut in the middle of the folders keeps the
  // file's name.
  w->setTextElideMode(Qt::ElideMiddle);
  w->setItemDelegate(new PathCutDelegate(w));
  auto* header = new HeaderView(Qt::Horizontal, w);
  header->setSectionsClickable(!(rec.style & LVS_NOSORTHEADER));
  header->setStretchLastSection(false);
  w->setHeader(header);
  header->setVisible(!(rec.style & LVS_NOCOLUMNHEADER));
  // The header gets a window record of its own, parented to the list, so GetHeaderCtrl can return
  // a wrapper for it through CWnd::FromHandle.
  UiWindow* hrec = UiNewWindow(nullptr, UiKind::Header, "SysHeader32", 0, WS_CHILD | WS_VISIBLE, 0, rec.hwnd);
  UiSetWidget(*hrec, header);
  hrec->defaultWrapper = UiMakeWrapper(UiKind::Header);
  hrec->defaultWrapper->m_hWnd = hrec->hwnd;
  hrec->wnd = hrec->defaultWrapper.get();
  w->header = hrec->hwnd;
  HWND hwnd = rec.hwnd;
  // The filter is a child of the widget and goes with it.
  w->viewport()->installEventFilter(new ViewportFilter(hwnd, w));
  // Captures the handle, not the widget, so SelectionChanged finds nothing once the record is
  // gone.
  QObject::connect(w, &QTreeWidget::itemSelectionChanged, [hwnd]() { SelectionChanged(hwnd); });
  // Every section resize, whether from a drag or from setColumnWidth, goes through ColumnResized.
  QObject::connect(header, &QHeaderView::sectionResized, w, [w](int column, int, int) { w->ColumnResized(column); });
  return w;
}

CListCtrl::CListCtrl() = default;
CListCtrl::~CListCtrl() = default;

// Returns the previous extended style. Tooltips on existing cells are rewritten only when the
// info-tip bit changes; later text gets its tip in SetItem.
DWORD CListCtrl::SetExtendedStyle(DWORD style) {
  ListViewWidget* w = Of(m_hWnd);
  if (!w) return 0;
  DWORD old = std::exchange(w->exStyle, style);
  // Info tips: a cell shows its whole text when the pointer rests on it.
  if ((old ^ style) & LVS_EX_INFOTIP)
    for (int i = 0; i < w->topLevelItemCount(); ++i)
      for (int c = 0; c < w->columnCount(); ++c)
        w->topLevelItem(i)->setToolTip(c, (style & LVS_EX_INFOTIP) ? w->topLevelItem(i)->text(c) : QString());
  // Without full-row selection only the first column shows the selection;
  // the row is still the unit of selection, as on the platform.
  w->setAllColumnsShowFocus(style & LVS_EX_FULLROWSELECT);
  // Setting or clearing the grid replaces any other style sheet on this widget.
  w->setStyleSheet((style & LVS_EX_GRIDLINES) ? "QTreeView::item { border: 1px solid #d0d0d0; }" : "");
  return old;
}

DWORD CListCtrl::GetExtendedStyle() const {
  ListViewWidget* w = Of(m_hWnd);
  return w ? w->exStyle : 0;
}

// A column past the end is appended. Example: with 3 columns, inserting at 1 grows the list to 4,
// moves column 2 to 3 and column 1 to 2, then gives column 1 the new heading and empty cells.
// Returns the index used.
int CListCtrl::InsertColumn(int column, const char* heading, int format, int width, int) {
  ListViewWidget* w = Of(m_hWnd);
  if (!w || column < 0) return -1;
  int n = w->columnCount();
  column = std::min(column, n);
  QTreeWidgetItem* h = w->headerItem();
  // Qt appends columns; shift the later headings and cells one to the right.
  w->setColumnCount(n + 1);
  for (int c = n; c > column; --c) {
    h->setText(c, h->text(c - 1));
    h->setData(c, kFormatRole, h->data(c - 1, kFormatRole));
    w->setColumnWidth(c, w->columnWidth(c - 1));
    for (int i = 0; i < w->topLevelItemCount(); ++i) w->topLevelItem(i)->setText(c, w->topLevelItem(i)->text(c - 1));
  }
  h->setText(column, UiQ(heading));
  int align = (format & 0x3) == LVCFMT_RIGHT ? HDF_RIGHT : (format & 0x3) == LVCFMT_CENTER ? HDF_CENTER : HDF_LEFT;
  // Only the low two format bits choose the alignment, and HDF_OWNERDRAW is off until a header
  // call sets it.
  h->setData(column, kFormatRole, HDF_STRING | align);
  h->setTextAlignment(column, align == HDF_RIGHT ? Qt::AlignRight : align == HDF_CENTER ? Qt::AlignHCenter : Qt::AlignLeft);
  for (int i = 0; i < w->topLevelItemCount(); ++i) w->topLevelItem(i)->setText(column, QString());
  // A negative width keeps the width column `column` had before the shift moved it right, or Qt's
  // default when appending.
  if (width >= 0) w->setColumnWidth(column, width);
  return column;
}

BOOL CListCtrl::DeleteColumn(int column) {
  ListViewWidget* w = Of(m_hWnd);
  if (!w || column < 0 || column >= w->columnCount()) return FALSE;
  int n = w->columnCount();
  QTreeWidgetItem* h = w->headerItem();
  // Shifts headings, formats, widths and cells one place left, then drops the now duplicated last
  // column.
  for (int c = column; c + 1 < n; ++c) {
    h->setText(c, h->text(c + 1));
    h->setData(c, kFormatRole, h->data(c + 1, kFormatRole));
    w->setColumnWidth(c, w->columnWidth(c + 1));
    for (int i = 0; i < w->topLevelItemCount(); ++i) w->topLevelItem(i)->setText(c, w->topLevelItem(i)->text(c + 1));
  }
  w->setColumnCount(n - 1);
  return TRUE;
}

int CListCtrl::GetColumnWidth(int column) const {
  ListViewWidget* w = Of(m_hWnd);
  return w && column >= 0 && column < w->columnCount() ? w->columnWidth(column) : 0;
}

BOOL CListCtrl::SetColumnWidth(int column, int width) {
  ListViewWidget* w = Of(m_hWnd);
  if (!w || column < 0 || column >= w->columnCount()) return FALSE;
  // The auto-size-with-header value is special only for the last column. Any other negative width,
  // including that value on another column, fits the column to its contents.
  if (width == LVSCW_AUTOSIZE_USEHEADER && column == w->columnCount() - 1) {
    // Kept filled as the viewport changes (a vertical scroll bar comes and
    // goes), so the columns never need a horizontal bar.
    w->fillLast = true;
    w->FillLastColumn();
  } else if (width < 0) {
    w->resizeColumnToContents(column);
  } else {
    w->setColumnWidth(column, width);
  }
  return TRUE;
}

int CListCtrl::InsertItem(int item, const char* text) { return InsertItem(item, text, -1); }

int CListCtrl::InsertItem(int item, const char* text, int image) {
  LVITEM lv{};
  // A negative image leaves LVIF_IMAGE out, so the row has no image role and shows no icon.
  lv.mask = LVIF_TEXT | (image >= 0 ? LVIF_IMAGE : 0);
  lv.iItem = item;
  lv.pszText = const_cast<char*>(text);
  lv.iImage = image;
  return InsertItem(&lv);
}

int CListCtrl::InsertItem(const LVITEM* lv) {
  ListViewWidget* w = Of(m_hWnd);
  // Only sub-item 0 creates a row, and an index past the end appends.
  if (!w || !lv || lv->iItem < 0 || lv->iSubItem != 0) return -1;
  int at = std::min(lv->iItem, w->topLevelItemCount());
  auto* item = new QTreeWidgetItem();
  // Starts the parameter at 0, so GetItemData on a row inserted without LVIF_PARAM returns 0.
  item->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(0));
  w->insertTopLevelItem(at, item);
  LVITEM copy = *lv;
  copy.iItem = at;
  // Applies text, image, parameter and state at the index actually used.
  SetItem(&copy);
  return at;
}

BOOL CListCtrl::SetItem(const LVITEM* lv) {
  ListViewWidget* w = Of(m_hWnd);
  if (!w || !lv) return FALSE;
  QTreeWidgetItem* item = w->topLevelItem(lv->iItem);
  // Sub-item 0 is accepted even while the list has no columns; other sub-items must name an
  // existing column.
  if (!item || lv->iSubItem < 0 || (lv->iSubItem > 0 && lv->iSubItem >= w->columnCount())) return FALSE;
  if (lv->mask & LVIF_TEXT) {
    item->setText(lv->iSubItem, UiQ(lv->pszText));
    if (w->exStyle & LVS_EX_INFOTIP) item->setToolTip(lv->iSubItem, item->text(lv->iSubItem));
  }
  if ((lv->mask & LVIF_IMAGE) && lv->iSubItem == 0) {
    item->setData(0, kImageRole, lv->iImage);
    ApplyImage(w, item);
  }
  if ((lv->mask & LVIF_PARAM) && lv->iSubItem == 0)
    item->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(static_cast<qulonglong>(lv->lParam)));
  // Goes through SetItemState, so changing selection here can send LVN_ITEMCHANGED to the owner.
  if (lv->mask & LVIF_STATE) SetItemState(lv->iItem, lv->state, lv->stateMask);
  return TRUE;
}

BOOL CListCtrl::GetItem(LVITEM* lv) const {
  ListViewWidget* w = Of(m_hWnd);
  QTreeWidgetItem* item = w && lv ? w->topLevelItem(lv->iItem) : nullptr;
  if (!item || lv->iSubItem < 0) return FALSE;
  if ((lv->mask & LVIF_TEXT) && lv->pszText && lv->cchTextMax > 0)
    UiCopyText(UiS(item->text(lv->iSubItem)), static_cast<WPARAM>(lv->cchTextMax), reinterpret_cast<LPARAM>(lv->pszText));
  if (lv->mask & LVIF_IMAGE)
    lv->iImage = item->data(0, kImageRole).isValid() ? item->data(0, kImageRole).toInt() : -1;
  if (lv->mask & LVIF_PARAM) lv->lParam = static_cast<LPARAM>(item->data(0, Qt::UserRole).value<qulonglong>());
  // Only the bits in stateMask are reported back.
  if (lv->mask & LVIF_STATE) lv->state = GetItemState(lv->iItem, lv->stateMask);
  return TRUE;
}

BOOL CListCtrl::SetItemText(int item, int subItem, const char* text) {
  LVITEM lv{};
  lv.mask = LVIF_TEXT;
  lv.iItem = item;
  lv.iSubItem = subItem;
  lv.pszText = const_cast<char*>(text ? text : "");
  return SetItem(&lv);
}

std::string CListCtrl::GetItemText(int item, int subItem) const {
  ListViewWidget* w = Of(m_hWnd);
  QTreeWidgetItem* it = w ? w->topLevelItem(item) : nullptr;
  return it && subItem >= 0 ? UiS(it->text(subItem)) : std::string();
}

BOOL CListCtrl::SetItemData(int item, DWORD_PTR data) {
  LVITEM lv{};
  lv.mask = LVIF_PARAM;
  lv.iItem = item;
  lv.lParam = static_cast<LPARAM>(data);
  return SetItem(&lv);
}

DWORD_PTR CListCtrl::GetItemData(int item) const {
  ListViewWidget* w = Of(m_hWnd);
  QTreeWidgetItem* it = w ? w->topLevelItem(item) : nullptr;
  return it ? static_cast<DWORD_PTR>(it->data(0, Qt::UserRole).value<qulonglong>()) : 0;
}

BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask) {
  ListViewWidget* w = Of(m_hWnd);
  if (!w) return FALSE;
  // A negative item means every row; on an empty list the range is empty and the call still
  // succeeds.
  int first = item < 0 ? 0 : item, last = item < 0 ? w->topLevelItemCount() - 1 : item;
  if (item >= w->topLevelItemCount()) return FALSE;
  for (int i = first; i <= last; ++i) {
    QTreeWidgetItem* it = w->topLevelItem(i);
    if (mask & LVIS_SELECTED) it->setSelected(state & LVIS_SELECTED);
    // Focus is only ever given here: a mask with LVIS_FOCUSED and a state without it leaves the
    // current row as it is. NoUpdate moves the current row without touching the selection.
    if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED))
      w->setCurrentItem(it, 0, QItemSelectionModel::NoUpdate);
  }
  return TRUE;
}

UINT CListCtrl::GetItemState(int item, UINT mask) const {
  ListViewWidget* w = Of(m_hWnd);
  QTreeWidgetItem* it = w ? w->topLevelItem(item) : nullptr;
  if (!it) return 0;
  // The focused row is the view's current item.
  UINT s = (it->isSelected() ? LVIS_SELECTED : 0) | (w->currentItem() == it ? LVIS_FOCUSED : 0);
  return s & mask;
}

int CListCtrl::GetNextItem(int start, UINT flags) const {
  ListViewWidget* w = Of(m_hWnd);
  if (!w) return -1;
  // Searches only after start, so -1 begins at row 0. With neither flag set, the next row is
  // returned.
  for (int i = std::max(start + 1, 0); i < w->topLevelItemCount(); ++i) {
    UINT s = GetItemState(i, LVIS_SELECTED | LVIS_FOCUSED);
    if ((flags & LVNI_SELECTED) && !(s & LVIS_SELECTED)) continue;
    if ((flags & LVNI_FOCUSED) && !(s & LVIS_FOCUSED)) continue;
    return i;
  }
  return -1;
}

POSITION CListCtrl::GetFirstSelectedItemPosition() const {
  int i = GetNextItem(-1, LVNI_SELECTED);
  // Positions hold the row plus one, so row 0 still gives a non-null position.
  return i < 0 ? nullptr : reinterpret_cast<POSITION>(static_cast<uintptr_t>(i) + 1);
}

int CListCtrl::GetNextSelectedItem(POSITION& pos) const {
  if (!pos) return -1;
  // Returns the row that pos names and moves pos to the next selected row. Example: with rows 2
  // and 5 selected, the first position is 3; a call returns 2 and sets 6, and the next returns 5
  // and sets null.
  int i = static_cast<int>(reinterpret_cast<uintptr_t>(pos) - 1);
  int next = GetNextItem(i, LVNI_SELECTED);
  pos = next < 0 ? nullptr : reinterpret_cast<POSITION>(static_cast<uintptr_t>(next) + 1);
  return i;
}

UINT CListCtrl::GetSelectedCount() const {
  ListViewWidget* w = Of(m_hWnd);
  return w ? static_cast<UINT>(w->selectedItems().size()) : 0;
}

int CListCtrl::GetItemCount() const {
  ListViewWidget* w = Of(m_hWnd);
  return w ? w->topLevelItemCount() : 0;
}

BOOL CListCtrl::DeleteItem(int item) {
  ListViewWidget* w = Of(m_hWnd);
  if (!w || item < 0 || item >= w->topLevelItemCount()) return FALSE;
  QTreeWidgetItem* it = w->takeTopLevelItem(item);
  // Removed from the compared set before the item is freed.
  w->selected.erase(it);
  delete it;
  return TRUE;
}

BOOL CListCtrl::DeleteAllItems() {
  ListViewWidget* w = Of(m_hWnd);
  if (!w) return FALSE;
  w->clear();
  w->selected.clear();
  return TRUE;
}

BOOL CListCtrl::EnsureVisible(int item, BOOL) {
  ListViewWidget* w = Of(m_hWnd);
  QTreeWidgetItem* it = w ? w->topLevelItem(item) : nullptr;
  if (!it) return FALSE;
  w->scrollToItem(it);
  return TRUE;
}

BOOL CListCtrl::GetItemRect(int item, LPRECT rect, UINT) const {
  ListViewWidget* w = Of(m_hWnd);
  QTreeWidgetItem* it = w ? w->topLevelItem(item) : nullptr;
  if (!it || !rect) return FALSE;
  QRect r = w->visualItemRect(it);
  QPoint tl = w->viewport()->mapTo(w, r.topLeft());
  *rect = RECT{tl.x(), tl.y(), tl.x() + w->viewport()->width(), tl.y() + r.height()};
  return TRUE;
}

CImageList* CListCtrl::SetImageList(CImageList* list, int kind) {
  ListViewWidget* w = Of(m_hWnd);
  if (!w) return nullptr;
  // The normal image list is only stored and returned; only the small list's images reach the
  // rows.
  if (kind == LVSIL_NORMAL) return std::exchange(m_normal, list);
  CImageList* old = std::exchange(m_small, list);
  w->smallImages = list ? list->UiData() : nullptr;
  // Every row's icon is rebuilt from the new small list, or cleared when it is null.
  for (int i = 0; i < w->topLevelItemCount(); ++i) ApplyImage(w, w->topLevelItem(i));
  return old;
}

CImageList* CListCtrl::GetImageList(int kind) const { return kind == LVSIL_NORMAL ? m_normal : m_small; }

CHeaderCtrl* CListCtrl::GetHeaderCtrl() const {
  ListViewWidget* w = Of(m_hWnd);
  // The wrapper registered for the header in UiMakeListViewWidget.
  return w ? dynamic_cast<CHeaderCtrl*>(CWnd::FromHandle(w->header)) : nullptr;
}
