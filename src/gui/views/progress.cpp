#include "gui/views/progress.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/sync/retry.h"
#include "gui/app.h"
#include "gui/engine_facade.h"
#include "gui/error_help.h"
#include "gui/look.h"
#include "gui/run_lines.h"
#include "gui/run_marker.h"
#include "gui/stdout_diversion.h"
#include "gui/views/widgets.h"
#include "gui/workers.h"
#include "platform/console/failure_text.h"

namespace listferry::gui {

namespace {

// The text stream behind the run's standard output: each write whose text is not white space only
// becomes one call of the callback, with the text unchanged; every write counts as fully written.
// Safe from any thread (the callback must be).
class GuiLogStream {
public:
    explicit GuiLogStream(std::function<void(const QString&)> callback) : m_callback(std::move(callback)) {}

    std::size_t write(std::string_view text) const {
        const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        if (!decoded.trimmed().isEmpty()) m_callback(decoded);
        return text.size();
    }
    void flush() const {}

private:
    const std::function<void(const QString&)> m_callback;
};

// The engine's colour codes that the log shows as colour: red text, and back to plain.
constexpr QStringView RED_ON = u"\x1b[91m";
constexpr QStringView COLOUR_OFF = u"\x1b[0m";

// The trace that the failed state writes into the log: the step of the run in which the failure
// arose, then the kind and message of the failure and of each failure nested in it.
QString describeFailure(const std::vector<console::FailureLink>& chain, const std::string& step) {
    std::string out = "Failed in: " + step + "\n";
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const console::FailureLink& link = chain[i];
        if (link.known())
            out += (i == 0 ? "" : "Caused by ") + link.kind() + ": " + link.message + "\n";
        else
            out += i == 0 ? "A failure of unknown kind\n" : "Caused by a failure of unknown kind\n";
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return QString::fromStdString(out);
}

// The run settings of app_state: the engine's defaults, less the playlists the user left out (in
// the mode of all playlists, the only one they apply to).
SyncConfig configFor(const AppState& state) {
    SyncConfig config = SyncConfig::object();
    if (state.sync_mode == MODE_ALL && !state.excluded_playlists.empty())
        config["excluded_playlists"] = state.excluded_playlists;
    return config;
}

// The mode, the link and the preview in app_state as the engine's request.
sync::SyncRequest requestFor(const AppState& state) {
    sync::SyncRequest request{sync::SyncMode::all, {}, state.preview};
    if (state.sync_mode == MODE_FAVORITES) request.mode = sync::SyncMode::favorites;
    if (state.sync_mode == MODE_SPECIFIC) {
        request.mode = sync::SyncMode::playlist;
        request.playlist_reference = state.specific_uri;
    }
    return request;
}

// The screen's title while a run is under way, and once it has ended.
QString runningTitle(bool preview) {
    return preview ? QStringLiteral("Vista previa…") : QStringLiteral("Sincronizando…");
}
QString endedTitle(bool preview) {
    return preview ? QStringLiteral("Vista previa") : QStringLiteral("Sincronización");
}

// The engine's stage message as the status line shows it: a preview says so instead of syncing.
QString stageText(const QString& message, bool preview) {
    if (!preview) return message;
    static const QString syncing = QStringLiteral("Sincronizando: ");
    if (message.startsWith(syncing)) return QStringLiteral("Vista previa: ") + message.mid(syncing.size());
    if (message == QLatin1String("Sincronizando favoritos..."))
        return QStringLiteral("Vista previa: favoritos…");
    if (message == QLatin1String("Favoritos sincronizados"))
        return QStringLiteral("Vista previa: favoritos revisados");
    if (message == QLatin1String("Sincronización completada"))
        return QStringLiteral("Vista previa completada");
    if (message == QLatin1String("Sincronización cancelada")) return QStringLiteral("Vista previa cancelada");
    return message;
}

// The tooltips of the results button while it is disabled: what it waits for.
QString resultsLaterTip() {
    return QStringLiteral("Los resultados estarán disponibles cuando termine la sincronización");
}
QString noResultsTip() {
    return QStringLiteral("La sincronización no terminó: no hay resultados que mostrar");
}

// What a run copies, in the words of the notice shown when it did not end.
QString describeRun(const AppState& state) {
    if (state.sync_mode == MODE_FAVORITES) return QStringLiteral("tus favoritos");
    if (state.sync_mode == MODE_SPECIFIC)
        return QStringLiteral("la playlist %1").arg(QString::fromStdString(state.specific_uri));
    return QStringLiteral("todas tus playlists");
}

// What the status line says while a run of that mode reads its first data.
QString firstStatusFor(const AppState& state) {
    if (state.sync_mode == MODE_FAVORITES)
        return state.preview ? QStringLiteral("Vista previa: favoritos…")
                             : QStringLiteral("Sincronizando favoritos…");
    if (state.sync_mode == MODE_SPECIFIC) return QStringLiteral("Cargando playlist…");
    return QStringLiteral("Cargando playlists…");
}

// The colour of a log line of `tone`; invalid for the plain text colour.
QColor lineColour(LineTone tone) {
    switch (tone) {
        case LineTone::good:
            return QColor(QStringLiteral("#4ade80"));
        case LineTone::bad:
            return redText();
        case LineTone::note:
            return QColor(QStringLiteral("#fbbf24"));
        case LineTone::plain:
            break;
    }
    return {};
}

}  // namespace

ProgressView::ProgressView(QWidget* parent, ListferryApp& app) : ScreenView(parent), m_app(app) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _title_lbl = makeLabel(this, QStringLiteral("Sincronizando…"), fontPx(22, true));
    _title_lbl->setObjectName(QStringLiteral("_title_lbl"));
    pack(column, _title_lbl, {.above = 36, .below = 4});
    // A failure's message can be long: it wraps, and can be selected and copied.
    _status_lbl =
        makeMessageLabel(this, fontPx(15), tone::GRAY, QStringLiteral("Estado de la sincronización"));
    _status_lbl->setObjectName(QStringLiteral("_status_lbl"));
    _status_lbl->setText(QStringLiteral("Iniciando…"));
    pack(column, _status_lbl, {.side = 60, .align = Pack::Align::Fill});
    _help_lbl = makeMessageLabel(this, fontPx(14), tone::WHITE, QStringLiteral("Qué hacer"));
    _help_lbl->setObjectName(QStringLiteral("_help_lbl"));
    _help_lbl->hide();
    pack(column, _help_lbl, {.above = 6, .side = 60, .align = Pack::Align::Fill});
    column->addSpacing(16);
    _progress = new QProgressBar(this);
    _progress->setObjectName(QStringLiteral("_progress"));
    _progress->setFixedSize(600, 18);
    _progress->setTextVisible(false);
    _progress->setRange(0, 1);
    _progress->setValue(0);
    _progress->setAccessibleName(QStringLiteral("Progreso"));
    pack(column, _progress, {.below = 4});
    _progress_lbl = makeLabel(this, QStringLiteral("0 / ?"), fontPx(13), tone::GRAY);
    _progress_lbl->setObjectName(QStringLiteral("_progress_lbl"));
    pack(column, _progress_lbl, {.below = 16});

