/*
 * Connects the window to the real engine through an object that keeps no state of its own. Most
 * calls go straight to the engine's functions; the work done here is carrying the stop request
 * into a Spotify login, wording that login's failure, restoring a TIDAL session without starting a
 * login, and finding the console program a schedule will run. The schedule methods take the
 * process's working directory as the data folder, so it must already be the right one when they
 * are called.
 */
#include "gui/engine_facade.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "platform/tasks/stop.h"
#include "platform/tidal/failures.h"
#include "platform/tidal/login.h"

namespace listferry::gui {

namespace {

// No data members: calls from several worker threads share nothing through this object.
class RealEngine final : public EngineFacade {
public:
    SpotifySession open_spotify_session_gui(const std::string& clientId, const std::string& redirectUri,
                                            std::function<void(const std::string&)> onUrl,
                                            std::stop_token stop) override {
        // The login function takes no stop token, so the scope carries it. It needs a name to live
        // until the method returns; an unnamed temporary would end before the login began.
        const tasks::StopScope stopping(std::move(stop));
        try {
            return auth::open_spotify_session_gui(clientId, redirectUri, onUrl);
        } catch (const auth::SpotifyLoginFailed& failure) {
            // The new exception carries the screen's wording and keeps the original nested inside
            // it, where errorHelp can still find the type and its reason. Throwing a plain
            // runtime_error would lose that help.
            std::throw_with_nested(std::runtime_error(spotifyLoginMessage(failure)));
        }
    }

    TidalSession open_tidal_session(std::function<void(const std::string&)> onUrl,
                                    std::stop_token stop) override {
        return tidal::open_tidal_session(std::nullopt, onUrl, stop);
    }

    bool check_login(const TidalSession& session) override { return session->check_login(); }

    SpotifySession restore_spotify_session(const std::string& clientId,
                                           const std::string& redirectUri) override {
        return auth::restore_spotify_session(clientId, redirectUri);
    }

    TidalSession restore_tidal_session() override {
        std::error_code missing;
        // A file that cannot be examined counts as absent, because exists() returns false when it
        // sets the error code.
        if (!std::filesystem::exists(tidal::TIDAL_SESSION_FILE, missing)) return nullptr;
        // Kept tokens only: a device login is never started from here.
        std::stop_source no_login;
        TidalSession session;
        try {
            // The link callback runs only when the kept tokens did not suffice and a device login
            // has begun. It requests a stop on its own token, the wait ends with LoginCancelled,
            // and the caller gets null instead of a login nobody asked for.
            session = tidal::open_tidal_session(
                std::nullopt, [&no_login](const std::string&) { no_login.request_stop(); },
                no_login.get_token());
        } catch (const tidal::LoginCancelled&) {
            return nullptr;
        }
        return session->check_login() ? session : nullptr;
    }

    void forget_spotify_session(const std::string& clientId) override {
        auth::forget_spotify_session(clientId);
    }

    void forget_tidal_session() override { tidal::forget_tidal_session(); }

    SyncResults run_sync(const sync::SyncRequest& request, const SyncConfig& config,
                         SpotifySession spotifySession, TidalSession tidalSession,
                         const sync::ProgressCallback& progressCallback,
                         const RunControls& controls) override {
        // Designated initialisers must follow the order in which the target struct declares its
        // fields. History recording is fixed here; callers of the facade have no switch for it.
        return sync::run_sync(request, config, spotifySession, tidalSession, progressCallback,
                              {.stop = controls.stop,
                               .search_progress = controls.searchProgress,
                               .on_event = controls.events,
                               .record_history = true});
    }

    std::vector<sync::OwnPlaylist> list_own_playlists(SpotifySession spotifySession) override {
        return sync::list_own_playlists(std::move(spotifySession));
    }

    std::vector<TidalTrack> search_tidal_tracks(TidalSession tidalSession,
                                                const std::string& query) override {
        return sync::search_tidal_tracks(tidalSession, query);
    }

    void set_manual_match(const std::string& spotifyId, const TidalId& tidalId) override {
        sync::set_manual_match(spotifyId, tidalId);
    }

    std::optional<schedule::Kept> kept_schedule() override {
        return schedule::kept_schedule(std::filesystem::current_path());
    }

    schedule::Applied set_schedule(schedule::Frequency frequency,
                                   const schedule::Selection& selection) override {
        // Uses the same folder as kept_schedule, so a schedule set here is the one looked up
        // there. A console program that cannot be found throws before apply_schedule is called.
        const schedule::Places places{.program = consoleProgram(),
                                      .data_dir = std::filesystem::current_path(),
                                      .unit_dir = schedule::user_unit_dir()};
        return schedule::apply_schedule(frequency, selection, places);
    }

private:
    // The console program installed with the window: beside it (the package), else the build tree's,
    // else the first on PATH.
    static std::filesystem::path consoleProgram() {
        std::error_code error;
        // The link gives the path of the running program. From /opt/app/gui/listferry the
        // candidates are /opt/app/gui/listferry-sync and then /opt/app/cli/listferry-sync. When
        // the link cannot be read, the search goes straight to PATH.
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error) {
            for (const std::filesystem::path& candidate :
                 {self.parent_path() / "listferry-sync",
                  self.parent_path().parent_path() / "cli" / "listferry-sync"})
                if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the program never changes its environment
        const char* path = std::getenv("PATH");
        std::string_view dirs = path != nullptr ? path : "";
        while (!dirs.empty()) {
            const std::size_t colon = dirs.find(':');
            const std::string_view dir = dirs.substr(0, colon);
            // Empty and relative entries are skipped, so the result never depends on the working
            // folder. With "/usr/bin::bin:/opt/x", only /usr/bin and /opt/x are tried.
            if (!dir.empty() && dir.front() == '/') {
                std::filesystem::path candidate = std::filesystem::path(dir) / "listferry-sync";
                if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            }
            // The last entry has no colon after it, and emptying `dirs` is what ends the loop.
            dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        }
        throw schedule::ScheduleError(
            "the console program listferry-sync is not installed beside the window");
    }
};

}  // namespace

std::shared_ptr<EngineFacade> makeRealEngine() { return std::make_shared<RealEngine>(); }

// Reasons without a case of their own show the bare detail. A refusal with detail "invalid_client"
// reads "No se pudo conectar con Spotify: invalid_client"; errorHelp tests the detail itself, not
// this text.
std::string spotifyLoginMessage(const auth::SpotifyLoginFailed& failure) {
    switch (failure.reason) {
        case auth::SpotifyLoginFailed::Reason::refused:
            return "No se pudo conectar con Spotify: " + failure.detail;
        case auth::SpotifyLoginFailed::Reason::unreadable_answer:
            return "Error interno de autenticación Spotify: " + failure.detail;
    }
    return failure.detail;
}

}  // namespace listferry::gui
