#include "gui/run_marker.h"

#include <QDateTime>
#include <QStringList>
#include <exception>
#include <filesystem>
#include <iostream>

#include "gui/run_lines.h"
#include "platform/files/private_file.h"

namespace listferry::gui {

namespace {

// The mark holds two lines: when the run started, and what it copied. Anything longer is no mark of ours.
constexpr std::size_t MAX_MARK_BYTES = 4096;
// How the mark stores its time; the notice shows it in the user's own way.
constexpr const char* MARK_TIME_FORMAT = "yyyy-MM-dd HH:mm";

// The mark's time as the window writes dates ("18 dic 2026, 10:49"); as stored when it is no time of ours.
QString shownTime(const QString& stored) {
    const QDateTime time = QDateTime::fromString(stored, QString::fromLatin1(MARK_TIME_FORMAT));
    return time.isValid() ? dateTimeText(time) : stored;
}

}  // namespace

void markRunStarted(const QString& what) {
    const QString text = QDateTime::currentDateTime().toString(QString::fromLatin1(MARK_TIME_FORMAT)) +
                         QLatin1Char('\n') + QString(what).replace(QLatin1Char('\n'), QLatin1Char(' ')) +
                         QLatin1Char('\n');
    try {
        files::write_private_file(RUN_MARKER_FILE, text.toStdString());
    } catch (const std::exception& e) {
        std::cerr << "Could not mark the run as under way: " << e.what() << std::endl;
    }
}

void markRunEnded() {
    std::error_code error;
    std::filesystem::remove(RUN_MARKER_FILE, error);
    if (error) std::cerr << "Could not remove " << RUN_MARKER_FILE << ": " << error.message() << std::endl;
}

std::optional<QString> interruptedRunNotice() {
    std::optional<std::string> mark;
    try {
        mark = files::read_private_file(RUN_MARKER_FILE, {.max_bytes = MAX_MARK_BYTES});
    } catch (const std::exception&) {
        mark = std::string();  // present but unreadable: it still says a run did not end
    }
    if (!mark) return std::nullopt;
    const QStringList lines = QString::fromUtf8(mark->data(), static_cast<qsizetype>(mark->size()))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString detail = lines.size() >= 2
                               ? QStringLiteral(" (%1, iniciada el %2)").arg(lines[1], shownTime(lines[0]))
                               : QString();
    return QStringLiteral(
               "La última sincronización%1 no llegó a terminar: se canceló, se cerró la ventana o se "
               "interrumpió el programa.\n\nSincroniza de nuevo para completarla; lo que ya se copió "
               "a Tidal no se repite.")
        .arg(detail);
}

}  // namespace listferry::gui