    auto* logFrame = new QFrame(this);
    logFrame->setObjectName(QStringLiteral("log_frame"));
    setSurface(logFrame, surface::ROUND8);
    logFrame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* logLayout = new QVBoxLayout(logFrame);
    logLayout->setContentsMargins(4, 4, 4, 4);
    _log = new QPlainTextEdit(logFrame);
    _log->setObjectName(QStringLiteral("_log"));
    _log->setReadOnly(true);
    _log->setFont(courierPx(13));
    _log->setMinimumHeight(120);
    _log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    _log->setAccessibleName(QStringLiteral("Registro de la sincronización"));
    // The log follows its end, also when a long line's wrapping is laid out after it was added,
    // unless the user has scrolled up to read: then new lines leave the view where it is.
    QScrollBar* logBar = _log->verticalScrollBar();
    connect(logBar, &QScrollBar::valueChanged, this,
            [this, logBar](int value) { m_followLog = value >= logBar->maximum(); });
    connect(logBar, &QScrollBar::rangeChanged, this, [this, logBar](int, int maximum) {
        if (m_followLog) logBar->setValue(maximum);
    });
    logLayout->addWidget(_log, 3);
    // The engine's own lines (English, as the console program prints them), one click away.
    _details_btn = new QToolButton(logFrame);
    _details_btn->setObjectName(QStringLiteral("_details_btn"));
    _details_btn->setText(QStringLiteral("Detalles técnicos"));
    _details_btn->setCheckable(true);
    _details_btn->setArrowType(Qt::RightArrow);
    _details_btn->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _details_btn->setAutoRaise(true);
    _details_btn->setFont(fontPx(12));
    _details_btn->setToolTip(QStringLiteral("Las líneas del motor de sincronización, tal como las escribe"));
    logLayout->addWidget(_details_btn, 0, Qt::AlignLeft);
    _details = new QPlainTextEdit(logFrame);
    _details->setObjectName(QStringLiteral("_details"));
    _details->setReadOnly(true);
    _details->setFont(courierPx(12));
    _details->setMinimumHeight(100);
    _details->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    _details->setAccessibleName(QStringLiteral("Detalles técnicos"));
    _details->hide();
    logLayout->addWidget(_details, 2);
    QScrollBar* detailsBar = _details->verticalScrollBar();
    connect(detailsBar, &QScrollBar::valueChanged, this,
            [this, detailsBar](int value) { m_followDetails = value >= detailsBar->maximum(); });
    connect(detailsBar, &QScrollBar::rangeChanged, this, [this, detailsBar](int, int maximum) {
        if (m_followDetails) detailsBar->setValue(maximum);
    });
    connect(_details_btn, &QToolButton::toggled, this, [this](bool shown) {
        _details->setVisible(shown);
        _details_btn->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
    });
    pack(column, logFrame, {.side = 50, .align = Pack::Align::Fill, .stretch = 1});

