#include "engine/sync/playlist_selection.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <limits>
#include <optional>
#include <set>
#include <tuple>

#include "engine/match/album_shelf.h"
#include "engine/match/batch_search.h"
#include "engine/sync/playlist_sync.h"
#include "engine/sync/retry.h"
#include "engine/sync/run_record.h"
#include "platform/console/console.h"
#include "platform/console/failure_text.h"
#include "platform/http/paging.h"
#include "platform/spotify/client.h"
#include "platform/text/text.h"

namespace listferry::sync {

namespace {

using console::log_line;

bool is_present(const Json& entry) { return !entry.is_null() && !(entry.is_object() && entry.empty()); }

std::string after_last_colon(const std::string& text) {
    const auto colon = text.rfind(':');
    return colon == std::string::npos ? text : text.substr(colon + 1);
}

// Entries in a Spotify ID.
constexpr std::size_t kSpotifyIdLength = 22;

// The entry count of a playlist in the user's listing: items.total, else tracks.total; -1 without.
int listed_track_count(const Json& playlist) {
    for (const char* key : {"items", "tracks"}) {
        const auto summary = playlist.find(key);
        if (summary == playlist.end() || !summary->is_object()) continue;
        const auto total = summary->find("total");
        if (total != summary->end() && total->is_number_integer() && total->get<std::int64_t>() >= 0 &&
            total->get<std::int64_t>() <= std::numeric_limits<int>::max())
            return total->get<int>();
    }
    return -1;
}

// The failure and those nested in it, each as a traceback on standard error.
void print_trace(const std::exception& e) {
    const std::vector<console::FailureLink> chain = console::failure_chain(e);
    for (std::size_t i = 0; i < chain.size() && chain[i].known(); ++i) {
        if (i > 0) std::cerr << "Caused by:" << std::endl;
        std::cerr << console::traceback_text(chain[i]) << std::endl;
    }
}

}  // namespace

void TidalNameMap::insert(const TidalPlaylist& playlist) {
    for (auto& [name, existing] : entries_) {
        if (name == playlist.name) {
            existing = playlist;
            return;
        }
    }
    entries_.emplace_back(playlist.name, playlist);
}

const TidalPlaylist* TidalNameMap::find(const std::string& name) const {
    for (const auto& [key, playlist] : entries_)
        if (key == name) return &playlist;
    return nullptr;
}

namespace {

// Playlists read and searched at once: the one whose turn it is and the next ones, so that a wait of
// one (a search's retry, its writes) does not hold the run while the others have work to do.
constexpr std::size_t PLAYLISTS_IN_FLIGHT = 3;

// One playlist of the batch: its turn (what it shows is held until then) and its preparation.
struct BatchEntry {
    std::shared_ptr<tasks::Turn> turn = std::make_shared<tasks::Turn>();
    std::optional<tasks::Started<PreparedPlaylist>> prepared;
    bool taken = false;  // its preparation's end has been taken
};

struct BatchArguments {
    SpotifySession spotify_session;
    TidalSession tidal_session;
    const std::vector<PlaylistMapping>& playlists;
    const SyncConfig& config;
    const ProgressCallback& progress_callback;
    const std::stop_token& stop;  // the user's stop
};

// Whether a playlist from `first` (the one whose turn it is) up to `later` goes into the same TIDAL
// playlist as `later`: its writes change what `later` must read, so `later` starts after them.
bool writes_before(const std::vector<PlaylistMapping>& playlists, std::size_t first, std::size_t later) {
    const std::optional<TidalPlaylist>& target = playlists[later].tidal;
    if (!target) return false;
    for (std::size_t k = first; k < later; ++k)
        if (playlists[k].tidal && playlists[k].tidal->id == target->id) return true;
    return false;
}

// The playlists in turn: each is prepared up to PLAYLISTS_IN_FLIGHT - 1 turns ahead and written on
// its turn, after the one before it. Whatever way it ends, it waits for the preparations it started.
tasks::Task<void> sync_in_turn(BatchArguments batch, std::stop_source& batch_stop, BatchResult& result) {
    const std::vector<PlaylistMapping>& playlists = batch.playlists;
    const int n = static_cast<int>(playlists.size());
    std::vector<BatchEntry> entries(playlists.size());
    std::set<TidalId> gone;  // TIDAL tracks that a write found gone: their matches are forgotten
    std::size_t started = 0;
    std::exception_ptr ending;
    try {
        for (int i = 1; i <= n; ++i) {
            // The next playlists start while this one waits its turn and is written.
            while (started < playlists.size() &&
                   started < static_cast<std::size_t>(i - 1) + PLAYLISTS_IN_FLIGHT &&
                   !batch.stop.stop_requested() &&
                   !writes_before(playlists, static_cast<std::size_t>(i - 1), started)) {
                BatchEntry& entry = entries[started];
                const PlaylistMapping& ahead = playlists[started];
                const int at = static_cast<int>(++started);
                {
                    // What it shows starts its turn, whenever that comes.
                    const tasks::TurnScope in_its_turn(entry.turn);
                    const std::string shown = text::printable(read_text(ahead.spotify, "name"));
                    log_line("");
                    log_line("[" + std::to_string(at) + "/" + std::to_string(n) + "] Processing playlist: '" +
                             shown + "'");
                    if (batch.progress_callback)
                        tasks::report_in_turn([&progress = batch.progress_callback, at, n, shown] {
                            progress(at - 1, n, "Sincronizando: " + shown);
                        });
                    report_event({.kind = RunEvent::Kind::playlist_started,
                                  .playlist = read_text(ahead.spotify, "name"),
                                  .index = at,
                                  .total = n});
                }
                entry.prepared.emplace(
                    co_await tasks::start(prepare_playlist(batch.spotify_session, batch.tidal_session,
                                                           ahead.spotify, ahead.tidal, batch.config),
                                          entry.turn));
            }
            BatchEntry& entry = entries[static_cast<std::size_t>(i - 1)];
            const PlaylistMapping& mapping = playlists[static_cast<std::size_t>(i - 1)];
            const std::string name = read_text(mapping.spotify, "name");
            // Between two playlists no write is under way: the place to stop. What a playlist
            // prepared ahead would have shown is dropped with it.
            if (batch.stop.stop_requested()) {
                result.not_reached.push_back(name);
                continue;
            }
            const std::string shown = text::printable(name);
            try {
                entry.turn->come();
                entry.taken = true;
                PreparedPlaylist prepared = co_await entry.prepared->result();
                // A write before it forgot a match it counts on: prepared again, with what is known now.
                const bool stale = std::any_of(prepared.new_ids.begin(), prepared.new_ids.end(),
                                               [&gone](const TidalId& id) { return gone.contains(id); });
                if (stale)
                    prepared = co_await prepare_playlist(batch.spotify_session, batch.tidal_session,
                                                         mapping.spotify, mapping.tidal, batch.config);
                co_await write_playlist(std::move(prepared), batch.tidal_session);
                result.successful.push_back(name);
                report_event({.kind = RunEvent::Kind::playlist_done, .playlist = name});
            } catch (const tasks::StopRequested&) {
                // Stopped before its first write: the TIDAL side is as it was.
                log_line("■ Stopped before any change to playlist '" + shown + "'");
                result.not_reached.push_back(name);
                report_event({.kind = RunEvent::Kind::playlist_stopped, .playlist = name});
            } catch (const spotify::QuotaExceeded& e) {
                // Every later read would be refused as well: the run ends here, telling why.
                log_line("❌ ERROR syncing playlist '" + shown + "': " + console::shown_what(e));
                result.failed.push_back(name);
                report_event({.kind = RunEvent::Kind::playlist_failed,
                              .playlist = name,
                              .failure = std::current_exception()});
                throw;
            } catch (const std::exception& e) {  // SyncAborted is no std::exception: it ends the batch
                log_line("❌ ERROR syncing playlist '" + shown + "': " + console::shown_what(e));
                print_trace(e);
                result.failed.push_back(name);
                report_event({.kind = RunEvent::Kind::playlist_failed,
                              .playlist = name,
                              .failure = std::current_exception()});
                if (const auto* track_gone = dynamic_cast<const TrackGone*>(&e))
                    gone.insert(track_gone->tidal_id);
            }
        }
    } catch (...) {
        ending = std::current_exception();
    }
    // The batch ends early: the preparations ahead stop at once.
    if (ending) batch_stop.request_stop();
    for (BatchEntry& entry : entries) {
        if (!entry.prepared || entry.taken) continue;
        try {
            co_await entry.prepared->result();
        } catch (...) {
            // Not reached: its end is of no account.
        }
    }
    if (ending) std::rethrow_exception(ending);
}

tasks::Task<void> sync_batch(BatchArguments batch, std::stop_source& batch_stop, BatchResult& result,
                             SharedSearches* shared) {
    if (shared == nullptr) {
        co_await sync_in_turn(batch, batch_stop, result);
        co_return;
    }
    // The batch's releaser fills the permits its searches share.
    co_await tasks::with_background(shared->refill(), sync_in_turn(batch, batch_stop, result));
}

}  // namespace

BatchResult sync_playlists_wrapper(SpotifySession spotify_session, TidalSession tidal_session,
                                   const std::vector<PlaylistMapping>& playlists, const SyncConfig& config,
                                   const ProgressCallback& progress_callback, const std::stop_token& stop) {
    const int n = static_cast<int>(playlists.size());
    const std::string rule(60, '#');
    log_line("");
    log_line(rule);
    log_line("Total playlists to sync: " + std::to_string(n));
    log_line(rule);
    BatchResult result;
    // The run's pace, and its shelf: tracks of one album share its search and listings.
    std::optional<AlbumShelf> shelf;
    std::optional<AlbumShelfScope> shelf_scope;
    if (current_album_shelf() == nullptr) {  // not within run_sync: this is the run
        shelf_scope.emplace(shelf.emplace());
        start_tidal_run(*tidal_session, config);
    }
    // The playlists' searches share one pace (with settings that are wrong, each playlist fails on
    // them as it reads them).
    std::optional<SharedSearches> shared;
    try {
        shared.emplace(read_rate_settings(config));
    } catch (const std::invalid_argument&) {
    }
    const SharedSearchesScope sharing(shared ? &*shared : nullptr);
    // The batch's loop stops at the user's stop, and at a failure that ends the batch early.
    std::stop_source batch_stop;
    const std::stop_callback follow(stop, [&batch_stop] { batch_stop.request_stop(); });
    const BatchArguments batch{
        std::move(spotify_session), std::move(tidal_session), playlists, config, progress_callback, stop};
    tasks::run_task_loop([&] { return sync_batch(batch, batch_stop, result, shared ? &*shared : nullptr); },
                         batch_stop.get_token());
    // A stopped batch ends where it stopped: the playlists not reached are not done.
    const bool stopped = !result.not_reached.empty();
    const int processed = static_cast<int>(result.successful.size() + result.failed.size());
    if (progress_callback)
        progress_callback(stopped ? processed : n, n,
                          stopped ? "Sincronización cancelada" : "Sincronización completada");
    log_line("");
    log_line(rule);
    log_line(stopped ? "■ SYNCING STOPPED" : "✓ SYNCING COMPLETE");
    log_line("  Successful: " + std::to_string(result.successful.size()));
    log_line("  Failed: " + std::to_string(result.failed.size()));
    if (!result.not_reached.empty())
        log_line("  Not reached (stopped): " + std::to_string(result.not_reached.size()));
    if (!result.failed.empty()) {
        log_line("");
        log_line("⚠️  Failed playlists:");
        for (const std::string& name : result.failed) log_line("    - " + text::printable(name));
    }
    log_line(rule);
    log_line("");
    return result;
}

TidalNameMap get_tidal_playlists_wrapper(TidalSession tidal_session) {
    const std::vector<TidalPlaylist> playlists =
        tasks::run_task_loop([&] { return tidal_session->playlists(); });
    TidalNameMap map;
    for (const TidalPlaylist& playlist : playlists) map.insert(playlist);
    return map;
}

PlaylistMapping pick_tidal_playlist_for_spotify_playlist(const SpotifyPlaylist& spotify_playlist,
                                                         const TidalNameMap& tidal_playlists) {
    const std::string name = read_text(spotify_playlist, "name");
    if (const TidalPlaylist* exact = tidal_playlists.find(name)) return {spotify_playlist, *exact};
    const std::string lowered = text::to_lower(name);
    for (const auto& [tidal_name, playlist] : tidal_playlists.entries()) {
        if (text::to_lower(tidal_name) == lowered) {
            log_line("ℹ️  Found case-insensitive match: '" + text::printable(name) + "' ↔ '" +
                     text::printable(tidal_name) + "'");
            return {spotify_playlist, playlist};
        }
    }
    return {spotify_playlist, std::nullopt};
}

tasks::Task<std::vector<SpotifyPlaylist>> get_playlists_from_spotify(SpotifySession spotify_session,
                                                                     SyncConfig config) {
    log_line("Loading Spotify playlists");
    // Every read runs on the worker pool and is repeated after a passing failure (after a task
    // sleep, so the loop goes on meanwhile).
    auto read_first_page = [](SpotifySession session) -> tasks::Task<Json> {
        auto request = [session] { return session->current_user_playlists(); };
        co_return co_await tasks::run_blocking(std::move(request));
    };
    auto first_arguments = std::tuple{spotify_session};
    const Json first = co_await repeat_on_request_error(read_first_page, std::move(first_arguments));
    const http::PageShape shape =
        http::check_page(first, "total", spotify::PAGE_SIZE, "Spotify playlists page at offset 0");
    std::set<std::string> excluded;
    for (const std::string& entry : get_excluded_playlists(config)) excluded.insert(after_last_colon(entry));
    std::vector<Json> entries;
    for (const Json& entry : first["items"]) entries.push_back(entry);
    auto read_user = [](SpotifySession session) -> tasks::Task<Json> {
        auto request = [session] { return session->current_user(); };
        co_return co_await tasks::run_blocking(std::move(request));
    };
    auto user_arguments = std::tuple{spotify_session};
    const Json user = co_await repeat_on_request_error(read_user, std::move(user_arguments));
    const std::string user_id = read_text(user, "id");

    const Json& next = read_required(first, "next");
    const bool more = next.is_string() ? !next.get_ref<const std::string&>().empty() : !next.is_null();
    if (more) {
        const auto offsets = http::page_offsets(shape.total, shape.limit);
        if (!offsets.empty()) {
            console::ProgressBar bar("", static_cast<long>(offsets.size()));
            // A few page reads at a time: the service limits bursts. A page holds its permit only
            // while its request runs, not during a repeat's wait.
            tasks::Semaphore in_flight(PAGE_READS_IN_FLIGHT);
            auto read_page = [](SpotifySession session, int at,
                                tasks::Semaphore* permits) -> tasks::Task<Json> {
                std::function<Json()> request = [session, at] {
                    Json page = session->current_user_playlists(at);
                    http::check_page(page, "total", spotify::PAGE_SIZE,
                                     "Spotify playlists page at offset " + std::to_string(at));
                    return page;
                };
                co_return co_await read_holding_permit(permits, std::move(request));
            };
            std::vector<tasks::Task<Json>> pages;
            pages.reserve(offsets.size());
            for (const long long offset : offsets) {
                pages.push_back([](auto read, SpotifySession session, int at, tasks::Semaphore* permits,
                                   console::ProgressBar* progress) -> tasks::Task<Json> {
                    auto arguments = std::tuple{session, at, permits};
                    Json page = co_await repeat_on_request_error(read, std::move(arguments));
                    progress->advance();
                    co_return page;
                }(read_page, spotify_session, static_cast<int>(offset), &in_flight, &bar));
            }
            const std::vector<Json> extra = co_await tasks::gather(std::move(pages));
            bar.close();
            for (const Json& page : extra)
                for (const Json& entry : page["items"]) entries.push_back(entry);
        }
    }

    std::vector<SpotifyPlaylist> selected;
    for (const Json& entry : entries) {
        if (!is_present(entry)) continue;
        const Json& owner = read_required(entry, "owner");
        const Json& owner_id = read_required(owner, "id");
        if (!owner_id.is_string() || owner_id.get_ref<const std::string&>() != user_id) continue;
        if (excluded.count(read_text(entry, "id")) != 0) continue;
        selected.push_back(entry);
    }
    co_return selected;
}

std::vector<PlaylistMapping> get_user_playlist_mappings(SpotifySession spotify_session,
                                                        TidalSession tidal_session,
                                                        const SyncConfig& config) {
    const std::vector<SpotifyPlaylist> spotify_playlists =
        tasks::run_task_loop([&] { return get_playlists_from_spotify(spotify_session, config); });
    log_line("Found " + std::to_string(spotify_playlists.size()) + " playlists in Spotify");
    const TidalNameMap tidal_playlists = get_tidal_playlists_wrapper(std::move(tidal_session));
    log_line("Found " + std::to_string(tidal_playlists.size()) + " playlists in Tidal");
    std::vector<PlaylistMapping> mappings;
    int existing = 0;
    int created = 0;
    for (const SpotifyPlaylist& playlist : spotify_playlists) {
        PlaylistMapping mapping = pick_tidal_playlist_for_spotify_playlist(playlist, tidal_playlists);
        const std::string name = read_text(playlist, "name");
        if (mapping.tidal) {
            ++existing;
            log_line("  ✓ Playlist '" + text::printable(name) + "' exists in Tidal");
        } else {
            ++created;
            log_line("  ✗ Playlist '" + text::printable(name) + "' WILL BE CREATED in Tidal");
        }
        mappings.push_back(std::move(mapping));
    }
    log_line("");
    log_line("Summary: " + std::to_string(existing) + " existing, " + std::to_string(created) +
             " will be created");
    return mappings;
}

std::vector<OwnPlaylist> list_own_playlists(SpotifySession spotify_session) {
    const std::vector<SpotifyPlaylist> playlists =
        tasks::run_task_loop([&] { return get_playlists_from_spotify(spotify_session, Json::object()); });
    std::vector<OwnPlaylist> own;
    own.reserve(playlists.size());
    for (const SpotifyPlaylist& playlist : playlists)
        own.push_back({read_text(playlist, "id"), read_text(playlist, "name"), listed_track_count(playlist)});
    return own;
}

std::vector<std::pair<std::string, std::string>> get_playlist_ids(const SyncConfig& config) {
    std::vector<std::pair<std::string, std::string>> ids;
    const Json& pairs = read_required(config, "sync_playlists");
    if (!pairs.is_array())
        throw WrongType("sync_playlists", "setting 'sync_playlists' must be a list of pairs");
    for (const Json& item : pairs)
        ids.emplace_back(read_text(item, "spotify_id"), read_text(item, "tidal_id"));
    return ids;
}

std::vector<PlaylistMapping> get_playlists_from_config(const SpotifySession& spotify_session,
                                                       const TidalSession& tidal_session,
                                                       const SyncConfig& config) {
    std::vector<PlaylistMapping> mappings;
    for (const auto& [spotify_id, tidal_id] : get_playlist_ids(config)) {
        Json spotify_playlist;
        try {
            spotify_playlist = spotify_session->playlist(spotify_id);
        } catch (const spotify::ApiError&) {
            log_line("Error getting Spotify playlist " + text::printable(spotify_id));
            throw;
        }
        TidalPlaylist tidal_playlist;
        try {
            tidal_playlist = tidal_session->playlist(tidal_id);
        } catch (...) {
            log_line("Error getting Tidal playlist " + text::printable(tidal_id));
            throw;
        }
        mappings.push_back({std::move(spotify_playlist), std::move(tidal_playlist)});
    }
    return mappings;
}

std::string extract_playlist_id(const std::string& link) {
    const auto at = link.rfind("playlist/");
    if (at == std::string::npos) return link;
    const std::string rest = link.substr(at + std::string("playlist/").size());
    return rest.substr(0, rest.find('?'));
}

bool is_playlist_reference(std::string_view text) {
    const std::optional<std::string> id = spotify::playlist_id_from_reference(text);
    return id && id->size() == kSpotifyIdLength;
}

}  // namespace listferry::sync
