/*
 * Gives the application its dark appearance and lets widgets choose a variant of it. applyLook
 * installs the style, palette, base font and one application-wide style sheet, built from the
 * colour constants here. Widgets then pick their rules through two dynamic properties, "tone" and
 * "surface", which setTone and setSurface write and the sheet's selectors read. The property
 * values must therefore match the names in the sheet exactly. The font and colour helpers serve
 * code that sets these directly.
 */
#include "gui/look.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <cmath>
#include <utility>

namespace listferry::gui {

namespace {

// Colours of the screens.
constexpr const char* GREEN = "#1DB954";
constexpr const char* GREEN_HOVER = "#17a349";
constexpr const char* RED = "#E53935";
constexpr const char* RED_HOVER = "#c62828";
constexpr const char* GREY = "#555555";
constexpr const char* GREY_HOVER = "#333333";
constexpr const char* GREY_TEXT = "#AAAAAA";
constexpr const char* LINK = "#5B9CF6";
constexpr const char* CONNECT = "#1f6aa5";
constexpr const char* CONNECT_HOVER = "#144870";
constexpr const char* GRAY30 = "#4D4D4D";
constexpr const char* GRAY20 = "#333333";
constexpr const char* X11_GRAY = "#BEBEBE";
constexpr const char* ORANGE = "#FFA500";

// The dark appearance with the green theme.
constexpr const char* WINDOW = "#242424";
constexpr const char* FRAME = "#2B2B2B";
constexpr const char* NESTED = "#333333";
constexpr const char* TEXT = "#DCE4EE";
constexpr const char* TEXT_DISABLED = "#999999";
constexpr const char* ENTRY = "#343638";
constexpr const char* ENTRY_BORDER = "#565B5E";
constexpr const char* PLACEHOLDER = "#9E9E9E";
constexpr const char* TEXTBOX = "#1D1E1E";
constexpr const char* TRACK = "#4A4D50";
constexpr const char* THEME = "#2FA572";
constexpr const char* THEME_HOVER = "#106A43";
constexpr const char* RADIO_BORDER = "#949A9F";
// The outline of the control that has the keyboard focus: light on every tone and surface.
constexpr const char* FOCUS = "#FFFFFF";

// A disabled button's background: its tone's colour faded towards the window's, so it reads as
// unavailable whatever its tone; the text keeps its colour.
constexpr double DISABLED_STRENGTH = 0.4;

// `colour` faded towards the window's background.
QString fadedColour(const char* colour) {
    // Each channel keeps 40 % of its distance from the window's. GREEN (29, 185, 84) over WINDOW
    // (36, 36, 36) gives 33.2, 95.6 and 55.2, rounded to 33, 96 and 55: "#216037". Without the
    // rounding, the cast would cut 95.6 down to 95.
    const QColor from(colour);
    const QColor to(WINDOW);
    auto mix = [](int a, int b) { return static_cast<int>(std::lround(b + (a - b) * DISABLED_STRENGTH)); };
    return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue()))
        .name();
}

// The background of disabled buttons, for each tone (the selector without a tone comes first, so the
// tones' own rules, more specific, win for toned buttons).
QString disabledButtonRules() {
    // A new button tone needs a row here as well as its rules in the sheet. Without one, the
    // general disabled rule wins, because it is as specific as the tone's normal rule and comes
    // later, and the button fades to the theme's colour instead of its own.
    const std::pair<const char*, const char*> tones[] = {
        {nullptr, THEME},           {button_tone::PRIMARY, GREEN},
        {button_tone::GREY, GREY},  {button_tone::CONNECT, CONNECT},
        {button_tone::CANCEL, RED}, {button_tone::SECONDARY, GRAY30},
    };
    QString rules;
    for (const auto& [tone, colour] : tones) {
        // The null tone stands for buttons with no tone, which an attribute selector could not
        // match.
        const QString selector =
            tone == nullptr ? QStringLiteral("QPushButton:disabled")
                            : QStringLiteral("QPushButton[tone=\"%1\"]:disabled").arg(QLatin1String(tone));
        rules += QStringLiteral("%1 { background-color: %2; }\n").arg(selector, fadedColour(colour));
    }
    return rules;
}

