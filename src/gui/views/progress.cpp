#include "gui/views/progress.h"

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
#include <QVBoxLayout>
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
#include "gui/look.h"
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

// The message of the outermost failure, as the status line shows it.
QString failureMessage(const std::vector<console::FailureLink>& chain) {
    if (chain.empty() || !chain.front().known()) return QStringLiteral("error desconocido");
    return QString::fromUtf8(chain.front().message.c_str());
}

// The mode and the link in app_state as the engine's request.
sync::SyncRequest requestFor(const AppState& state) {
    if (state.sync_mode == MODE_FAVORITES) return {sync::SyncMode::favorites, {}};
    if (state.sync_mode == MODE_SPECIFIC) return {sync::SyncMode::playlist, state.specific_uri};
    return {sync::SyncMode::all, {}};
}

// What the status line says while a run of that mode reads its first data.
QString firstStatusFor(const AppState& state) {
    if (state.sync_mode == MODE_FAVORITES) return QStringLiteral("Sincronizando favoritos…");
    if (state.sync_mode == MODE_SPECIFIC) return QStringLiteral("Cargando playlist…");
    return QStringLiteral("Cargando playlists…");
}

}  // namespace

ProgressView::ProgressView(QWidget* parent, ListferryApp& app)
    : ScreenView(parent), m_app(app), m_cancelled(std::make_shared<std::atomic<bool>>(false)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    pack(column, makeLabel(this, QStringLiteral("Sincronizando…"), fontPx(22, true)),
         {.above = 36, .below = 4});
    _status_lbl = makeLabel(this, QStringLiteral("Iniciando…"), fontPx(15), tone::GRAY);
    _status_lbl->setObjectName(QStringLiteral("_status_lbl"));
    pack(column, _status_lbl, {.below = 16});
    _progress = new QProgressBar(this);
    _progress->setObjectName(QStringLiteral("_progress"));
    _progress->setFixedSize(600, 18);
    _progress->setTextVisible(false);
    _progress->setRange(0, 1);
    _progress->setValue(0);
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
    _log->setMinimumHeight(200);
    _log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The log shows its end also when a long line's wrapping is laid out after it was added.
    connect(_log->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int maximum) { _log->verticalScrollBar()->setValue(maximum); });
    logLayout->addWidget(_log);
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
    row->addWidget(_cancel_btn, 0, Qt::AlignVCenter);
    row->addWidget(_results_btn, 0, Qt::AlignVCenter);
    connect(_cancel_btn, &QPushButton::clicked, this, [this] {
        if (m_cancelGoesBack)
            m_app.show(Screen::SyncOptions);
        else
            _on_cancel();
    });
    connect(_results_btn, &QPushButton::clicked, this, [this] { m_app.show(Screen::Results); });
    pack(column, buttons, {.above = 18, .below = 18});
}

void ProgressView::on_show() {
    Q_ASSERT(QThread::currentThread() == thread());
    ++m_run;
    m_cancelled = std::make_shared<std::atomic<bool>>(false);
    _results_btn->setEnabled(false);
    showCancelButton();
    _progress->setRange(0, 1);
    _progress->setValue(0);
    _progress_lbl->setText(QStringLiteral("0 / ?"));
    setStatus(QStringLiteral("Iniciando…"), tone::GRAY);
    _clear_log();
    m_app.app_state.results.reset();

    const AppState& state = m_app.app_state;
    RunInputs inputs{requestFor(state), state.spotify_session, state.tidal_session, firstStatusFor(state)};
    RunLink link{m_app.engine(), m_app.poster(), this, m_run, m_cancelled};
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
    QString message;
    QString trace;
    {
        const GuiLogStream stream(
            [&post](const QString& text) { post([text](ProgressView& view) { view._append_log(text); }); });
        std::optional<StdoutDiversion> diversion;
        try {
            diversion.emplace([&stream](std::string_view text) { stream.write(text); });
        } catch (const std::system_error& e) {
            std::cerr << "The run's log stays on standard output: " << e.what() << std::endl;
        }

        post([text = inputs.firstStatus](ProgressView& view) { view._update_progress(0, 1, text); });
        try {
            // The window has no settings file: every run takes the engine's defaults.
            results = link.engine->run_sync(inputs.request, SyncConfig::object(), inputs.spotifySession,
                                            inputs.tidalSession, progress);
        } catch (const sync::SyncAborted&) {
            ending = Ending::Aborted;
        } catch (const sync::RunFailed& failure) {
            ending = Ending::Failed;
            const std::vector<console::FailureLink> cause =
                console::failure_chain(console::nested_cause(failure));
            message = failureMessage(cause);
            trace = describeFailure(cause, failure.step);
        } catch (...) {  // the engine names the step of each failure; this is only a safety net
            ending = Ending::Failed;
            const std::vector<console::FailureLink> chain = console::failure_chain(std::current_exception());
            message = failureMessage(chain);
            trace = describeFailure(chain, "preparing the run");
        }
    }  // standard output is back here, and every line it carried has been posted

    switch (ending) {
        case Ending::Aborted:
            post([](ProgressView& view) { view.onAborted(); });
            break;
        case Ending::Failed:
            post([message, trace](ProgressView& view) { view._on_error(message, trace); });
            break;
        case Ending::Done:
            if (link.cancelled->load())
                post([](ProgressView& view) { view.onCancelledRunEnded(); });
            else
                post([results](ProgressView& view) { view._on_done(results); });
            break;
    }
}

void ProgressView::_update_progress(int current, int total, const QString& message) {
    setStatus(message, tone::GRAY);
    if (total > 0) {
        _progress->setRange(0, total);
        _progress->setValue(current);
        _progress_lbl->setText(QStringLiteral("%1 / %2").arg(current).arg(total));
    }
}

void ProgressView::_append_log(const QString& text) {
    QTextCursor end(_log->document());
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
    QScrollBar* bar = _log->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void ProgressView::_clear_log() { _log->clear(); }

void ProgressView::_on_done(const SyncResults& results) {
    m_app.app_state.results = results;
    setStatus(QStringLiteral("¡Sincronización completada!"), tone::GREEN);
    _progress->setValue(_progress->maximum());
    _cancel_btn->setEnabled(false);
    _results_btn->setEnabled(true);
}

void ProgressView::_on_error(const QString& msg, const QString& tb) {
    setStatus(QStringLiteral("Error: ") + msg, tone::RED);
    _append_log(QStringLiteral("\n--- ERROR ---\n") + tb);
    showBackButton();
}

void ProgressView::onAborted() {
    setStatus(QStringLiteral("Error: la sincronización se detuvo tras agotar los reintentos"), tone::RED);
    showBackButton();
}

void ProgressView::onCancelledRunEnded() { showBackButton(); }

void ProgressView::_on_cancel() {
    m_cancelled->store(true);
    setStatus(QStringLiteral("Cancelando… (la operación en curso terminará)"), tone::ORANGE);
    _cancel_btn->setEnabled(false);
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
