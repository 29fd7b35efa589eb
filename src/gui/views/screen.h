// screen.h: what every screen of the window provides. A screen is built whole in its constructor,
// lives as long as the window and changes screens only through ListferryApp::show.
// Threads: GUI thread only.
#pragma once

#include <QWidget>

namespace listferry::gui {

class ScreenView : public QWidget {
public:
    using QWidget::QWidget;

    // Brings the screen's display up to date, or resets it; runs each time the screen is brought to
    // the front, before it becomes visible. May throw; the screen then stays behind.
    virtual void on_show() = 0;

    // The control that takes the keyboard once the screen is in front: its way forward. Null: the
    // focus stays where the screen's own on_show put it.
    [[nodiscard]] virtual QWidget* firstFocus() const { return nullptr; }
};

}  // namespace listferry::gui
