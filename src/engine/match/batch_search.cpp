#include "engine/match/batch_search.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "engine/match/tidal_search.h"
#include "engine/store/cache.h"
#include "engine/sync/retry.h"
#include "engine/sync/run_record.h"
#include "platform/console/console.h"
#include "platform/files/private_file.h"
#include "platform/text/text.h"

namespace listferry::sync {

// One track's search, shared between calls. It is held by shared_ptr because a failed search
// leaves the map while its waiters still read it; they know the failure by `done` being false
// after they wake.
struct SharedSearches::Search {
    int caller = 0;  // the call that sends it
    bool done = false;
    std::optional<FoundTrack> found;
    tasks::Semaphore ready{0};  // released to its waiters once it is done or has failed
};

namespace {

thread_local SharedSearches* this_thread_shared = nullptr;

// One track's search result, and whether another call's search gave it.
struct Searched {
    std::optional<FoundTrack> found;
    bool elsewhere = false;
};

// The other call's search of `id` in `shared`, if there is one.
std::shared_ptr<SharedSearches::Search> search_elsewhere(const SharedSearches* shared, const std::string& id,
                                                         int caller) {
    if (shared == nullptr) return nullptr;
    const auto it = shared->searches.find(id);
    // A search sent by the same call does not count, so a track listed twice in one playlist is
    // searched twice rather than waiting for itself.
    return it != shared->searches.end() && it->second->caller != caller ? it->second : nullptr;
}

bool has_id(const SpotifyTrack& track) { return !track.id.empty(); }

// Writes `lines` as they come, since not_found_line has already made them printable; only the
// playlist name still needs it. An empty list leaves a heading with nothing under it.
void append_report(const std::string& playlist_name, const std::vector<std::string>& lines) {
    // Gathered first, then appended in one piece to a private file that is not reached through a link.
    std::ostringstream report;
    const std::string rule(26, '=');
    report << rule << '\n' << "Playlist: " << text::printable(playlist_name) << '\n' << rule << '\n';
    for (const std::string& line : lines) report << line << '\n';
    files::append_private_file(NOT_FOUND_FILE, report.str());
}

MissingTrack stand_in_record(const SpotifyTrack& track, const std::string& playlist, const TidalId& tidal_id,
                             cache::StandIn stand_in) {
    MissingTrack missing = missing_track(track, MissingTrack::Kind::other_version, playlist);
    missing.tidal_id = tidal_id;
    missing.tidal_title = std::move(stand_in.tidal_title);
    missing.wanted = stand_in.wanted;
    missing.placed = stand_in.placed;
    return missing;
}

// The tracks to search, as get_new_spotify_tracks. With `recorded_as`, those passed over without a
// match are recorded under that name.
std::vector<SpotifyTrack> pick_new_tracks(const std::vector<SpotifyTrack>& spotify_tracks,
                                          const std::string* recorded_as,
                                          const SharedSearches* shared = nullptr, int caller = 0) {
    std::vector<SpotifyTrack> out;
    for (const SpotifyTrack& track : spotify_tracks) {
        if (!has_id(track)) {
            if (recorded_as != nullptr)
                record_missing(missing_track(track, MissingTrack::Kind::cannot_copy, *recorded_as,
                                             why_not_copyable(track)));
            continue;
        }
        const std::string& id = track.id;
        if (const auto known = cache::track_match_cache().get(id)) {
            // A remembered stand-in is told each run, until the user picks another track.
            if (recorded_as != nullptr)
                if (auto stand_in = cache::track_match_cache().stand_in(id))
                    record_missing(stand_in_record(track, *recorded_as, *known, std::move(*stand_in)));
            continue;
        }
        // Searched for another playlist of the batch: its result is taken as the search's own.
        if (search_elsewhere(shared, id, caller)) {
            // Decided before the failure store is asked: a failure recorded there for this track
            // would otherwise make this playlist pass it over instead of taking the shared result.
            out.push_back(track);
            continue;
        }
        if (cache::failure_cache().has_match_failure(id)) {
            if (recorded_as == nullptr) continue;
            // A track already missed in this run is recorded again under this playlist with the
            // same kind and TIDAL track. Without such a record it counts as an earlier failure,
            // told with the time of its next try.
            if (std::optional<MissingTrack> earlier = missed_in_this_run(id)) {
                MissingTrack again = missing_track(track, earlier->kind, *recorded_as);
                again.tidal_id = earlier->tidal_id;
                again.tidal_title = earlier->tidal_title;
                record_missing(std::move(again));
            } else {
                MissingTrack missing =
                    missing_track(track, MissingTrack::Kind::earlier_failure, *recorded_as);
                missing.next_try = cache::failure_cache().retry_time(id);
                record_missing(std::move(missing));
            }
            continue;
        }
        out.push_back(track);
    }
    return out;
}

// The console bar and the run's search progress, moved on together as each search ends.
class SearchProgress {
public:
    SearchProgress(std::string description, int total) : bar_(std::move(description), total), total_(total) {
        report_search_progress(0, total_);
    }

