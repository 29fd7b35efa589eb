/*
 * Helpers that the screens share: keyboard handling, row lists, columns, labels, buttons,
 * questions and links. One event filter on the application decides what Enter does: it presses a
 * focused button, leaves the key to a widget that uses it, or else presses the default button of
 * the surrounding screen. The setters here feed that filter, by marking a widget with a property
 * or by hanging a named helper object on the screen. Such helpers are children of what they serve,
 * so they go away with it, and are looked up by name, so that setting something up twice reuses
 * them.
 */
#include "gui/views/widgets.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTableView>
#include <QTextEdit>
#include <QToolButton>
#include <algorithm>

#include "gui/look.h"
#include "gui/workers.h"
#include "platform/browser/browser.h"

namespace listferry::gui {

namespace {

// Marks a field whose Enter runs an action of its own.
constexpr const char* OWN_ENTER = "listferry_own_enter";
// Object names of the helpers below, by which they are found.
constexpr const char* SCREEN_DEFAULT = "listferry_screen_default";
constexpr const char* KEYBOARD_FILTER = "listferry_keyboard";
constexpr const char* ROW_VIEW_FILTER = "listferry_row_view";
constexpr const char* COLUMN_FITTER = "listferry_column_fitter";

// The width a text button adds to its text: the style sheet's padding (8 px a side), the focus
// frame (2 px a side) and some air, so that the text is never cut.
constexpr int TEXT_BUTTON_ROOM = 2 * (8 + 2 + 6);
// The air a fitted column keeps beyond its widest text, so that the text does not touch the next.
constexpr int COLUMN_AIR = 10;

// A button whose width follows its text.
class TextButton : public QPushButton {
public:
    TextButton(const QString& text, int minWidth, QWidget* parent)
        : QPushButton(text, parent), m_minWidth(minWidth) {}

    // Worked out from the current font and text, so it follows a changed label. With a minimum of
    // 80, a text 40 px wide needs 72 and gets 80; one 60 px wide gets 92.
    [[nodiscard]] QSize sizeHint() const override {
        return {std::max(m_minWidth, fontMetrics().horizontalAdvance(text()) + TEXT_BUTTON_ROOM),
                QPushButton::sizeHint().height()};
    }
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

private:
    int m_minWidth;
};

// Entering a row view by Tab marks a row: the current one, else the first.
class RowViewFilter : public QObject {
public:
    explicit RowViewFilter(QAbstractItemView* view) : QObject(view), m_view(view) {
        setObjectName(QLatin1String(ROW_VIEW_FILTER));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Every path returns false: the filter only adds a selection, and the view still handles
        // the focus event itself.
        if (watched != m_view || event->type() != QEvent::FocusIn) return false;
        const QAbstractItemModel* model = m_view->model();
        QItemSelectionModel* selection = m_view->selectionModel();
        if (model == nullptr || selection == nullptr || model->rowCount(m_view->rootIndex()) == 0)
            return false;
        QModelIndex current = m_view->currentIndex();
        if (!current.isValid()) current = model->index(0, 0, m_view->rootIndex());
        // A row that is already selected is left alone, so coming back to the view does not reset
        // the user's choice. A current row that has lost its selection is selected again.
        if (!selection->isRowSelected(current.row(), current.parent()))
            selection->setCurrentIndex(current,
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return false;
    }

private:
    QAbstractItemView* m_view;
};

// Keeps a table's columns within its width (fitColumns).
class ColumnFitter : public QObject {
public:
    explicit ColumnFitter(QTableView* view) : QObject(view), m_view(view) {
        setObjectName(QLatin1String(COLUMN_FITTER));
        // The viewport is watched, not the view, because its width is what the columns really
        // have: it also changes when a vertical scroll bar appears or goes.
        view->viewport()->installEventFilter(this);
    }

    // The values are kept for later resizes. New contents alone do not trigger a fit, so call this
    // again after filling the table.
    void fit(int stretch, double share) {
        m_stretch = stretch;
        m_share = share;
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_view->viewport() && event->type() == QEvent::Resize) apply();
        return false;
    }

private:
    void apply() {
        QHeaderView* header = m_view->horizontalHeader();
        // QTableView keeps sizeHintForColumn protected; QAbstractItemView offers it.
        const QAbstractItemView* view = m_view;
        // The most that a column other than the stretched one may take. For a viewport of 600 px
        // and a share of 0.25 the cap is 150: a column whose contents need 90 gets 100 with its
        // air, one that needs 170 is cut to 150.
        const int cap = static_cast<int>(m_view->viewport()->width() * m_share);
        for (int col = 0; col < header->count(); ++col) {
            if (col == m_stretch) {
                header->setSectionResizeMode(col, QHeaderView::Stretch);
                continue;
            }
            // Fixed, so that the width set below holds; the user cannot drag these columns.
            header->setSectionResizeMode(col, QHeaderView::Fixed);
            // The heading counts as well as the cells, so a column of short values does not cut
            // its own title.
            const int wanted =
                std::max(view->sizeHintForColumn(col), header->sectionSizeHint(col)) + COLUMN_AIR;
            header->resizeSection(col, std::min(wanted, cap));
        }
    }