// Builds the sheet in three steps: a template with %NAME% placeholders, the replacement of each
// placeholder by its colour, and the disabled button rules added at the end.
QString styleSheetText() {
    // Some sizes depend on each other. A radio indicator is 16 + 2×3 = 22 pixels wide unchecked
    // and 10 + 2×6 = 22 checked, so it does not move when clicked, and its radius of 11 is half of
    // that, which keeps it round. Entries are at least 24 + 2×2 = 28 high, like the buttons. Hover
    // rules for buttons ask for :enabled, so a disabled button does not react to the pointer. The
    // primary tone repeats its white text for :disabled, or the general rule's grey could apply.
    const QString sheet = QStringLiteral(R"(
QLabel[tone="green"] { color: %GREEN%; }
QLabel[tone="red"] { color: %RED%; }
QLabel[tone="grey_text"] { color: %GREY_TEXT%; }
QLabel[tone="gray"] { color: %X11_GRAY%; }
QLabel[tone="orange"] { color: %ORANGE%; }
QLabel[tone="white"] { color: white; }
QLabel[tone="link"] { color: %LINK%; }

QPushButton { background-color: %THEME%; color: %TEXT%; border: none; border-radius: 6px;
              padding: 0px 8px; min-height: 28px; }
QPushButton:hover:enabled { background-color: %THEME_HOVER%; }
QPushButton:disabled { color: %TEXT_DISABLED%; }
QPushButton:focus { border: 2px solid %FOCUS%; }
QPushButton[tone="primary"] { background-color: %GREEN%; color: white; }
QPushButton[tone="primary"]:hover:enabled { background-color: %GREEN_HOVER%; }
QPushButton[tone="primary"]:disabled { color: white; }
QPushButton[tone="grey"] { background-color: %GREY%; }
QPushButton[tone="grey"]:hover:enabled { background-color: %GREY_HOVER%; }
QPushButton[tone="connect"] { background-color: %CONNECT%; }
QPushButton[tone="connect"]:hover:enabled { background-color: %CONNECT_HOVER%; }
QPushButton[tone="cancel"] { background-color: %RED%; }
QPushButton[tone="cancel"]:hover:enabled { background-color: %RED_HOVER%; }
QPushButton[tone="secondary"] { background-color: %GRAY30%; }
QPushButton[tone="secondary"]:hover:enabled { background-color: %GRAY20%; }

QFrame[surface="round8"] { background-color: %FRAME%; border-radius: 8px; }
QFrame[surface="round10"] { background-color: %FRAME%; border-radius: 10px; }
QFrame[surface="round12"] { background-color: %FRAME%; border-radius: 12px; }
QFrame[surface="separator"] { background-color: %GRAY30%; border: none; }

QLineEdit { background-color: %ENTRY%; color: %TEXT%; border: 2px solid %ENTRY_BORDER%;
            border-radius: 6px; padding: 0px 6px; min-height: 24px; }
QLineEdit:disabled { color: %TEXT_DISABLED%; }
QLineEdit:focus { border-color: %FOCUS%; }

QComboBox { background-color: %ENTRY%; color: %TEXT%; border: 2px solid %ENTRY_BORDER%;
            border-radius: 6px; padding: 0px 6px; min-height: 24px; }
QComboBox:disabled { color: %TEXT_DISABLED%; }
QComboBox:focus { border-color: %FOCUS%; }
QComboBox QAbstractItemView { background-color: %ENTRY%; color: %TEXT%; }

QPlainTextEdit { background-color: %TEXTBOX%; color: %TEXT%; border: none; border-radius: 6px;
                 padding: 2px; }
QPlainTextEdit:focus, QTextEdit:focus { border: 2px solid %FOCUS%; }

QLabel:focus { border: 1px solid %FOCUS%; border-radius: 3px; }
QRadioButton:focus, QCheckBox:focus { border: 1px solid %FOCUS%; border-radius: 4px; }

QProgressBar { background-color: %TRACK%; border: none; border-radius: 9px; }
QProgressBar::chunk { background-color: %THEME%; border-radius: 9px; }

QRadioButton { spacing: 8px; }
QRadioButton::indicator { width: 16px; height: 16px; border-radius: 11px;
                          border: 3px solid %RADIO_BORDER%; background: transparent; }
QRadioButton::indicator:hover { border-color: %THEME_HOVER%; }
QRadioButton::indicator:checked { width: 10px; height: 10px; border: 6px solid %THEME%; }
QRadioButton::indicator:checked:hover { border-color: %THEME_HOVER%; }

QScrollArea { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 12px; margin: 0px; }
QScrollBar::handle:vertical { background: %GRAY30%; border-radius: 6px; min-height: 24px; }
QScrollBar::handle:vertical:hover { background: #696969; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }
)");
    // The closing percent sign keeps names apart: "%GREEN%" does not occur inside "%GREEN_HOVER%",
    // so the order of rows does not matter. A placeholder used in the sheet needs a row here, or
    // its name stays in the text where a colour belongs.
    const std::pair<const char*, const char*> colours[] = {
        {"%GREEN_HOVER%", GREEN_HOVER},
        {"%GREEN%", GREEN},
        {"%RED_HOVER%", RED_HOVER},
        {"%RED%", RED},
        {"%GREY_HOVER%", GREY_HOVER},
        {"%GREY_TEXT%", GREY_TEXT},
        {"%GREY%", GREY},
        {"%LINK%", LINK},
        {"%CONNECT_HOVER%", CONNECT_HOVER},
        {"%CONNECT%", CONNECT},
        {"%GRAY30%", GRAY30},
        {"%GRAY20%", GRAY20},
        {"%X11_GRAY%", X11_GRAY},
        {"%ORANGE%", ORANGE},
        {"%FRAME%", FRAME},
        {"%TEXT_DISABLED%", TEXT_DISABLED},
        {"%TEXT%", TEXT},
        {"%ENTRY_BORDER%", ENTRY_BORDER},
        {"%ENTRY%", ENTRY},
        {"%TEXTBOX%", TEXTBOX},
        {"%TRACK%", TRACK},
        {"%THEME_HOVER%", THEME_HOVER},
        {"%THEME%", THEME},
        {"%RADIO_BORDER%", RADIO_BORDER},
        {"%FOCUS%", FOCUS},
    };
    QString out = sheet;
    for (const auto& [key, value] : colours) out.replace(QLatin1String(key), QLatin1String(value));
    // Added after the replacement because these rules already hold final colours. Their place
    // after the sheet also lets the general disabled background win over rules of equal weight.
    return out + disabledButtonRules();
}

// Covers what the sheet leaves to the style, such as placeholder text, selections and tooltips.
// Both draw on the same constants, so a colour changed above changes in both.
QPalette darkPalette() {
    QPalette palette;
    const QColor text(TEXT);
    palette.setColor(QPalette::Window, QColor(WINDOW));
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(ENTRY));
    palette.setColor(QPalette::AlternateBase, QColor(NESTED));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(THEME));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(THEME));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor(PLACEHOLDER));
    palette.setColor(QPalette::ToolTipBase, QColor(FRAME));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Link, QColor(LINK));
    // Must come after the calls above: setColor without a group writes the role for every group,
    // the disabled one included, and would overwrite these greys.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(TEXT_DISABLED));
    return palette;
}

}  // namespace

