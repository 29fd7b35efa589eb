/*
 * Reads paged TIDAL collections as coroutine tasks and edits playlists in blocking chunks. The
 * getters build a path, a limit and a parser for one shared paged reader, which awaits the first
 * page, plans the remaining offsets from its shape and gathers one task per offset. Each page
 * request goes through tasks::repeat_read with waits taken from the session. The editing functions
 * work on the caller's Playlist, whose counts the session refreshes, so both reread it before the
 * first change, and the emptying loop steers by those counts.
 */
#include "platform/tidal/collections.h"

#include <stdexcept>

#include "platform/console/console.h"
#include "platform/http/paging.h"
#include "platform/tasks/repeat_read.h"
#include "platform/text/text.h"
#include "platform/tidal/session.h"

namespace listferry::tidal {

namespace {

// `params` with the page's offset after them; each request owns its parameters.
Params at_offset(Params params, long long offset) {
    params.emplace_back("offset", std::to_string(offset));
    return params;
}

// The page size that `params` asks for.
long long asked_limit(const Params& params) {
    for (const auto& [name, value] : params)
        if (name == "limit") return std::stoll(value);
    throw std::invalid_argument("a paged TIDAL read needs a \"limit\" parameter");
}

// Checks a page (http::check_page) read at `offset`; returns its shape.
http::PageShape check(const Json& page, const std::string& url, long long limit, long long offset) {
    // The label tells the pages of one collection apart, as in "GET users/7/playlists at offset
    // 20".
    return http::check_page(page, "totalNumberOfItems", limit,
                            "GET " + url + " at offset " + std::to_string(offset));
}

}  // namespace

template <class T>
tasks::Task<std::vector<T>> _get_all_chunks(std::string url, std::shared_ptr<Session> session,
                                            Parser<T> parser, Params params) {
    // Looked up before any request, so params without a limit throw with nothing sent.
    const long long asked = asked_limit(params);
    // Holds its own copies of session, url and query, because the callable may run again after a
    // failed attempt.
    auto read_first = [session, url, query = at_offset(params, 0)] { return session->get_json(url, query); };
    auto first_read = tasks::repeat_read(repeat_waits(*session), std::move(read_first));
    const Json first = co_await std::move(first_read);
    // Further offsets follow the answered page size, which may be below the size asked for.
    const http::PageShape shape = check(first, url, asked, 0);
    std::vector<T> result = map_page<T>(first, parser);
    // A collection that fits in its first page ends here: a total of 8 with 8 parsed items needs
    // neither a progress bar nor a second request.
    if (static_cast<long long>(result.size()) >= shape.total) co_return result;

    // If 100 items were asked for but the page answers a limit of 50, stepping by 100 would leave
    // out items 50 to 99; hence shape.limit and not asked.
    const std::vector<long long> offsets = http::page_offsets(shape.total, shape.limit);
    if (offsets.empty()) co_return result;
    console::ProgressBar bar("Fetching additional data chunks", static_cast<long>(offsets.size()));
    std::vector<tasks::Task<std::vector<T>>> jobs;
    jobs.reserve(offsets.size());
    for (const long long offset : offsets) {
        // The lambda captures nothing and takes all it needs as parameters, which are copied into
        // the coroutine's frame; captures would die with the temporary closure while the task is
        // still suspended. Only progress is a pointer, to the bar in the enclosing frame, which
        // must outlive the jobs.
        jobs.push_back([](std::string path, std::shared_ptr<Session> s, Parser<T> p, Params query,
                          long long at, long long limit,
                          console::ProgressBar* progress) -> tasks::Task<std::vector<T>> {
            // Check and parsing belong to the repeated call, so each attempt judges its own
            // answer. The limit here is the size asked for, as in the query, even where the
            // offsets step by a smaller one.
            auto read_page = [s, path, p, query = at_offset(query, at), at, limit] {
                const Json page = s->get_json(path, query);
                check(page, path, limit, at);
                return map_page<T>(page, p);
            };
            auto page_read = tasks::repeat_read(repeat_waits(*s), std::move(read_page));
            std::vector<T> items = co_await std::move(page_read);
            // Reached only after the await succeeds, so a page counts once however many attempts
            // it took.
            progress->advance();
            co_return items;
        }(url, session, parser, params, offset, asked, &bar));
    }
    // Pages come back in the order of the jobs, not of completion, so appending them keeps
    // collection order.
    std::vector<std::vector<T>> pages = co_await tasks::gather(std::move(jobs));
    bar.close();
    for (auto& page : pages)
        for (auto& item : page) result.push_back(std::move(item));
    co_return result;
}

// The template's body is visible only in this source file, so an item type used from elsewhere
// needs an instantiation here or linking fails.
template tasks::Task<std::vector<Track>> _get_all_chunks<Track>(std::string, std::shared_ptr<Session>,
                                                                Parser<Track>, Params);
template tasks::Task<std::vector<Playlist>> _get_all_chunks<Playlist>(std::string, std::shared_ptr<Session>,
                                                                      Parser<Playlist>, Params);

tasks::Task<std::vector<Track>> get_all_favorites(Favorites favorites, std::string order,
                                                  std::string order_direction, int chunk_size) {
    auto session = favorites.session;
    Params params;
    params.emplace_back("limit", std::to_string(chunk_size));
    // The order travels with every page request, so that all offsets count through the same
    // sorting.
    params.emplace_back("order", order);
    params.emplace_back("orderDirection", order_direction);
    co_return co_await _get_all_chunks<Track>(session->favorites_path() + "/tracks", session, &parse_track,
                                              std::move(params));
}

tasks::Task<std::vector<Playlist>> get_all_playlists(User user, int chunk_size) {
    console::log_line("Loading playlists from Tidal user");
    auto session = user.session;
    // parse_playlist needs the session besides the record, so the closure keeps a shared pointer
    // to it.
    Parser<Playlist> parser = [session](const Json& record) { return parse_playlist(record, session); };
    Params params;
    params.emplace_back("limit", std::to_string(chunk_size));
    co_return co_await _get_all_chunks<Playlist>("users/" + std::to_string(user.id) + "/playlists", session,
                                                 parser, std::move(params));
}

tasks::Task<std::vector<Track>> get_all_playlist_tracks(Playlist playlist, int chunk_size) {
    // A line break in the name shows as U+FFFD, which keeps the message on one line.
    console::log_line("Loading tracks from Tidal playlist '" + text::printable(playlist.name) + "'");
    auto session = playlist.session;
    Params params;
    params.emplace_back("limit", std::to_string(chunk_size));
    co_return co_await _get_all_chunks<Track>(Session::playlist_path(playlist.id) + "/tracks", session,
                                              &parse_track, std::move(params));
}

void _remove_indices_from_playlist(Playlist& playlist, const std::vector<int>& indices) {
    playlist.session->remove_items(playlist, indices);
}

void clear_tidal_playlist(Playlist& playlist, int chunk_size) {
    // The count from the user's listing (or an earlier edit) may be stale: plan from a fresh read.
    playlist.session->reread(playlist);
    console::ProgressBar bar("Erasing existing tracks from Tidal playlist", playlist.num_tracks);
    while (playlist.num_tracks > 0) {
        // Positions count videos as well, so a removal at the front may take videos only: progress is
        // judged by all items, not by the track count.
        const int items_before = playlist.num_tracks + playlist.num_videos;
        // With 3 tracks behind 4 videos, k is 3 and the first round takes three videos: the track
        // count stays 3, but the total falls from 7 to 4, so the loop goes on. The next round
        // takes the last video and two tracks, the third the remaining track.
        const int k = std::min(playlist.num_tracks, chunk_size);
        std::vector<int> indices(static_cast<std::size_t>(k));
        // Always the positions from 0 up, since the items left move to the front after each
        // removal.
        for (int i = 0; i < k; ++i) indices[static_cast<std::size_t>(i)] = i;
        _remove_indices_from_playlist(playlist, indices);
        bar.advance(k);
        // One test serves both the counts the removal left behind and every later reread.
        const auto lowered = [items_before](const Playlist& p) {
            return p.num_tracks + p.num_videos < items_before;
        };
        // A read right after a write may still show the old playlist: look again before concluding.
        if (!lowered(playlist) && !playlist.session->reread_until(playlist, lowered))
            throw std::runtime_error("TIDAL accepted the removal of " + std::to_string(k) +
                                     " items from playlist '" + playlist.name + "' but it still holds " +
                                     std::to_string(playlist.num_tracks + playlist.num_videos) +
                                     " items; stopping");
    }
}

void add_multiple_tracks_to_playlist(Playlist& playlist, const std::vector<std::int64_t>& track_ids,
                                     int chunk_size) {
    if (track_ids.empty()) return;
    // Append after what the playlist holds now, not what an earlier read said.
    playlist.session->reread(playlist);
    console::ProgressBar bar("Adding new tracks to Tidal playlist", static_cast<long>(track_ids.size()));
    std::size_t offset = 0;
    while (offset < track_ids.size()) {
        // 45 ids with a chunk_size of 20 go out as 20, 20 and 5.
        const std::size_t count = std::min(static_cast<std::size_t>(chunk_size), track_ids.size() - offset);
        const std::vector<std::int64_t> chunk(
            track_ids.begin() + static_cast<std::ptrdiff_t>(offset),
            track_ids.begin() + static_cast<std::ptrdiff_t>(offset + count));
        playlist.session->add_tracks(playlist, chunk);
        // Moves on only after the add returned; if one throws, the chunks before it stay in the
        // playlist.
        offset += count;
        bar.advance(static_cast<long>(count));
    }
}

}  // namespace listferry::tidal