    // Called once for a search that ended with an answer, found or not; one that throws does not
    // move the bar.
    void advance() {
        bar_.advance();
        report_search_progress(++done_, total_);
    }

private:
    console::ProgressBar bar_;
    int done_ = 0;
    int total_;
};

// One track's search (a task of the batch): sent here, or taken from another call's search of it.
tasks::Task<Searched> search_one(SpotifyTrack t, tasks::Semaphore* permits, TidalSession session,
                                 SearchProgress* progress, SharedSearches* shared, int caller) {
    // Copied because `t` is moved into the arguments below, while tell_waiters still needs the id
    // after the search has ended.
    const std::string id = t.id;
    Searched out;
    // Another playlist's search of the track: its result, once it has one.
    if (auto other = search_elsewhere(shared, id, caller)) {
        // A finished search is read at once. Waiting on it would hang, as `ready` is released only
        // for those waiting at the moment it ends.
        if (!other->done) co_await other->ready.take();
        if (other->done) {
            out.found = other->found;
            out.elsewhere = true;
            progress->advance();
            co_return out;
        }
        // It failed: this one searches afresh, with its own retries.
    }
    std::shared_ptr<SharedSearches::Search> mine;
    // After a failure several waiters may get here. The first registers its new search; the others
    // find the id taken, leave `mine` null and search unregistered, as they are already past the
    // point of waiting.
    if (shared != nullptr && !shared->searches.contains(id)) {
        mine = std::make_shared<SharedSearches::Search>();
        mine->caller = caller;
        shared->searches.emplace(id, mine);
    }
    // Its waiters wake when it ends either way; a failed one is forgotten.
    auto tell_waiters = [&shared, &id](const std::shared_ptr<SharedSearches::Search>& search) {
        // Reached only with `mine` set, which implies a non-null `shared`. A failed entry is
        // erased before the release, so that a woken waiter finds the id free; the comparison
        // spares an entry that belongs to another search.
        if (!search->done) {
            const auto it = shared->searches.find(id);
            if (it != shared->searches.end() && it->second == search) shared->searches.erase(it);
        }
        search->ready.release(static_cast<long>(search->ready.waiting()));
    };
    auto search = [](SpotifyTrack st, tasks::Semaphore* s, TidalSession ts) {
        return tidal_search(std::move(st), s, std::move(ts));
    };
    auto arguments = std::tuple{std::move(t), permits, std::move(session)};
    try {
        out.found = co_await repeat_on_request_error(search, std::move(arguments));
    } catch (...) {
        // The language allows no co_await inside a handler; telling the waiters needs none, so it
        // can be done here before the failure goes on to the caller.
        if (mine) tell_waiters(mine);
        throw;
    }
    if (mine) {
        // The result and `done` are set before the waiters wake, because they read both as soon as
        // they resume.
        mine->found = out.found;
        mine->done = true;
        tell_waiters(mine);
    }
    progress->advance();
    co_return out;
}

}  // namespace

std::vector<SpotifyTrack> get_new_spotify_tracks(const std::vector<SpotifyTrack>& spotify_tracks) {
    return pick_new_tracks(spotify_tracks, nullptr);
}

// Turns a wrong type or a value out of range into std::invalid_argument naming the setting. Both
// values are read before either range is checked, so a rate_limit of the wrong type is reported
// ahead of a max_concurrency that is too small.
RateSettings read_rate_settings(const SyncConfig& config) {
    int max_concurrency = 0;
    double rate_limit = 0;
    try {
        max_concurrency = get_max_concurrency(config);
    } catch (const WrongType&) {
        throw std::invalid_argument("setting 'max_concurrency' must be a whole number of at least 3, not " +
                                    config["max_concurrency"].dump());
    }
    try {
        rate_limit = get_rate_limit(config);
    } catch (const WrongType&) {
        throw std::invalid_argument("setting 'rate_limit' must be a number above 0, not " +
                                    config["rate_limit"].dump());
    }
    if (max_concurrency < 3)
        throw std::invalid_argument("setting 'max_concurrency' must be a whole number of at least 3, not " +
                                    std::to_string(max_concurrency));
    // Written as a negation so that NaN, which fails every comparison, is refused along with zero
    // and negative numbers; infinity needs the second test. The refill period divides by this
    // value.
    if (!(rate_limit > 0) || !std::isfinite(rate_limit))
        throw std::invalid_argument("setting 'rate_limit' must be a number above 0, not " +
                                    config["rate_limit"].dump());
    return {max_concurrency, rate_limit};
}

void start_tidal_run(TidalPort& session, const SyncConfig& config) {
    try {
        session.start_run(read_rate_settings(config).rate_limit);
    } catch (const std::invalid_argument&) {
        // Told when the settings are read for the searches.
    }
}

// Gives, for id "7x", artists Ann and Bo and the title Song, the line "7x: Ann,Bo - Song".
std::string not_found_line(const SpotifyTrack& track) {
    std::string artists;
    for (const SpotifyArtist& artist : track.artists) {
        if (!artists.empty()) artists += ",";
        artists += artist.name;
    }
    return text::printable(track.id + ": " + artists + " - " + track.name);
}

// The permits earned in the elapsed time: at a rate of 10, 0.25 s is 2.5 and gives 2, while 0.75 s
// is 7.5 and gives 8. A clock set back makes the product negative, which gives none.
long permits_for(double rate_limit, double elapsed_seconds) {
    const double n = std::nearbyint(rate_limit * elapsed_seconds);  // default rounding: ties to even
    return n > 0 ? static_cast<long>(n) : 0;
}

// Refills the semaphore of a single call. It has no end of its own and runs until it is stopped
// from outside, which with_background does for the caller.
tasks::Task<void> _run_rate_limiter(tasks::Semaphore* semaphore, SyncConfig config) {
    const RateSettings settings = read_rate_settings(config);
    // The time in which a quarter of the first burst is earned: with max_concurrency 20 and
    // rate_limit 10 it wakes every 0.5 s and releases about 5 permits.
    const auto period = std::chrono::duration<double>(settings.max_concurrency / settings.rate_limit / 4);
    LocalTime t0 = tasks::clock().now();
    while (true) {
        co_await tasks::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(period));
        const LocalTime t = tasks::clock().now();
        // Measured rather than taken from the period, so a late wake-up still releases what the
        // time was worth: 0.8 s at a rate of 10 gives 8 permits.
        const double elapsed = std::chrono::duration<double>(t - t0).count();
        t0 = t;
        semaphore->release(permits_for(settings.rate_limit, elapsed));
    }
}

