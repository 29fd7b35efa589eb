// widgets.h: small builders shared by the screens: labels and buttons with their look, the
// packing of an item into a column with space above and below, link labels, opening a link.
// Threads: GUI thread only, except openLink (any thread).
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <string>

class QBoxLayout;
class QMouseEvent;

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

// A button `width` x `height` pixels with `font` and, when given, a tone (look.h).
QPushButton* makeButton(QWidget* parent, const QString& text, int width, int height, const QFont& font,
                        const char* tone = nullptr);

// A label that emits clicked() when the primary mouse button is pressed on it. With
// setElidedText it may also shrink below its text's width, showing the text cut with "…".
class LinkLabel : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;

    // Shows `text` whole when it fits, otherwise its start and "…"; the tooltip holds it whole.
    void setElidedText(const QString& text);
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString m_fullText;  // empty: the label shows its text as set
};

// Opens `url` in the default browser on a worker thread (the opener may wait for the browser).
void openLink(const std::string& url);

}  // namespace listferry::gui
