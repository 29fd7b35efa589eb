// The look: a disabled button of every tone shows dimmed, and the control that has the keyboard
// focus carries a clear outline, whatever its kind.
#include "gui/look.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "gui/views/widgets.h"

using namespace listferry::gui;

// Builds one control inside its parent.
using Make = std::function<QWidget*(QWidget*)>;
// QFETCH hands column values over as QVariant, so the factory type has to be a known metatype
// before it can fill the "make" column. The macro specialises a Qt template and therefore stands
// outside the namespaces.
Q_DECLARE_METATYPE(Make)

namespace {

// The colour at (x, y) of `widget` as it is drawn now.
QColor pixelOf(QWidget* widget, int x, int y) { return widget->grab().toImage().pixelColor(x, y); }

}  // namespace

// Rows run one at a time on a fresh window: init() makes an empty one with a vertical layout, the
// test adds its control, showWindow() activates it, and pixelOf() reads colours from the rendered
// widget. Reading pixels checks the result of the style, whichever rule produced it.
class TestLook : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QTEST_MAIN builds a QApplication when widgets are in use, so the cast yields a valid pointer
    // to dereference. The look is set once and stays for the later windows.
    void initTestCase() { applyLook(*qobject_cast<QApplication*>(QCoreApplication::instance())); }
    void init() {
        m_window = std::make_unique<QWidget>();
        m_window->setLayout(new QVBoxLayout);
    }
    // The controls are children of the window and die with it, so the tests delete nothing
    // themselves.
    void cleanup() { m_window.reset(); }

    void disabledButtonsOfEveryToneAreDimmed_data() {
        QTest::addColumn<QString>("tone");  // empty: the theme's own button
        QTest::newRow("theme") << QString();
        for (const char* tone : {button_tone::PRIMARY, button_tone::GREY, button_tone::CONNECT,
                                 button_tone::CANCEL, button_tone::SECONDARY})
            QTest::newRow(tone) << QString::fromLatin1(tone);
    }
    void disabledButtonsOfEveryToneAreDimmed() {
        QFETCH(QString, tone);
        const QByteArray toneName = tone.toLatin1();
        // An empty tone becomes a null pointer, which asks for the theme's own button. For the
        // other rows toneName is a named variable because constData() points into it and must stay
        // valid during the call.
        QPushButton* button = makeButton(m_window.get(), QStringLiteral("Continuar →"), 200, 44, fontPx(15),
                                         tone.isEmpty() ? nullptr : toneName.constData());
        m_window->layout()->addWidget(button);
        showWindow();
        // Row 22 is half of the 44 passed for the height. Both samples use the same point, so the
        // enabled state is what changes between them.
        const QColor enabled = pixelOf(button, 10, 22);  // left of the centred text
        button->setEnabled(false);
        const QColor disabled = pixelOf(button, 10, 22);
        QVERIFY2(enabled != disabled, qPrintable(enabled.name()));
        // Dimmed: darker, closer to the window's background.
        QVERIFY2(disabled.lightness() < enabled.lightness(),
                 qPrintable(disabled.name() + " " + enabled.name()));
        QCOMPARE(button->cursor().shape(), Qt::ArrowCursor);
    }

    // Each kind of control, unfocused and then focused: the left edge turns to the light outline.
    void focusedControlsShowAClearOutline_data() {
        QTest::addColumn<Make>("make");
        QTest::newRow("button") << Make([](QWidget* parent) {
            return makeButton(parent, QStringLiteral("Guardar"), 120, 34, fontPx(13), button_tone::PRIMARY);
        });
        QTest::newRow("line edit") << Make([](QWidget* parent) { return new QLineEdit(parent); });
        QTest::newRow("radio button")
            << Make([](QWidget* parent) { return new QRadioButton(QStringLiteral("Todas"), parent); });
        QTest::newRow("check box") << Make(
            [](QWidget* parent) { return new QCheckBox(QStringLiteral("Favoritos"), parent); });
        QTest::newRow("text view") << Make([](QWidget* parent) {
            auto* view = new QPlainTextEdit(parent);
            view->setReadOnly(true);
            return view;
        });
        QTest::newRow("drop-down") << Make([](QWidget* parent) {
            auto* combo = new QComboBox(parent);
            combo->addItems({QStringLiteral("Nunca"), QStringLiteral("Cada día")});
            return combo;
        });
        QTest::newRow("link label") << Make([](QWidget* parent) {
            auto* link = new LinkLabel(QStringLiteral("guía"), parent);
            setTone(link, tone::LINK);
            return link;
        });
    }
    void focusedControlsShowAClearOutline() {
        QFETCH(Make, make);
        // A second focusable widget takes the focus first. Without it the control might get the
        // focus as soon as the window is activated, and there would be no unfocused colour to
        // compare with.
        auto* other = new QLineEdit(m_window.get());
        QWidget* control = make(m_window.get());
        m_window->layout()->addWidget(other);
        m_window->layout()->addWidget(control);
        showWindow();
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
        // Column 0 is where the left edge of the outline lies, and half the height keeps the
        // sample away from the corners.
        const int y = control->height() / 2;
        const QColor unfocused = pixelOf(control, 0, y);
        control->setFocus();
        QTRY_VERIFY(control->hasFocus());
        const QColor focused = pixelOf(control, 0, y);
        // Lightness runs from 0 to 255. Both sides of 200 are checked, so a control whose edge is
        // light even without the focus does not pass.
        QVERIFY2(focused.lightness() > 200 && unfocused.lightness() < 200,
                 qPrintable(unfocused.name() + " -> " + focused.name()));
    }

private:
    // A widget reports hasFocus() only while its window is active, so showing the window is not
    // enough for the focus test.
    void showWindow() {
        m_window->show();
        QApplication::setActiveWindow(m_window.get());
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    std::unique_ptr<QWidget> m_window;
};

QTEST_MAIN(TestLook)
#include "look_test.moc"
