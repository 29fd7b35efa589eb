#include "gui/views/results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QVBoxLayout>
#include <array>
#include <optional>
#include <system_error>

#include "gui/app.h"
#include "gui/look.h"
#include "gui/views/widgets.h"
#include "platform/files/private_file.h"

namespace listferry::gui {

namespace {

// What the report file gave: its lines, or a one-line reason why it could not be shown.
struct Report {
    QStringList lines;  // each with its line end, read as "\n"
    std::optional<QString> problem;
};

// The most of the report the screen shows: some 150,000 not-found tracks. A longer report is not
// shown (the screen says so), but can still be exported.
constexpr std::size_t MAX_SHOWN_REPORT_BYTES = std::size_t{16} * 1024 * 1024;

constexpr std::size_t COPY_CHUNK = std::size_t{64} * 1024;

Report readReport(const std::filesystem::path& path) {
    const QString name = QString::fromStdString(path.filename().string());
    std::optional<std::string> read;
    try {
        read = files::read_private_file(path, {.max_bytes = MAX_SHOWN_REPORT_BYTES});
    } catch (const files::UnsafeFileError& e) {
        if (e.reason == files::UnsafeFileError::Reason::too_long)
            return {{},
                    QStringLiteral("El informe «%1» es demasiado grande para mostrarlo aquí (más de "
                                   "16 MiB); puede exportarlo.")
                        .arg(name)};
        return {{}, QStringLiteral("El informe «%1» no es un archivo normal y no se muestra.").arg(name)};
    } catch (const std::runtime_error&) {
        return {{}, QStringLiteral("No se pudo leer el informe «%1».").arg(name)};
    }
    if (!read) return {};
    const std::string& raw = *read;
    QStringDecoder decode(QStringDecoder::Utf8);
    QString text = decode(QByteArray::fromRawData(raw.data(), static_cast<qsizetype>(raw.size())));
    if (decode.hasError()) return {{}, QStringLiteral("El informe «%1» no es texto UTF-8 válido.").arg(name)};

    // "\r\n" and a lone "\r" end a line as "\n" does.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    Report report;
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        const qsizetype stop = end < 0 ? text.size() : end + 1;
        report.lines.append(text.mid(start, stop - start));
        start = stop;
    }
    return report;
}

// A line that names a track: not blank, and neither a rule of "=" nor a "Playlist: " header.
bool isTrackLine(const QString& line) {
    return !line.trimmed().isEmpty() && !line.startsWith(QLatin1Char('=')) &&
           !line.startsWith(QLatin1String("Playlist: "));
}

}  // namespace

void copyReport(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    auto fail = [](const char* what, const fs::path& path, int error) {
        throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
    };
    // The report sits in the working folder, where a link or FIFO may have been planted under its
    // name: it is read through a descriptor that follows no link and only as a regular file.
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) fail("open", from, errno);
    const auto closeIn = qScopeGuard([in] { ::close(in); });
    struct stat source {};
    if (::fstat(in, &source) != 0) fail("stat", from, errno);
    if (!S_ISREG(source.st_mode)) fail("open", from, EINVAL);

    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, source.st_mode & 07777);
    if (out < 0) fail("open", to, errno);
    const auto closeOut = qScopeGuard([out] { ::close(out); });
    std::array<char, COPY_CHUNK> chunk{};
    for (;;) {
        const ssize_t n = ::read(in, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("read", from, errno);
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, chunk.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) fail("write", to, errno);
            done += w;
        }
    }
    if (::fchmod(out, source.st_mode & 07777) != 0) fail("chmod", to, errno);
    const timespec times[2] = {source.st_atim, source.st_mtim};
    if (::futimens(out, times) != 0) fail("utimensat", to, errno);
}