    auto* buttons = new QWidget(this);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    _cancel_btn = makeButton(buttons, QStringLiteral("Cancelar"), 130, 28, fontPx(13), button_tone::CANCEL);
    _cancel_btn->setObjectName(QStringLiteral("_cancel_btn"));
    _results_btn = makeButton(buttons, QStringLiteral("Ver resultados  →"), 180, 44, fontPx(14, true),
                              button_tone::PRIMARY);
    _results_btn->setObjectName(QStringLiteral("_results_btn"));
    _results_btn->setEnabled(false);
    _results_btn->setToolTip(resultsLaterTip());
    row->addWidget(_cancel_btn, 0, Qt::AlignVCenter);
    row->addWidget(_results_btn, 0, Qt::AlignVCenter);
    connect(_cancel_btn, &QPushButton::clicked, this, [this] {
        if (m_cancelGoesBack)
            m_app.show(Screen::SyncOptions);
        else
            _on_cancel();
    });
    connect(_results_btn, &QPushButton::clicked, this, [this] { m_app.show(Screen::Results); });
    setScreenDefault(this, _results_btn);
    pack(column, buttons, {.above = 18, .below = 18});

    // While a stop is under way, the status counts its seconds.
    m_stopTicker = new QTimer(this);
    m_stopTicker->setInterval(1000);
    connect(m_stopTicker, &QTimer::timeout, this, [this] { showStopping(); });
}

