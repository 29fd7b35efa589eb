// widgets.h: small builders shared by the screens: labels and buttons with their look, the
// packing of an item into a column with space above and below, link labels, opening a link, lists
// and tables of rows that fit their width and take the keyboard as one control, and the window's
// keyboard: Enter and Space press the focused button, Enter elsewhere presses the screen's default
// button, unless the focused widget was given an Enter action of its own.
// Threads: GUI thread only, except openLink (any thread).
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <functional>
#include <string>

class QAbstractItemView;
class QApplication;
class QBoxLayout;
class QKeyEvent;
class QLineEdit;
class QMouseEvent;
class QTableView;

class QScrollArea;

namespace listferry::gui {

// Where an item sits in a column: free space above and below, side margins, and whether it
// stretches across the row or sits centred or left-aligned.
struct Pack {
    int above = 0;
    int below = 0;
    int side = 0;
    enum class Align { Centre, Left, Fill } align = Align::Centre;
    int stretch = 0;  // vertical stretch: >0 takes the column's remaining height
};

// Adds `widget` to `column` as `pack` says.
void pack(QBoxLayout* column, QWidget* widget, const Pack& pack);

// A label with `font` and, when given, a tone (look.h).
QLabel* makeLabel(QWidget* parent, const QString& text, const QFont& font, const char* tone = nullptr);

// A label for a message of any length (an error, what to do, where a file went): it wraps, is
// centred, and its text can be selected and copied with the mouse and the keyboard.
QLabel* makeMessageLabel(QWidget* parent, const QFont& font, const char* tone, const QString& accessibleName);

// A button `height` pixels high and at least `width` wide (wider when its text needs it), with `font`
// and, when given, a tone (look.h).
// A question over `parent` with a button that acts and one that keeps things as they are (the
// default, and Escape). The box deletes itself when closed.
struct Question {
    const char* name;  // the box's object name
    QString title;
    QString text;
    QString act;  // the acting button's text
    const char* actName;
    QString keep;  // the other button's text
    const char* keepName;
    bool destructive = false;  // the acting button undoes something (else it accepts)
};

// Opens `question` without waiting; `onAct` runs when its acting button is pressed.
void ask(QWidget* parent, const Question& question, std::function<void()> onAct);

// A frameless scroll area filling `owner`, without a Tab stop or a sideways bar, whose transparent
// viewport shows the window's colour; the caller sets its widget.
QScrollArea* makeScreenScroller(QWidget* owner, const QString& name);

QPushButton* makeButton(QWidget* parent, const QString& text, int width, int height, const QFont& font,
                        const char* tone = nullptr);

// A button `height` pixels high and as wide as its text, with room for the padding and the focus
// frame, but at least `minWidth`; its width follows its text when setText changes it.
QPushButton* makeTextButton(QWidget* parent, const QString& text, int minWidth, int height, const QFont& font,
                            const char* tone = nullptr);

// Makes `view` a list of rows that the keyboard treats as one control: Tab and Shift+Tab enter and
// leave it in one press while the arrows move between rows; a click or an arrow selects the whole
// row, one at a time; entering it by Tab marks its current row (the first when it has none) as
// selected, and a light frame shows that it has the focus.
void setUpRowView(QAbstractItemView* view);

// Fits the columns of `view` to its width, now and whenever the view is resized: column `stretch`
// takes the width the others leave; each other column is as wide as its contents and heading, but
// at most `share` of the width (a longer text is cut with "…", its tooltip holds it whole). Call
// again after filling the view.
void fitColumns(QTableView* view, int stretch, double share);

// A label that emits clicked() when the primary mouse button is pressed on it, or Enter or Space
// while it has the focus; it takes the focus by Tab and by click. With setElidedText it may also
// shrink below its text's width, showing the text cut with "…".
class LinkLabel : public QLabel {
    Q_OBJECT

public:
    explicit LinkLabel(QWidget* parent = nullptr);
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

    // Shows `text` whole when it fits, otherwise its start and "…"; the tooltip holds it whole.
    void setElidedText(const QString& text);
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString m_fullText;  // empty: the label shows its text as set
};

// Installs the window's keyboard handling into `app` (once, at program start): Enter on a focused
// push button presses it, as Space does; Enter anywhere else in a screen presses the screen's default
// button (setScreenDefault) when it is enabled and shown, except where the focused widget uses Enter
// itself: a link label, an editable text view, a field given an action by setFieldEnterAction.
// Dialogs keep their own default and Escape handling. Calling it again changes nothing.
void installKeyboard(QApplication& app);

// Makes `button` the default of `screen`: Enter pressed in `screen` while the focus is on no button
// (nor on a widget that uses Enter itself) presses it, when it is enabled and shown. A later call
// replaces the default; nullptr removes it. REQUIRES: installKeyboard ran.
void setScreenDefault(QWidget* screen, QPushButton* button);

// Enter in `field` runs `action` (when the field's input is acceptable) instead of the screen's
// default button.
void setFieldEnterAction(QLineEdit* field, const std::function<void()>& action);

// Enter on the current row of `view` (and a double click on a row) runs `action` instead of the
// screen's default button.
void setViewEnterAction(QAbstractItemView* view, const std::function<void()>& action);

// Opens `url` in the default browser on a worker thread (the opener may wait for the browser).
void openLink(const std::string& url);

}  // namespace listferry::gui
