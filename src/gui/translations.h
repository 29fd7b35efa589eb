// translations.h: Qt's own texts (standard buttons, file and message dialogs, line-edit menus) in
// Spanish, like the rest of the window.
// Threads: GUI thread, at program start (before the first window).
#pragma once

class QApplication;

namespace listferry::gui {

// Installs Qt's Spanish catalogues "qtbase_es" and, when present, "qt_es" from Qt's translations
// folder into `app`. Returns whether "qtbase_es" was found and installed; without it Qt's texts stay
// in English and nothing else changes.
bool installSpanishTranslations(QApplication& app);

}  // namespace listferry::gui
