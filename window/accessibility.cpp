#include "accessibility.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <array>
#include <map>
#include <tuple>

#include "controls.h"
#include "window/words.h"

namespace {

// A picture with a context menu, described by what it shows (kReading) once it shows
// something. Qt's application object never counts popups among its children, so a screen
// reader finds an open menu nowhere and says nothing of it; here the menu is the last child
// of the control it belongs to, from its first opening on, so that a screen reader that
// still holds it after it closes holds a child with a place.
class GraphicAccessible : public QAccessibleWidget {
 public:
  explicit GraphicAccessible(QWidget* control) : QAccessibleWidget(control, QAccessible::Graphic) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Description) {
      const QVariant reading = widget()->property(kReading);
      if (reading.isValid()) return reading.toString();
    }
    return QAccessibleWidget::text(t);
  }
  int childCount() const override { return QAccessibleWidget::childCount() + (Menu() ? 1 : 0); }
  QAccessibleInterface* child(int index) const override {
    if (index == QAccessibleWidget::childCount() && Menu())
      return QAccessible::queryAccessibleInterface(Menu());
    return QAccessibleWidget::child(index);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (child && child->object() && child->object() == Menu())
      return QAccessibleWidget::childCount();
    return QAccessibleWidget::indexOfChild(child);
  }

 private:
  QMenu* Menu() const { return widget()->findChild<QMenu*>(QString(), Qt::FindDirectChildrenOnly); }
};

// The field image: an image whose description is what the picture shows.
class ImageAccessible : public GraphicAccessible, public QAccessibleImageInterface {
 public:
  explicit ImageAccessible(QWidget* image) : GraphicAccessible(image) {}
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ImageInterface) return static_cast<QAccessibleImageInterface*>(this);
    return GraphicAccessible::interface_cast(type);
  }
  QString imageDescription() const override { return text(QAccessible::Description); }
  QSize imageSize() const override { return widget()->size(); }
  QPoint imagePosition() const override { return widget()->mapToGlobal(QPoint(0, 0)); }
};

// What the grid's own parts that are no widgets (a header, a cell) have in common: the grid
// is their parent and window, and they have no children.
class GridPartAccessible : public QAccessibleInterface {
 public:
  explicit GridPartAccessible(TStringGrid* grid) : grid_(grid) {}
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return grid_ ? grid_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(grid_);
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }

 protected:
  QPointer<TStringGrid> grid_;
};

// A row's or a column's header: the grid shows none, but a screen reader says a header as
// the row or column it names changes ("row 2", "column 3"). Not among the grid's children.
class HeaderAccessible : public GridPartAccessible {
 public:
  HeaderAccessible(TStringGrid* grid, QAccessible::Role role, int index)
      : GridPartAccessible(grid), role_(role), index_(index) {}
  bool isValid() const override { return grid_; }
  QAccessible::Role role() const override { return role_; }
  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name) return {};
    // Said before the role: "second column header".
    return QString::fromStdString(Ordinal(index_));
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override { return {}; }
  QAccessible::State state() const override {
    QAccessible::State state;
    state.invisible = true;
    return state;
  }

 private:
  QAccessible::Role role_;
  int index_;
};

// The header interfaces of a grid, made once and kept while the grid lives.
QAccessibleInterface* Header(TStringGrid* grid, QAccessible::Role role, int index) {
  static std::map<std::tuple<const TStringGrid*, int, int>, QAccessible::Id> ids;
  QAccessible::Id& id = ids[{grid, role, index}];
  if (!id || !QAccessible::accessibleInterface(id)) {
    id = QAccessible::registerAccessibleInterface(new HeaderAccessible(grid, role, index));
    QObject::connect(grid, &QObject::destroyed,
                     [key = std::tuple<const TStringGrid*, int, int>(grid, role, index)] {
                       const auto found = ids.find(key);
                       if (found == ids.end()) return;
                       QAccessible::deleteAccessibleInterface(found->second);
                       ids.erase(found);
                     });
  }
  return QAccessible::accessibleInterface(id);
}

// One cell of the grid. Not a widget: it reads the grid's item at its place.
class CellAccessible : public GridPartAccessible, public QAccessibleTableCellInterface {
 public:
  CellAccessible(TStringGrid* grid, int row, int column)
      : GridPartAccessible(grid), row_(row), column_(column) {}