SharedSearches::SharedSearches(RateSettings rate_settings)
    : settings(rate_settings), permits(rate_settings.max_concurrency) {}

SharedSearches::~SharedSearches() = default;

// The refill for a whole batch, at the pace of _run_rate_limiter but with a ceiling. A stop
// request ends it as a normal return, so whoever awaits it sees no failure.
tasks::Task<void> SharedSearches::refill() {
    const auto period = std::chrono::duration<double>(settings.max_concurrency / settings.rate_limit / 4);
    LocalTime t0 = tasks::clock().now();
    try {
        while (true) {
            co_await tasks::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(period));
            const LocalTime t = tasks::clock().now();
            const double elapsed = std::chrono::duration<double>(t - t0).count();
            t0 = t;
            // Never more than a batch's first burst: between two playlists' searches none pile up.
            const long room = std::max(0L, settings.max_concurrency - permits.count());
            // With max_concurrency 20 and 18 permits unused, a wake-up worth 5 releases only 2.
            // The other 3 are lost, not owed, since `t0` has already moved on.
            permits.release(std::min(room, permits_for(settings.rate_limit, elapsed)));
        }
    } catch (const tasks::StopRequested&) {
        // A stopped run searches no more.
    }
}

SharedSearches* current_shared_searches() { return this_thread_shared; }

// Scopes may nest, and a null `shared` switches sharing off for the scope's lifetime. Since the
// earlier pointer is put back at the end, scopes must end in reverse order and on the thread that
// opened them.
SharedSearchesScope::SharedSearchesScope(SharedSearches* shared) : previous_(this_thread_shared) {
    this_thread_shared = shared;
}

SharedSearchesScope::~SharedSearchesScope() { this_thread_shared = previous_; }

