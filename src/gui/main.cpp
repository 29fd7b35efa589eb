// listferry: the window. Reads the command line (before Qt, so --help and --version need no
// display), enters the data folder when --data-dir asks for one, prepares the engine's store there,
// sets up the look, the keyboard and Qt's texts in Spanish, then shows the connection screen (with a
// warning when others can write in the working folder) and runs the event loop until the window is
// closed.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QStandardPaths>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "engine/store/startup.h"
#include "gui/app.h"
#include "gui/command_line.h"
#include "gui/engine_facade.h"
#include "gui/look.h"
#include "gui/run_marker.h"
#include "gui/translations.h"
#include "gui/views/widgets.h"
#include "gui/workers.h"
#include "platform/files/data_dir.h"

namespace {

// The user's documents folder, or the home folder when there is none yet.
QString documentsFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
}

}  // namespace

int main(int argc, char** argv) {
    listferry::gui::WindowOptions options;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const auto status = listferry::gui::readCommandLine(args, options, std::cout, std::cerr))
        return *status;

    QApplication app(argc, argv);
    // The installed launcher's id: Wayland compositors match the window to the launcher and its icon
    // by it. X11 matches the class, the program's name "listferry", by the launcher's StartupWMClass.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.listferry.Sync"));
    listferry::gui::applyLook(app);
    listferry::gui::installKeyboard(app);
    listferry::gui::installSpanishTranslations(app);  // without the catalogues Qt's texts stay English
    try {
        if (options.dataDir) listferry::files::enter_data_dir(*options.dataDir);
        listferry::start_engine();
    } catch (const std::exception& e) {
        std::cerr << "listferry: " << e.what() << std::endl;
        QMessageBox::critical(
            nullptr, QStringLiteral("Listferry Sync"),
            QStringLiteral("No se pudo iniciar Listferry Sync.\n\n%1").arg(QString::fromUtf8(e.what())));
        return 1;
    }
    listferry::gui::ListferryApp window(listferry::gui::makeRealEngine());
    if (options.dataDir) window.setExportFolder(documentsFolder());
    window.show();
    try {
        if (const auto warning = listferry::shared_folder_warning()) {
            std::cerr << "listferry: " << *warning << std::endl;
            if (const auto text = listferry::gui::sharedFolderWarning(std::filesystem::current_path()))
                window.showStartWarning(*text);
        }
    } catch (const std::exception& e) {
        std::cerr << "listferry: " << e.what() << std::endl;  // the folder check is a warning only
    }
    if (const auto notice = listferry::gui::interruptedRunNotice()) window.showStartNotice(*notice);
    return listferry::gui::runUntilClosed(app);
}