    QTableView* m_view;
    int m_stretch = 0;
    double m_share = 1.0;
};

// A screen's default button, held by a child of the screen.
class ScreenDefault : public QObject {
public:
    explicit ScreenDefault(QObject* screen) : QObject(screen) {
        setObjectName(QLatin1String(SCREEN_DEFAULT));
    }
    // Becomes null by itself when the button is destroyed, so a holder can outlive its button.
    QPointer<QPushButton> button;
};

// The default held by `screen` itself, if any.
ScreenDefault* screenDefaultOf(const QObject* screen) {
    // Only direct children are searched, so a screen nested inside this one does not lend it its
    // default. The class has no Q_OBJECT, hence dynamic_cast and not qobject_cast.
    return dynamic_cast<ScreenDefault*>(
        screen->findChild<QObject*>(QLatin1String(SCREEN_DEFAULT), Qt::FindDirectChildrenOnly));
}

bool isEnter(const QKeyEvent* key) { return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter; }

// Whether `widget` does something of its own with Enter.
bool usesEnter(QWidget* widget) {
    if (qobject_cast<LinkLabel*>(widget) != nullptr) return true;
    // An editable text takes Enter as a new line; a read-only one has no use for it, so there the
    // screen's default button gets the key.
    if (const auto* view = qobject_cast<QPlainTextEdit*>(widget)) return !view->isReadOnly();
    if (const auto* view = qobject_cast<QTextEdit*>(widget)) return !view->isReadOnly();
    return widget->property(OWN_ENTER).toBool();
}

// The enabled, shown default button of the screen holding `widget`; when `widget` is a window
// without focus, of its shown screen.
QPushButton* screenDefaultFor(QWidget* widget) {
    const auto usable = [](const ScreenDefault* holder) -> QPushButton* {
        QPushButton* button = holder->button;
        return button != nullptr && button->isEnabled() && button->isVisible() ? button : nullptr;
    };
    // The nearest holder going upwards decides, even when its button is hidden, disabled or gone:
    // the result is then null and no outer screen is asked.
    for (QWidget* w = widget; w != nullptr; w = w->parentWidget())
        if (const ScreenDefault* holder = screenDefaultOf(w)) return usable(holder);
    // With no focus there is no path to climb from, so the window's holders are searched and the
    // first one on a visible screen is used.
    if (widget->isWindow())
        for (const QObject* found : widget->findChildren<QObject*>(QLatin1String(SCREEN_DEFAULT)))
            if (const auto* screen = qobject_cast<QWidget*>(found->parent()); screen && screen->isVisible())
                if (const auto* holder = dynamic_cast<const ScreenDefault*>(found)) return usable(holder);
    return nullptr;
}

// Enter on a focused push button presses it; Enter elsewhere presses the screen's default button.
class KeyboardFilter : public QObject {
public:
    explicit KeyboardFilter(QObject* app) : QObject(app) { setObjectName(QLatin1String(KEYBOARD_FILTER)); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // A held key acts once, because its repeats are passed over. The Enter of the number pad
        // carries the keypad modifier and must still count, while combinations such as Ctrl+Enter
        // are left to others.
        if (!isEnter(key) || key->isAutoRepeat() ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        // A key event travels from the focus widget up to its parents, each time past this filter:
        // act only where it starts.
        QWidget* focus = QApplication::focusWidget();
        // The application's filter also sees the event on its way through the native window
        // object, which is no QWidget, so the cast gives null there. Without a focus widget only
        // the window itself is accepted.
        if (widget == nullptr || (focus != nullptr ? widget != focus : !widget->isWindow())) return false;
        // Dialogs, the message boxes of ask() among them, have their own default button and
        // handling of Enter.
        if (qobject_cast<QDialog*>(widget->window()) != nullptr) return false;
        if (qobject_cast<QPushButton*>(widget) != nullptr || qobject_cast<QToolButton*>(widget) != nullptr) {
            auto* button = static_cast<QAbstractButton*>(widget);
            // A disabled button swallows the key too: true is returned either way, so Enter on it
            // never falls through to the screen's default.
            if (button->isEnabled()) button->click();
            return true;
        }
        if (usesEnter(widget)) return false;
        if (QPushButton* fallback = screenDefaultFor(widget)) {
            fallback->click();
            return true;
        }
        return false;
    }
};

}  // namespace

// Later calls do nothing. A second filter would be needless work on every event of the program.
void installKeyboard(QApplication& app) {
    if (app.findChild<QObject*>(QLatin1String(KEYBOARD_FILTER), Qt::FindDirectChildrenOnly) != nullptr)
        return;
    app.installEventFilter(new KeyboardFilter(&app));
}

// A later call replaces the button. Passing null leaves the holder in place without a button, so
// Enter then presses nothing for this screen.
void setScreenDefault(QWidget* screen, QPushButton* button) {
    ScreenDefault* holder = screenDefaultOf(screen);
    if (holder == nullptr) holder = new ScreenDefault(screen);
    holder->button = button;
}

void setFieldEnterAction(QLineEdit* field, const std::function<void()>& action) {
    // Without this mark the keyboard filter could give Enter to the screen's default button and
    // consume it, and returnPressed would not be emitted. Calling this twice for a field connects
    // both actions.
    field->setProperty(OWN_ENTER, true);
    QObject::connect(field, &QLineEdit::returnPressed, field, action);
}

void setViewEnterAction(QAbstractItemView* view, const std::function<void()>& action) {
    view->setProperty(OWN_ENTER, true);
    // The signal is not tied to Enter alone: a double click, or a single one where the platform
    // activates items that way, runs the action as well.
    QObject::connect(view, &QAbstractItemView::activated, view, [action](const QModelIndex&) { action(); });
}

// Wraps the widget in a row of its own, which carries the side margins and the alignment. The
// stretch factor goes to that row within the column, so it shares out height, while the stretches
// inside the row only take up spare width.
void pack(QBoxLayout* column, QWidget* widget, const Pack& pack) {
    if (pack.above > 0) column->addSpacing(pack.above);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(pack.side, 0, pack.side, 0);
    row->setSpacing(0);
    switch (pack.align) {
        case Pack::Align::Fill:
            row->addWidget(widget);
            break;
        case Pack::Align::Left:
            row->addWidget(widget);
            row->addStretch();
            break;
        case Pack::Align::Centre:
            row->addStretch();
            row->addWidget(widget);
            row->addStretch();
            break;
    }
    column->addLayout(row, pack.stretch);
    if (pack.below > 0) column->addSpacing(pack.below);
}

QLabel* makeLabel(QWidget* parent, const QString& text, const QFont& font, const char* tone) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    // Names and messages are shown as they are, even if they look like markup. A null tone leaves
    // the label's look untouched.
    label->setTextFormat(Qt::PlainText);
    if (tone != nullptr) setTone(label, tone);
    return label;
}

// Starts empty and is filled in later by the caller. Long messages wrap, and the text can be
// selected, so that an error can be copied.
QLabel* makeMessageLabel(QWidget* parent, const QFont& font, const char* tone,
                         const QString& accessibleName) {
    QLabel* label = makeLabel(parent, QString(), font, tone);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setAccessibleName(accessibleName);
    return label;
}

// Does not wait for an answer: open() returns at once, and onAct runs later, only if the acting
// button is clicked. Whatever onAct captures must still be alive then.
void ask(QWidget* parent, const Question& question, std::function<void()> onAct) {
    auto* box =
        new QMessageBox(QMessageBox::Question, question.title, question.text, QMessageBox::NoButton, parent);
    box->setObjectName(QString::fromLatin1(question.name));
    // The box deletes itself once closed, so no caller has to keep or free it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* act = box->addButton(
        question.act, question.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    act->setObjectName(QString::fromLatin1(question.actName));
    QPushButton* keep = box->addButton(question.keep, QMessageBox::RejectRole);
    keep->setObjectName(QString::fromLatin1(question.keepName));
    // Enter and Escape both mean "keep", so acting always takes a deliberate choice of the other
    // button.
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [act, onAct = std::move(onAct)](QAbstractButton* clicked) {
                         if (clicked == act) onAct();
                     });
    box->open();
}