void applyLook(QApplication& app) {
    // create() returns null when the style is not available, and the current style then stays.
    // setStyle takes ownership of the new one, so nothing is deleted here.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
    QApplication::setPalette(darkPalette());
    QFont base = QApplication::font();
    // Set in pixels, like the lengths in the sheet, so text and boxes keep their proportions.
    base.setPixelSize(13);
    QApplication::setFont(base);
    app.setStyleSheet(styleSheetText());
}

void setTone(QWidget* widget, const char* tone) {
    // Skips the costly restyling when the tone is already set, so callers may repeat the call at
    // every update.
    if (toneOf(widget) == QLatin1String(tone)) return;
    widget->setProperty("tone", QString::fromLatin1(tone));
    // Qt does not evaluate property selectors again when a property changes. Removing and
    // reapplying the style makes it match the rules anew; without this the widget would keep its
    // old colours.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// A widget that never received a tone gives an empty string, since the missing property converts
// to one.
QString toneOf(const QWidget* widget) { return widget->property("tone").toString(); }

// Unlike setTone, this does not restyle the widget, so call it before the frame is first shown.
// The attribute asks Qt to paint the background that the sheet gives.
void setSurface(QWidget* frame, const char* surface) {
    frame->setProperty("surface", QString::fromLatin1(surface));
    frame->setAttribute(Qt::WA_StyledBackground, true);
}

QFont fontPx(int pixelSize, bool bold, bool underline) {
    // Works on a copy of the application font, so the family follows applyLook while the size and
    // weight change only for the caller.
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}

// The same red as the sheet's, for text coloured in code, where no selector reaches.
QColor redText() { return QColor(RED); }

QFont courierPx(int pixelSize) {
    QFont font(QStringLiteral("Courier"));
    // The hint and the fixed pitch guide Qt's choice of a substitute when Courier is not
    // installed, so that columns of text still line up.
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(pixelSize);
    return font;
}

}  // namespace listferry::gui
