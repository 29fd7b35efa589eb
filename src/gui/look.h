// look.h: the window's one look, set once at program start before any window exists: a dark
// palette with the green theme, and the colour tones that screens give their labels, buttons and
// frames through a "tone" or "surface" property, styled by the application's style sheet.
// Threads: GUI thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QApplication;
class QWidget;

namespace listferry::gui {

// Label tones.
namespace tone {
inline constexpr const char* GREEN = "green";          // success texts
inline constexpr const char* RED = "red";              // error texts
inline constexpr const char* GREY_TEXT = "grey_text";  // muted texts of the connection screen
inline constexpr const char* GRAY = "gray";            // status and description texts
inline constexpr const char* ORANGE = "orange";        // cancelling, not-found count
inline constexpr const char* WHITE = "white";
inline constexpr const char* LINK = "link";  // clickable help links
}  // namespace tone

// Button tones; a button without one takes the theme's green.
namespace button_tone {
inline constexpr const char* PRIMARY = "primary";      // green, white text also when disabled
inline constexpr const char* GREY = "grey";            // secondary buttons of the connection screen
inline constexpr const char* CONNECT = "connect";      // a service that is not connected
inline constexpr const char* CANCEL = "cancel";        // red
inline constexpr const char* SECONDARY = "secondary";  // gray30, secondary buttons of other screens
}  // namespace button_tone

// Frame surfaces.
namespace surface {
inline constexpr const char* ROUND8 = "round8";
inline constexpr const char* ROUND10 = "round10";
inline constexpr const char* ROUND12 = "round12";
inline constexpr const char* SEPARATOR = "separator";
}  // namespace surface

// Fusion style, the dark palette, a 13-pixel base font and the tone style sheet.
void applyLook(QApplication& app);

// Gives `widget` a tone (label or button) and restyles it at once.
void setTone(QWidget* widget, const char* tone);
// The widget's tone, empty when it has none.
QString toneOf(const QWidget* widget);
// Gives `frame` a surface.
void setSurface(QWidget* frame, const char* surface);

// The default family at `pixelSize` pixels.
QFont fontPx(int pixelSize, bool bold = false, bool underline = false);
// "Courier" (any fixed-width face when missing) at `pixelSize` pixels.
QFont courierPx(int pixelSize);
// The theme's red, for red text inside a text view (the run's log).
QColor redText();

}  // namespace listferry::gui