QScrollArea* makeScreenScroller(QWidget* owner, const QString& name) {
    auto* scroll = new QScrollArea(owner);
    scroll->setObjectName(name);
    // The contents take on the width of the area, and there is no horizontal bar, so what is put
    // inside has to wrap or shrink to fit; only the height scrolls.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);  // no Tab stop of its own: only the controls inside take it
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

QPushButton* makeButton(QWidget* parent, const QString& text, int width, int height, const QFont& font,
                        const char* tone) {
    auto* button = new QPushButton(text, parent);
    button->setFont(font);
    // At least `width`, and wider when its text needs it (a longer label, a bold focused look).
    button->setMinimumWidth(width);
    button->setFixedHeight(height);
    // Keeps layouts from stretching the button past its size hint when there is room to spare.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (tone != nullptr) setTone(button, tone);
    return button;
}

QPushButton* makeTextButton(QWidget* parent, const QString& text, int minWidth, int height, const QFont& font,
                            const char* tone) {
    // Unlike makeButton, the width comes from TextButton's own size hint, with minWidth as its
    // floor, so the room around the text is the same whatever the style reports.
    auto* button = new TextButton(text, minWidth, parent);
    button->setFont(font);
    button->setFixedHeight(height);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (tone != nullptr) setTone(button, tone);
    return button;
}

void setUpRowView(QAbstractItemView* view) {
    // Tab leaves the list for the next control instead of moving from cell to cell; the arrow keys
    // move between rows.
    view->setTabKeyNavigation(false);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    // The same width of frame with and without the focus, so that the rows do not move; on the views
    // of rows alone, not on their headings (item views too).
    view->setStyleSheet(
        QStringLiteral("QTableView, QListView { border: 2px solid palette(alternate-base); }"
                       "QTableView:focus, QListView:focus { border: 2px solid palette(bright-text); }"));
    if (view->findChild<QObject*>(QLatin1String(ROW_VIEW_FILTER), Qt::FindDirectChildrenOnly) == nullptr)
        view->installEventFilter(new RowViewFilter(view));
}

void fitColumns(QTableView* view, int stretch, double share) {
    auto* fitter = dynamic_cast<ColumnFitter*>(
        view->findChild<QObject*>(QLatin1String(COLUMN_FITTER), Qt::FindDirectChildrenOnly));
    if (fitter == nullptr) fitter = new ColumnFitter(view);
    fitter->fit(stretch, share);
}

LinkLabel::LinkLabel(QWidget* parent) : LinkLabel(QString(), parent) {}

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // A QLabel takes no focus by default; without this the link could not be reached with Tab, and
    // keyPressEvent would never run.
    setFocusPolicy(Qt::StrongFocus);
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
    if (isEnter(event) || event->key() == Qt::Key_Space) {
        // A held key emits once, but its repeats are accepted too, so that they do not travel on
        // to the parent.
        if (!event->isAutoRepeat()) Q_EMIT clicked();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
    // The link reacts when the button goes down, not when it is released.
    if (event->button() == Qt::LeftButton) Q_EMIT clicked();
    QLabel::mousePressEvent(event);
}

// The full text is kept apart from what the label shows, which may be shortened. The size hint
// depends on it, so the layout has to be told of the change.
void LinkLabel::setElidedText(const QString& text) {
    m_fullText = text;
    setToolTip(text);
    elide();
    updateGeometry();
}

QSize LinkLabel::sizeHint() const {
    if (m_fullText.isEmpty()) return QLabel::sizeHint();
    const int margins = 2 * margin() + contentsMargins().left() + contentsMargins().right();
    // Measured from the full text, not the shown one: otherwise a label that had once been
    // shortened would ask only for its short width and not grow back.
    return {fontMetrics().horizontalAdvance(m_fullText) + margins, QLabel::sizeHint().height()};
}

QSize LinkLabel::minimumSizeHint() const {
    if (m_fullText.isEmpty()) return QLabel::minimumSizeHint();
    // Lets a layout squeeze the label down to a few letters; with the full width as its minimum, a
    // long link would keep the window from getting narrower.
    return {fontMetrics().horizontalAdvance(QStringLiteral("www…")), QLabel::minimumSizeHint().height()};
}

void LinkLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void LinkLabel::elide() {
    if (m_fullText.isEmpty()) return;
    // Always cut from the full text, so widening the label brings the hidden part back. Setting
    // the text during a resize does not change the size hint's width, so it starts no cycle of
    // layouts.
    setText(fontMetrics().elidedText(m_fullText, Qt::ElideRight, contentsRect().width() - 2 * margin()));
}

void openLink(const std::string& url) {
    // Runs on a worker with its own copy of the address, so a browser that is slow to start does
    // not freeze the window.
    startWorker([url] { browser::open(url); });
}

}  // namespace listferry::gui
