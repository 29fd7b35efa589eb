// listferry: the window. Prepares the engine's store in the working directory, then shows the
// connection screen and runs the event loop until the window is closed.
#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "engine/startup.h"
#include "gui/app.h"
#include "gui/engine_facade.h"
#include "gui/look.h"
#include "gui/workers.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    listferry::gui::applyLook(app);
    try {
        listferry::start_engine();
    } catch (const std::exception& e) {
        QMessageBox::critical(
            nullptr, QStringLiteral("Listferry Sync"),
            QStringLiteral("No se pudo iniciar Listferry Sync.\n\n%1").arg(QString::fromUtf8(e.what())));
        return 1;
    }
    listferry::gui::ListferryApp window(listferry::gui::makeRealEngine());
    window.show();
    return listferry::gui::runUntilClosed(app);
}
