#include "gui/views/widgets.h"

#include <QBoxLayout>
#include <QMouseEvent>
#include <QResizeEvent>

#include "gui/look.h"
#include "gui/workers.h"
#include "platform/browser/browser.h"

namespace listferry::gui {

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
    label->setTextFormat(Qt::PlainText);
    if (tone != nullptr) setTone(label, tone);
    return label;
}

QPushButton* makeButton(QWidget* parent, const QString& text, int width, int height, const QFont& font,
                        const char* tone) {
    auto* button = new QPushButton(text, parent);
    button->setFont(font);
    button->setFixedSize(width, height);
    if (tone != nullptr) setTone(button, tone);
    return button;
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) Q_EMIT clicked();
    QLabel::mousePressEvent(event);
}

void LinkLabel::setElidedText(const QString& text) {
    m_fullText = text;
    setToolTip(text);
    elide();
    updateGeometry();
}

QSize LinkLabel::sizeHint() const {
    if (m_fullText.isEmpty()) return QLabel::sizeHint();
    const int margins = 2 * margin() + contentsMargins().left() + contentsMargins().right();
    return {fontMetrics().horizontalAdvance(m_fullText) + margins, QLabel::sizeHint().height()};
}

QSize LinkLabel::minimumSizeHint() const {
    if (m_fullText.isEmpty()) return QLabel::minimumSizeHint();
    return {fontMetrics().horizontalAdvance(QStringLiteral("www…")), QLabel::minimumSizeHint().height()};
}

void LinkLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void LinkLabel::elide() {
    if (m_fullText.isEmpty()) return;
    setText(fontMetrics().elidedText(m_fullText, Qt::ElideRight, contentsRect().width() - 2 * margin()));
}

void openLink(const std::string& url) {
    startWorker([url] { browser::open(url); });
}

}  // namespace listferry::gui
