#include "gui/translations.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QString>
#include <QTranslator>

namespace listferry::gui {

namespace {

// Loads catalogue `name` from `folder` into a translator owned by `app`; false when missing.
bool installCatalogue(QApplication& app, const QString& name, const QString& folder) {
    auto* translator = new QTranslator(&app);
    if (!translator->load(name, folder) || !QApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

}  // namespace

bool installSpanishTranslations(QApplication& app) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const bool base = installCatalogue(app, QStringLiteral("qtbase_es"), folder);
    installCatalogue(app, QStringLiteral("qt_es"), folder);  // the other Qt modules' texts, if shipped
    return base;
}

}  // namespace listferry::gui