// Gives nothing when no track needed a search, otherwise the lines of the misses this call
// reported itself. The parameters are taken by value because the coroutine's frame must keep them
// across its suspensions.
tasks::Task<std::optional<std::vector<std::string>>> search_new_tracks_on_tidal(
    TidalSession tidal_session, std::vector<SpotifyTrack> spotify_tracks, std::string playlist_name,
    SyncConfig config, std::string recorded_as) {
    // Read first, so that a bad setting throws before anything is recorded, even when there would
    // be nothing to search.
    const RateSettings settings = read_rate_settings(config);
    if (recorded_as.empty()) recorded_as = playlist_name;
    // Fetched once, before the first suspension; the thread's pointer may have changed by the time
    // the searches end.
    SharedSearches* const shared = current_shared_searches();
    // A fresh number for this call, by which search_elsewhere tells its own searches from those of
    // other calls.
    const int caller = shared != nullptr ? ++shared->calls : 0;
    const std::vector<SpotifyTrack> tracks_to_search =
        pick_new_tracks(spotify_tracks, is_recording() ? &recorded_as : nullptr, shared, caller);
    if (tracks_to_search.empty()) co_return std::nullopt;

    const std::string description = "Searching Tidal for " + std::to_string(tracks_to_search.size()) + "/" +
                                    std::to_string(spotify_tracks.size()) + " tracks in Spotify playlist '" +
                                    text::printable(playlist_name) + "'";
    tasks::Semaphore own_permits(settings.max_concurrency);
    tasks::Semaphore* const permits = shared != nullptr ? &shared->permits : &own_permits;
    std::vector<Searched> results;
    {
        // The tasks hold a pointer to this object, so it must outlive them; the block ends its
        // life before the result lines below are logged.
        SearchProgress searched(description, static_cast<int>(tracks_to_search.size()));
        std::vector<tasks::Task<Searched>> searches;
        searches.reserve(tracks_to_search.size());
        for (const SpotifyTrack& track : tracks_to_search) {
            searches.push_back(search_one(track, permits, tidal_session, &searched, shared, caller));
        }
        if (shared != nullptr) {
            // The batch's releaser fills the shared permits.
            results = co_await tasks::gather(std::move(searches));
        } else {
            // The releaser lends the semaphore of this frame: it is stopped and awaited on every way out.
            results = co_await tasks::with_background(_run_rate_limiter(&own_permits, config),
                                                      tasks::gather(std::move(searches)));
        }
    }

    std::vector<std::string> not_found;
    for (std::size_t i = 0; i < tracks_to_search.size(); ++i) {
        const SpotifyTrack& track = tracks_to_search[i];
        // Matched by position: this relies on gather giving its results in the order in which the
        // tasks were added.
        const std::optional<FoundTrack>& found = results[i].found;
        // Taken from another call's search, so a miss goes into the record but neither to the
        // console nor into `not_found`. If playlists A and B both lack a track and B waited for
        // A's search, only A's report lists it.
        if (results[i].elsewhere) {
            // As if remembered from the earlier search: recorded, not told again.
            if (found && found->track.available) {
                cache::track_match_cache().insert({track.id, found->track.id}, found->found_by,
                                                  found->stand_in);
                if (found->stand_in)
                    record_missing(stand_in_record(track, recorded_as, found->track.id, *found->stand_in));
            } else {
                MissingTrack missing = missing_track(
                    track, found ? MissingTrack::Kind::unstreamable : MissingTrack::Kind::not_found,
                    recorded_as);
                if (found) {
                    missing.tidal_id = found->track.id;
                    missing.tidal_title = shown_title(found->track);
                }
                record_missing(std::move(missing));
            }
        } else if (found && found->track.available) {
            // Only a streamable track is remembered as a match; from then on pick_new_tracks
            // passes over it for later playlists.
            cache::track_match_cache().insert({track.id, found->track.id}, found->found_by, found->stand_in);
            if (found->stand_in) {
                console::log_line("  ↔ Another version placed for " + not_found_line(track) + ": " +
                                  text::printable(found->stand_in->tidal_title) + " (" +
                                  describe_version(found->stand_in->placed) + " instead of " +
                                  describe_version(found->stand_in->wanted) + ")");
                record_missing(stand_in_record(track, recorded_as, found->track.id, *found->stand_in));
            }
        } else if (found) {
            // TIDAL has it but cannot stream it here: not placed, and listed with the tracks not found.
            std::string line = not_found_line(track);
            // Shown in bright red by the terminal codes around it. The line is logged before it is
            // moved into `not_found`, which leaves it unusable.
            console::log_line("\x1b[91mOn Tidal but not streamable in your country: " + line + "\x1b[0m");
            not_found.push_back(std::move(line));
            MissingTrack missing = missing_track(track, MissingTrack::Kind::unstreamable, recorded_as);
            missing.tidal_id = found->track.id;
            missing.tidal_title = shown_title(found->track);
            record_missing(std::move(missing));
        } else {
            std::string line = not_found_line(track);
            console::log_line("\x1b[91mCould not find the track " + line + "\x1b[0m");
            not_found.push_back(std::move(line));
            record_missing(missing_track(track, MissingTrack::Kind::not_found, recorded_as));
        }
    }
    // One transaction for the whole batch.
    cache::track_match_cache().save();
    // The report's blocks keep the order of the playlists, also of one searched ahead of its turn.
    if (!is_previewing())
        tasks::report_in_turn([playlist_name, not_found] { append_report(playlist_name, not_found); });
    // The report queued above works on its own copies of the name and the list, so it may still
    // run after this frame is gone.
    co_return not_found;
}

}  // namespace listferry::sync