ResultsView::ResultsView(QWidget* parent, ListferryApp& app) : ScreenView(parent), m_app(app) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    pack(column, makeLabel(this, QStringLiteral("Resultado de la sincronización"), fontPx(22, true)),
         {.above = 36, .below = 4});
    _summary_lbl = makeLabel(this, QString(), fontPx(15), tone::GRAY);
    _summary_lbl->setObjectName(QStringLiteral("_summary_lbl"));
    _summary_lbl->setAlignment(Qt::AlignHCenter);
    pack(column, _summary_lbl, {.below = 20});

    auto* cards = new QWidget(this);
    auto* grid = new QGridLayout(cards);
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setHorizontalSpacing(16);
    for (int col = 0; col < 3; ++col) grid->setColumnStretch(col, 1);
    _ok_card = makeStatCard(cards, grid, 0, QStringLiteral("✓ Correctas"), QStringLiteral("0"), tone::GREEN);
    _fail_card = makeStatCard(cards, grid, 1, QStringLiteral("✗ Fallidas"), QStringLiteral("0"), tone::RED);
    _nf_card =
        makeStatCard(cards, grid, 2, QStringLiteral("⚠ No encontradas"), QStringLiteral("0"), tone::ORANGE);
    _ok_card->setObjectName(QStringLiteral("_ok_card"));
    _fail_card->setObjectName(QStringLiteral("_fail_card"));
    _nf_card->setObjectName(QStringLiteral("_nf_card"));
    pack(column, cards, {.side = 60, .align = Pack::Align::Fill});

    auto* nfFrame = new QFrame(this);
    nfFrame->setObjectName(QStringLiteral("nf_frame"));
    setSurface(nfFrame, surface::ROUND8);
    nfFrame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* nfColumn = new QVBoxLayout(nfFrame);
    nfColumn->setContentsMargins(0, 0, 0, 0);
    nfColumn->setSpacing(0);
    pack(nfColumn, makeLabel(nfFrame, QStringLiteral("Canciones no encontradas en Tidal:"), fontPx(14, true)),
         {.above = 8, .side = 10, .align = Pack::Align::Left});
    _nf_box = new QPlainTextEdit(nfFrame);
    _nf_box->setObjectName(QStringLiteral("_nf_box"));
    _nf_box->setReadOnly(true);
    _nf_box->setFont(courierPx(13));
    _nf_box->setMinimumHeight(130);
    pack(nfColumn, _nf_box, {.above = 4, .below = 8, .side = 6, .align = Pack::Align::Fill, .stretch = 1});
    pack(column, nfFrame, {.above = 16, .side = 60, .align = Pack::Align::Fill, .stretch = 1});

    auto* buttons = new QWidget(this);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* newSyncBtn = makeButton(buttons, QStringLiteral("Nueva sincronización"), 180, 28, fontPx(14, true),
                                  button_tone::PRIMARY);
    newSyncBtn->setObjectName(QStringLiteral("_new_sync_btn"));
    _export_btn = makeButton(buttons, QStringLiteral("Exportar lista (.txt)"), 180, 28, fontPx(13),
                             button_tone::SECONDARY);
    _export_btn->setObjectName(QStringLiteral("_export_btn"));
    auto* homeBtn =
        makeButton(buttons, QStringLiteral("Volver al inicio"), 140, 28, fontPx(13), button_tone::SECONDARY);
    homeBtn->setObjectName(QStringLiteral("_home_btn"));
    row->addWidget(newSyncBtn);
    row->addWidget(_export_btn);
    row->addWidget(homeBtn);
    connect(newSyncBtn, &QPushButton::clicked, this, [this] { m_app.show(Screen::SyncOptions); });
    connect(_export_btn, &QPushButton::clicked, this, [this] { exportNotFound(); });
    connect(homeBtn, &QPushButton::clicked, this, [this] { m_app.show(Screen::Auth); });
    pack(column, buttons, {.above = 18, .below = 18});
}

QLabel* ResultsView::makeStatCard(QWidget* parent, QGridLayout* grid, int col, const QString& label,
                                  const QString& value, const char* color) {
    auto* card = new QFrame(parent);
    setSurface(card, surface::ROUND10);
    card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 10, 0, 10);
    column->setSpacing(0);
    pack(column, makeLabel(card, label, fontPx(14), tone::GRAY), {.above = 10, .below = 2});
    QLabel* valueLbl = makeLabel(card, value, fontPx(28, true), color);
    pack(column, valueLbl, {.below = 10});
    grid->addWidget(card, 0, col);
    return valueLbl;
}

std::filesystem::path ResultsView::reportPath() const {
    const auto& results = m_app.app_state.results;
    return results ? results->not_found_file : std::string(NOT_FOUND_FILE);
}

void ResultsView::on_show() {
    const std::optional<SyncResults>& results = m_app.app_state.results;
    const qsizetype correct = results ? static_cast<qsizetype>(results->successful.size()) : 0;
    const qsizetype withErrors = results ? static_cast<qsizetype>(results->failed.size()) : 0;
    _ok_card->setText(QString::number(correct));
    _fail_card->setText(QString::number(withErrors));

    const Report report = readReport(reportPath());
    qsizetype notFound = 0;
    for (const QString& line : report.lines)
        if (isTrackLine(line)) ++notFound;
    _nf_card->setText(QString::number(notFound));

    _nf_box->clear();
    if (report.problem)
        _nf_box->setPlainText(*report.problem);
    else if (!report.lines.isEmpty())
        _nf_box->setPlainText(report.lines.join(QString()));
    else
        _nf_box->setPlainText(QStringLiteral("¡Todo encontrado! No hay canciones sin match en Tidal."));

    _summary_lbl->setText(QStringLiteral("%1 playlists procesadas   ·   %2 correctas   ·   %3 con errores")
                              .arg(correct + withErrors)
                              .arg(correct)
                              .arg(withErrors));
}

void ResultsView::exportNotFound() {
    const std::filesystem::path report = reportPath();
    std::error_code error;
    if (!std::filesystem::is_regular_file(report, error)) return;

    auto* dialog = new QFileDialog(window(), QStringLiteral("Guardar lista de canciones no encontradas"));
    dialog->setObjectName(QStringLiteral("export_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QStringLiteral("txt"));
    dialog->setNameFilters({QStringLiteral("Text files (*.txt)"), QStringLiteral("All files (*.*)")});
    if (!m_app.exportFolder().isEmpty()) dialog->setDirectory(m_app.exportFolder());
    dialog->selectFile(QStringLiteral("canciones_no_encontradas.txt"));
    const std::filesystem::path source = std::filesystem::absolute(report, error);
    connect(dialog, &QFileDialog::fileSelected, this, [source](const QString& chosen) {
        if (chosen.isEmpty()) return;
        try {
            copyReport(source, std::filesystem::path(QFile::encodeName(chosen).toStdString()));
        } catch (const std::exception&) {
            // An export that fails leaves everything as it was, without a message.
        }
    });
    dialog->open();
}

}  // namespace listferry::gui