void ProgressView::on_show() {
    Q_ASSERT(QThread::currentThread() == thread());
    ++m_run;
    m_running = true;
    m_preview = m_app.app_state.preview;
    _title_lbl->setText(runningTitle(m_preview));
    m_stop = std::stop_source();
    _results_btn->setEnabled(false);
    _results_btn->setToolTip(resultsLaterTip());
    showCancelButton();
    _progress->setRange(0, 1);
    _progress->setValue(0);
    _progress_lbl->setText(QStringLiteral("0 / ?"));
    m_stage.clear();
    setStatus(QStringLiteral("Iniciando…"), tone::GRAY);
    _help_lbl->clear();
    _help_lbl->hide();
    _clear_log();
    m_followLog = true;
    m_followDetails = true;
    m_stopTicker->stop();
    m_stopStatus.clear();
    _cancel_btn->setFocus();
    m_app.app_state.results.reset();
    m_app.app_state.failures.clear();

    const AppState& state = m_app.app_state;
    // A preview changes nothing in TIDAL: there is nothing for a later run to complete.
    if (!m_preview) markRunStarted(describeRun(state));
    RunInputs inputs{requestFor(state), configFor(state), state.spotify_session, state.tidal_session,
                     firstStatusFor(state)};
    RunLink link{m_app.engine(), m_app.poster(), this, m_run, m_stop.get_token()};
    startWorker([link = std::move(link), inputs = std::move(inputs)] { _run_sync(link, inputs); });
}

void ProgressView::_run_sync(const RunLink& link, const RunInputs& inputs) {
    // Every call to the screen goes through here: later on the GUI thread, unless a newer run began.
    const auto post = [&link](std::function<void(ProgressView&)> call) {
        link.poster.post([view = link.view, run = link.run, call = std::move(call)] {
            if (view->m_run == run) call(*view);
        });
    };
    const sync::ProgressCallback progress = [&post](int current, int total, const std::string& message) {
        post([current, total, text = QString::fromStdString(message)](ProgressView& view) {
            view._update_progress(current, total, text);
        });
    };

    SyncResults results;
    enum class Ending { Done, Failed, Aborted } ending = Ending::Done;
    QString trace;
    QString help;
    {
        const GuiLogStream stream(
            [&post](const QString& text) { post([text](ProgressView& view) { view._append_log(text); }); });
        std::optional<StdoutDiversion> diversion;
        try {
            diversion.emplace([&stream](std::string_view text) { stream.write(text); });
        } catch (const std::system_error& e) {
            std::cerr << "The run's log stays on standard output: " << e.what() << std::endl;
        }

        post([text = inputs.firstStatus](ProgressView& view) { view._update_progress(0, 0, text); });
        try {
            // The window has no settings file: every run takes the engine's defaults.
            const RunControls controls{
                .stop = link.stop,
                .searchProgress =
                    [&post](int done, int total) {
                        post([done, total](ProgressView& view) { view.showSearchProgress(done, total); });
                    },
                .events =
                    [&post](const sync::RunEvent& event) {
                        post([event](ProgressView& view) { view.showRunEvent(event); });
                    }};
            results = link.engine->run_sync(inputs.request, inputs.config, inputs.spotifySession,
                                            inputs.tidalSession, progress, controls);
        } catch (const sync::SyncAborted&) {
            ending = Ending::Aborted;
        } catch (const sync::RunFailed& failure) {
            ending = Ending::Failed;
            const std::vector<console::FailureLink> cause =
                console::failure_chain(console::nested_cause(failure));
            trace = describeFailure(cause, failure.step);
            help = errorHelp(std::current_exception());
        } catch (...) {  // the engine names the step of each failure; this is only a safety net
            ending = Ending::Failed;
            const std::vector<console::FailureLink> chain = console::failure_chain(std::current_exception());
            trace = describeFailure(chain, "preparing the run");
            help = errorHelp(std::current_exception());
        }
    }  // standard output is back here, and every line it carried has been posted

    switch (ending) {
        case Ending::Aborted:
            post([](ProgressView& view) { view.onAborted(); });
            break;
        case Ending::Failed:
            post([trace, help](ProgressView& view) { view._on_error(trace, help); });
            break;
        case Ending::Done:
            post([results](ProgressView& view) { view._on_done(results); });
            break;
    }
}