  bool isValid() const override { return grid_ && row_ < grid_->rowCount(); }
  QAccessible::Role role() const override { return QAccessible::Cell; }
  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name && t != QAccessible::Value) return {};
    const QTableWidgetItem* item = grid_->item(row_, column_);
    const QString cell = item ? item->text() : QString();
    // An empty cell is said as such: with no name a screen reader says a neighbour's instead.
    if (t == QAccessible::Name && cell.isEmpty()) return QStringLiteral("empty");
    return cell;
  }
  void setText(QAccessible::Text t, const QString& text) override {
    if (t != QAccessible::Name && t != QAccessible::Value) return;
    if (QTableWidgetItem* item = grid_->item(row_, column_)) item->setText(text);
  }
  QRect rect() const override {
    const QRect cell = grid_->visualRect(Index());
    return QRect(grid_->viewport()->mapToGlobal(cell.topLeft()), cell.size());
  }
  QAccessible::State state() const override {
    QAccessible::State state;
    state.focusable = state.selectable = state.editable = true;
    state.selected = isSelected();
    state.focused = grid_->hasFocus() && grid_->currentIndex() == Index();
    return state;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TableCellInterface)
      return static_cast<QAccessibleTableCellInterface*>(this);
    return nullptr;
  }

  bool isSelected() const override { return grid_->selectionModel()->isSelected(Index()); }
  QList<QAccessibleInterface*> columnHeaderCells() const override {
    return {Header(grid_, QAccessible::ColumnHeader, column_)};
  }
  QList<QAccessibleInterface*> rowHeaderCells() const override {
    return {Header(grid_, QAccessible::RowHeader, row_)};
  }
  int columnIndex() const override { return column_; }
  int rowIndex() const override { return row_; }
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface* table() const override { return parent(); }

 private:
  QModelIndex Index() const { return grid_->model()->index(row_, column_); }
  int row_, column_;
};

// The grid as a table of its cells alone, row by row: child row * columns + column, the
// numbering the grid's own focus and selection events use while its headers are hidden.
class GridAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  explicit GridAccessible(TStringGrid* grid) : QAccessibleWidget(grid, QAccessible::Table) {}
  ~GridAccessible() override {
    for (QAccessible::Id id : cellIds_)
      if (id) QAccessible::deleteAccessibleInterface(id);
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  int childCount() const override { return rowCount() * columnCount(); }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount() || index >= int(cellIds_.size())) return nullptr;
    if (!cellIds_[index]) {
      cellIds_[index] = QAccessible::registerAccessibleInterface(
          new CellAccessible(Grid(), index / columnCount(), index % columnCount()));
    }
    return QAccessible::accessibleInterface(cellIds_[index]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (const auto* cell = dynamic_cast<const CellAccessible*>(child))
      return cell->rowIndex() * columnCount() + cell->columnIndex();
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const QModelIndex index = Grid()->indexAt(Grid()->viewport()->mapFromGlobal(QPoint(x, y)));
    return index.isValid() ? cellAt(index.row(), index.column()) : nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    if (QWidget* editor = Grid()->focusWidget();
        editor && editor != Grid() && Grid()->isAncestorOf(editor))
      return QAccessible::queryAccessibleInterface(editor);
    const QModelIndex current = Grid()->currentIndex();
    return Grid()->hasFocus() && current.isValid() ? cellAt(current.row(), current.column())
                                                   : nullptr;
  }

  QAccessibleInterface* cellAt(int row, int column) const override {
    return child(row * columnCount() + column);
  }
  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  QString columnDescription(int) const override { return {}; }
  QString rowDescription(int) const override { return {}; }
  int columnCount() const override { return Grid()->columnCount(); }
  int rowCount() const override { return Grid()->rowCount(); }
  int selectedCellCount() const override { return int(Grid()->selectedItems().size()); }
  QList<QAccessibleInterface*> selectedCells() const override {
    QList<QAccessibleInterface*> cells;
    for (const QModelIndex& index : Grid()->selectionModel()->selectedIndexes())
      cells << cellAt(index.row(), index.column());
    return cells;
  }
  int selectedColumnCount() const override { return int(selectedColumns().size()); }
  int selectedRowCount() const override { return int(selectedRows().size()); }
  QList<int> selectedColumns() const override {
    QList<int> columns;
    for (const QModelIndex& index : Grid()->selectionModel()->selectedColumns())
      columns << index.column();
    return columns;
  }
  QList<int> selectedRows() const override {
    QList<int> rows;
    for (const QModelIndex& index : Grid()->selectionModel()->selectedRows()) rows << index.row();
    return rows;
  }
  bool isColumnSelected(int column) const override {
    return Grid()->selectionModel()->isColumnSelected(column, {});
  }
  bool isRowSelected(int row) const override {
    return Grid()->selectionModel()->isRowSelected(row, {});
  }
  bool selectRow(int row) override {
    Grid()->selectRow(row);
    return true;
  }
  bool selectColumn(int column) override {
    Grid()->selectColumn(column);
    return true;
  }
  bool unselectRow(int row) override {
    Select(Grid()->model()->index(row, 0),
           QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    return true;
  }
  bool unselectColumn(int column) override {
    Select(Grid()->model()->index(0, column),
           QItemSelectionModel::Deselect | QItemSelectionModel::Columns);
    return true;
  }
  void modelChange(QAccessibleTableModelChangeEvent*) override {}  // three by three for good

 private:
  TStringGrid* Grid() const { return static_cast<TStringGrid*>(widget()); }
  void Select(const QModelIndex& index, QItemSelectionModel::SelectionFlags flags) {
    Grid()->selectionModel()->select(index, flags);
  }
  mutable std::array<QAccessible::Id, 9> cellIds_ = {};
};

// An edit with the text interfaces Qt's own gives, but whose attribute runs span the whole
// text: the edits carry no formatting, so one run from 0 to the end is the truth.
class EditAccessible : public QAccessibleWidget,
                       public QAccessibleTextInterface,
                       public QAccessibleEditableTextInterface {
 public:
  explicit EditAccessible(QLineEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface)
      return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return Edit()->text();
    return QAccessibleWidget::text(t);
  }
  void setText(QAccessible::Text t, const QString& text) override {
    if (t == QAccessible::Value) Edit()->setText(text);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = !Edit()->isReadOnly();
    state.readOnly = Edit()->isReadOnly();
    state.selectableText = true;
    return state;
  }

  // Text.
  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    if (index == 0 && Edit()->hasSelectedText()) {
      *start = Edit()->selectionStart();
      *end = Edit()->selectionEnd();
    }
  }
  int selectionCount() const override { return Edit()->hasSelectedText() ? 1 : 0; }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  void removeSelection(int index) override {
    if (index == 0) Edit()->deselect();
  }
  void setSelection(int index, int start, int end) override {
    if (index == 0) Edit()->setSelection(start, end - start);
  }
  int cursorPosition() const override { return Edit()->cursorPosition(); }
  void setCursorPosition(int position) override { Edit()->setCursorPosition(position); }
  QString text(int start, int end) const override { return Edit()->text().mid(start, end - start); }
  int characterCount() const override { return int(Edit()->text().size()); }
  QRect characterRect(int offset) const override {
    // From the font, the edit's margins and its left-aligned text; the edits are wide
    // enough for what is typed into them as a rule, so no scrolling is reckoned with.
    const QFontMetrics metrics(Edit()->font());
    const QString text = Edit()->text();
    const QRect contents = Edit()->contentsRect().marginsRemoved(Edit()->textMargins());
    const int left = contents.x() + 2 + metrics.horizontalAdvance(text.left(offset));
    const int width = offset < text.size() ? metrics.horizontalAdvance(text.at(offset)) : 0;
    const int top = contents.y() + (contents.height() - metrics.height()) / 2;
    return QRect(Edit()->mapToGlobal(QPoint(left, top)), QSize(width, metrics.height()));
  }
  int offsetAtPoint(const QPoint& point) const override {
    return Edit()->cursorPositionAt(Edit()->mapFromGlobal(point));
  }
  void scrollToSubstring(int, int end) override { Edit()->setCursorPosition(end); }
  QString attributes(int, int* start, int* end) const override {
    *start = 0;
    *end = characterCount();
    return {};
  }

  // Editable text.
  void deleteText(int start, int end) override { replaceText(start, end, {}); }
  void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
  void replaceText(int start, int end, const QString& text) override {
    if (Edit()->isReadOnly()) return;
    Edit()->setText(Edit()->text().replace(start, end - start, text));
  }

 private:
  QLineEdit* Edit() const { return static_cast<QLineEdit*>(widget()); }
};

// One item of a context menu: its text, and its shortcut where a screen reader looks for it
// (the third of AT-SPI's "mnemonic;shortcut;accelerator").
class MenuItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  MenuItemAccessible(QMenu* menu, QAction* action) : menu_(menu), action_(action) {}
  bool isValid() const override { return menu_ && action_; }
  QObject* object() const override { return action_; }
  QWindow* window() const override { return menu_ ? menu_->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(menu_);
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessible::Role role() const override { return QAccessible::MenuItem; }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return action_->text().remove('&');
    if (t == QAccessible::Accelerator) return Shortcut();
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    const QRect item = menu_->actionGeometry(action_);
    return QRect(menu_->mapToGlobal(item.topLeft()), item.size());
  }
  QAccessible::State state() const override {
    QAccessible::State state;
    state.focusable = state.selectable = true;
    state.focused = state.selected = menu_->activeAction() == action_;
    state.disabled = !action_->isEnabled();
    return state;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }

  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    if (name != pressAction() || !action_->isEnabled()) return;
    menu_->setActiveAction(action_);
    action_->trigger();
    menu_->close();
  }
  QStringList keyBindingsForAction(const QString& name) const override {
    if (name != pressAction() || Shortcut().isEmpty()) return {};
    return {QString(), QString(), Shortcut()};  // joined with ";" by Qt's bridge
  }

 private:
  QString Shortcut() const { return action_->shortcut().toString(QKeySequence::NativeText); }
  QPointer<QMenu> menu_;
  QPointer<QAction> action_;
};