void ProgressView::_update_progress(int current, int total, const QString& message) {
    if (!m_running) return;
    m_stage = stageText(message, m_preview);
    if (!m_stop.stop_requested()) setStatus(m_stage, tone::GRAY);
    if (total > 0) {
        _progress->setRange(0, total);
        _progress->setValue(current);
        // The bar counts what is done; the counter names the item under way, as the log does
        // ("[3/12] Processing playlist"), until all are done.
        _progress_lbl->setText(QStringLiteral("%1 / %2").arg(std::min(current + 1, total)).arg(total));
        if (current >= total) _progress_lbl->setText(QStringLiteral("%1 / %1").arg(total));
    }
}

void ProgressView::showSearchProgress(int done, int total) {
    if (!m_running || m_stop.stop_requested()) return;
    // The total counts the songs that still have no match on TIDAL, not the playlist's songs.
    const QString searching =
        QStringLiteral("Buscando en Tidal las canciones aún sin emparejar: %1 de %2").arg(done).arg(total);
    setStatus(m_stage.isEmpty() ? searching : m_stage + QStringLiteral("  ·  ") + searching, tone::GRAY);
}

void ProgressView::showRunEvent(const sync::RunEvent& event) {
    if (!m_running) return;
    addLine(describeEvent(event, m_preview));
    if (event.kind == sync::RunEvent::Kind::playlist_failed) {
        FailureReason why = playlistFailureReason(event);
        m_app.app_state.failures.push_back({event.playlist, std::move(why.reason), std::move(why.detail)});
    }
}

void ProgressView::addLine(const RunLine& line) {
    if (line.text.isEmpty()) return;
    QTextCursor end(_log->document());
    end.movePosition(QTextCursor::End);
    QTextCharFormat format;
    const QColor colour = lineColour(line.tone);
    if (colour.isValid()) format.setForeground(colour);
    // Names come from the services: no control character reaches the view.
    QString text = line.text;
    for (QChar& c : text)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F)) c = QChar(0xFFFD);
    end.insertText(text + QLatin1Char('\n'), format);
    if (m_followLog) _log->verticalScrollBar()->setValue(_log->verticalScrollBar()->maximum());
}

void ProgressView::_append_log(const QString& text) {
    QTextCursor end(_details->document());
    end.movePosition(QTextCursor::End);
    QTextCharFormat plain;
    QTextCharFormat red;
    red.setForeground(redText());
    const QTextCharFormat* format = &plain;
    QString run;
    auto flush = [&] {
        if (!run.isEmpty()) end.insertText(run, *format);
        run.clear();
    };
    // The engine's own colour codes become colour; no other control character reaches the view.
    for (qsizetype i = 0; i < text.size();) {
        const QStringView rest = QStringView(text).sliced(i);
        if (rest.startsWith(RED_ON) || rest.startsWith(COLOUR_OFF)) {
            flush();
            const bool on = rest.startsWith(RED_ON);
            format = on ? &red : &plain;
            i += on ? RED_ON.size() : COLOUR_OFF.size();
            continue;
        }
        const char16_t c = text[i].unicode();
        run += c != u'\n' && (c < 0x20 || (c >= 0x7F && c <= 0x9F)) ? QChar(0xFFFD) : text[i];
        ++i;
    }
    run += QLatin1Char('\n');
    flush();
    if (m_followDetails) _details->verticalScrollBar()->setValue(_details->verticalScrollBar()->maximum());
}

void ProgressView::_clear_log() {
    _log->clear();
    _details->clear();
}

void ProgressView::_on_done(const SyncResults& results) {
    m_app.app_state.results = results;
    _results_btn->setEnabled(true);
    _results_btn->setToolTip(QString());
    m_stopTicker->stop();
    addLine(describeEnding(results));
    if (results.stopped) {
        // What was done stays done; the next run picks up the rest. The bar stays where it stopped.
        const int total =
            static_cast<int>(results.successful.size() + results.failed.size() + results.not_reached.size());
        const int done = static_cast<int>(results.successful.size() + results.failed.size());
        if (total > 0) {
            _progress->setRange(0, total);
            _progress->setValue(done);
            _progress_lbl->setText(QStringLiteral("%1 / %2").arg(done).arg(total));
        }
        setStatus(
            m_preview ? QStringLiteral("Vista previa cancelada") : QStringLiteral("Sincronización cancelada"),
            tone::ORANGE);
        showBackButton();
    } else if (m_preview) {
        setStatus(QStringLiteral("¡Vista previa completada! No se cambió nada en Tidal."), tone::GREEN);
        _progress->setValue(_progress->maximum());
        _cancel_btn->setEnabled(false);
    } else {
        markRunEnded();
        setStatus(QStringLiteral("¡Sincronización completada!"), tone::GREEN);
        _progress->setValue(_progress->maximum());
        _cancel_btn->setEnabled(false);
    }
    runEnded();
}

void ProgressView::_on_error(const QString& tb, const QString& help) {
    m_stopTicker->stop();
    // The headline is Spanish; the engine's own words stay in the technical details (`tb`).
    setStatus(help.isEmpty() ? QStringLiteral("La sincronización falló por un error inesperado")
                             : QStringLiteral("La sincronización falló"),
              tone::RED);
    _help_lbl->setText(help);
    _help_lbl->setVisible(!help.isEmpty());
    addLine({help.isEmpty() ? QStringLiteral("✗ La sincronización falló. «Detalles técnicos» muestra dónde.")
                            : QStringLiteral("✗ La sincronización falló: ") + help,
             LineTone::bad});
    _append_log(QStringLiteral("\n--- ERROR ---\n") + tb);
    _results_btn->setToolTip(noResultsTip());
    showBackButton();
    runEnded();
}

void ProgressView::onAborted() {
    m_stopTicker->stop();
    addLine({QStringLiteral("✗ La sincronización se detuvo tras agotar los reintentos"), LineTone::bad});
    setStatus(QStringLiteral("La sincronización se detuvo tras agotar los reintentos"), tone::RED);
    _results_btn->setToolTip(noResultsTip());
    showBackButton();
    runEnded();
}

void ProgressView::runEnded() {
    m_running = false;
    // The keyboard goes on from the way forward: the results, else back to the options.
    if (isVisible()) (_results_btn->isEnabled() ? _results_btn : _cancel_btn)->setFocus();
    _title_lbl->setText(endedTitle(m_preview));  // the status line says how it ended
    m_app.runEnded();
}

void ProgressView::_on_cancel() {
    cancelRun(QStringLiteral("Cancelando… (la operación en curso terminará)"));
}

void ProgressView::cancelRun(const QString& status) {
    if (!m_running) return;
    if (!m_stop.stop_requested()) {
        m_stop.request_stop();
        m_stopClock.start();
        m_stopTicker->start();
    }
    m_stopStatus = status;
    _title_lbl->setText(m_preview ? QStringLiteral("Deteniendo la vista previa…")
                                  : QStringLiteral("Deteniendo la sincronización…"));
    showStopping();
    _cancel_btn->setEnabled(false);
}

void ProgressView::showStopping() {
    if (!m_running) {
        m_stopTicker->stop();
        return;
    }
    const qint64 seconds = m_stopClock.isValid() ? m_stopClock.elapsed() / 1000 : 0;
    setStatus(seconds > 0 ? QStringLiteral("%1 · %2 s").arg(m_stopStatus).arg(seconds) : m_stopStatus,
              tone::ORANGE);
}

void ProgressView::showCancelButton() {
    m_cancelGoesBack = false;
    _cancel_btn->setText(QStringLiteral("Cancelar"));
    _cancel_btn->setEnabled(true);
    setTone(_cancel_btn, button_tone::CANCEL);
}

void ProgressView::showBackButton() {
    m_cancelGoesBack = true;
    _cancel_btn->setText(QStringLiteral("Volver"));
    _cancel_btn->setEnabled(true);
    setTone(_cancel_btn, button_tone::SECONDARY);
}

void ProgressView::setStatus(const QString& text, const char* tone) {
    _status_lbl->setText(text);
    setTone(_status_lbl, tone);
}

}  // namespace listferry::gui