// A context menu as a popup menu of its items.
class MenuAccessible : public QAccessibleWidget {
 public:
  explicit MenuAccessible(QMenu* menu) : QAccessibleWidget(menu, QAccessible::PopupMenu) {}
  ~MenuAccessible() override {
    for (const auto& [action, id] : itemIds_)
      if (id) QAccessible::deleteAccessibleInterface(id);
  }
  int childCount() const override { return int(Menu()->actions().size()); }
  QAccessibleInterface* child(int index) const override {
    const QList<QAction*> actions = Menu()->actions();
    if (index < 0 || index >= actions.size()) return nullptr;
    QAccessible::Id& id = itemIds_[actions[index]];
    if (!id)
      id = QAccessible::registerAccessibleInterface(new MenuItemAccessible(Menu(), actions[index]));
    return QAccessible::accessibleInterface(id);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (const auto* item = dynamic_cast<const MenuItemAccessible*>(child))
      return int(Menu()->actions().indexOf(static_cast<QAction*>(item->object())));
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    QAction* action = Menu()->actionAt(Menu()->mapFromGlobal(QPoint(x, y)));
    return action ? child(int(Menu()->actions().indexOf(action))) : nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    QAction* active = Menu()->activeAction();
    return active ? child(int(Menu()->actions().indexOf(active))) : nullptr;
  }

 private:
  QMenu* Menu() const { return static_cast<QMenu*>(widget()); }
  mutable std::map<QAction*, QAccessible::Id> itemIds_;
};

QAccessibleInterface* Factory(const QString& className, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return nullptr;
  if (className == QLatin1String("TForm1"))
    return new QAccessibleWidget(widget, QAccessible::Window);
  if (className == QLatin1String("TImage")) return new ImageAccessible(widget);
  if (className == QLatin1String("TShape") || className == QLatin1String("TFieldView") ||
      className == QLatin1String("TColourBar"))
    return new GraphicAccessible(widget);
  if (className == QLatin1String("TStringGrid"))
    return new GridAccessible(static_cast<TStringGrid*>(widget));
  // Every line edit, the grid's cell editor and the dialogs' ones included.
  if (className == QLatin1String("TLabeledEdit") || className == QLatin1String("QLineEdit"))
    return new EditAccessible(static_cast<QLineEdit*>(widget));
  if (className == QLatin1String("QMenu")) return new MenuAccessible(static_cast<QMenu*>(widget));
  if (className == QLatin1String("TAnnouncer"))
    return new QAccessibleWidget(widget, QAccessible::Notification);
  return nullptr;
}

// When a popup (a menu) closes, Qt gives the focus back to the widget that had it with a bare
// focus event, which tells a screen reader nothing: it stays on the menu's item and speaks
// no more. Tell it where the focus is, as any focus change does. The grid tells of its
// current cell itself.
// An empty line edit reached by Tab selects its nothing, moving its caret before Qt tells of
// the focus, and Orca takes the caret's move for the focus, silently: the edit is never said.
// There is nothing to select: it takes the focus as from anywhere else.
class FocusSaid : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::FocusIn || !QAccessible::isActive()) return false;
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (auto* edit = qobject_cast<QLineEdit*>(watched);
        edit && edit->text().isEmpty() && edit->inputMask().isEmpty() &&
        (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)) {
      QFocusEvent plain(QEvent::FocusIn, Qt::OtherFocusReason);
      QCoreApplication::sendEvent(edit, &plain);
      return true;
    }
    if (reason != Qt::PopupFocusReason) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->isWindow() || qobject_cast<TStringGrid*>(widget)) return false;
    QTimer::singleShot(0, widget, [widget] {
      if (!widget->hasFocus()) return;
      QAccessibleEvent focus(widget, QAccessible::Focus);
      QAccessible::updateAccessibility(&focus);
    });
    return false;
  }
};

}  // namespace

void InstallAccessibility() {
  static const bool installed = (QAccessible::installFactory(Factory), true);
  (void)installed;
  static QPointer<FocusSaid> focusSaid;
  if (!focusSaid && qApp) {
    focusSaid = new FocusSaid(qApp);
    qApp->installEventFilter(focusSaid);
  }
}
