#include "engine/store/cache.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/files/private_file.h"

namespace listferry::cache {

namespace {

// How long a connection waits for another connection's lock before the operation fails. Writes are
// single-row transactions, so any wait this long means something else holds the file.
constexpr int kBusyTimeoutMs = 5000;

constexpr std::chrono::days kFirstRetryWait{7};

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS match_failures (track_id VARCHAR NOT NULL, insert_time DATETIME, "
    "next_retry DATETIME, PRIMARY KEY (track_id))";

constexpr const char* kCreateMatchTable =
    "CREATE TABLE IF NOT EXISTS track_matches (track_id VARCHAR NOT NULL, tidal_id TEXT NOT NULL, "
    "insert_time DATETIME, found_by VARCHAR NOT NULL, rules INTEGER NOT NULL DEFAULT 1, stand_in TEXT, "
    "PRIMARY KEY (track_id))";

// The columns that later versions added to track_matches, for a table an older version made.
constexpr std::pair<const char*, const char*> kAddedMatchColumns[] = {
    {"rules", "ALTER TABLE track_matches ADD COLUMN rules INTEGER NOT NULL DEFAULT 1"},
    {"stand_in", "ALTER TABLE track_matches ADD COLUMN stand_in TEXT"}};

// Latest wins, except over a manual row, which only another manual one replaces.
constexpr const char* kStoreMatch =
    "INSERT INTO track_matches (track_id, tidal_id, insert_time, found_by, rules, stand_in) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
    "ON CONFLICT (track_id) DO UPDATE SET tidal_id = excluded.tidal_id, insert_time = excluded.insert_time, "
    "found_by = excluded.found_by, rules = excluded.rules, stand_in = excluded.stand_in "
    "WHERE track_matches.found_by <> 'manual' OR excluded.found_by = 'manual'";

constexpr std::pair<MatchKind, std::string_view> kKindNames[] = {{MatchKind::isrc, "isrc"},
                                                                 {MatchKind::album, "album"},
                                                                 {MatchKind::title, "title"},
                                                                 {MatchKind::paired, "paired"},
                                                                 {MatchKind::manual, "manual"}};

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

[[noreturn]] void fail(const std::string& filename, std::string_view what, sqlite3* db) {
    std::string message = "match-failure store " + filename + ": " + std::string(what);
    if (db != nullptr) message += ": " + std::string(sqlite3_errmsg(db));
    throw StoreError(message);
}

// Opens a connection of its own for one operation, never through a link. The file is made by the
// constructor (private, before SQLite sees it): later operations expect it to be there and report it
// when it is gone.
Connection open(const std::string& filename) {
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(filename.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    Connection db(raw);  // sqlite3 may hand out a handle even when the open fails
    if (rc != SQLITE_OK) fail(filename, "cannot open", db.get());
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    return db;
}

void exec(sqlite3* db, const std::string& filename, const char* sql, std::string_view what) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(filename, what, db);
}

Statement prepare(sqlite3* db, const std::string& filename, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        fail(filename, "cannot prepare a statement", db);
    return Statement(raw);
}

// Binds a copy of `text`, so the caller's buffer may go before the statement runs.
void bind_param(sqlite3_stmt* stmt, int index, std::string_view text, const std::string& filename) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the API defines the marker as destructor -1
    const auto transient = reinterpret_cast<sqlite3_destructor_type>(static_cast<std::intptr_t>(-1));
    if (sqlite3_bind_text64(stmt, index, text.data(), text.size(), transient, SQLITE_UTF8) != SQLITE_OK)
        fail(filename, "cannot bind a parameter", sqlite3_db_handle(stmt));
}

void bind_param(sqlite3_stmt* stmt, int index, std::int64_t value, const std::string& filename) {
    if (sqlite3_bind_int64(stmt, index, value) != SQLITE_OK)
        fail(filename, "cannot bind a parameter", sqlite3_db_handle(stmt));
}

// Runs one step; true when it produced a row, false when the statement is done.
bool step(sqlite3_stmt* stmt, const std::string& filename, std::string_view what) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(filename, what, sqlite3_db_handle(stmt));
}

// A stored date-time, read back for comparison. Besides the stored form "YYYY-MM-DD HH:MM:SS.ffffff"
// this accepts a hand-edited value without the fraction. Null and unreadable values both come back as
// nothing: the callers then fall back to what a missing value means (7 days for insert_time, no recent
// failure for next_retry), so a damaged cell costs at most one extra search and is rewritten by the
// next failure.
std::optional<LocalTime> read_time(sqlite3_stmt* stmt, int column) {
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
    const auto* text = sqlite3_column_text(stmt, column);
    if (text == nullptr) return std::nullopt;
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
    return parse_local_time(std::string_view(reinterpret_cast<const char*>(text), size));
}

LocalTime retry_after(LocalTime now, std::optional<LocalTime> insert_time) {
    if (insert_time) return now + 2 * (now - *insert_time);
    return now + kFirstRetryWait;
}

// BEGIN IMMEDIATE takes the write lock up front (waiting through the busy timeout), so a read followed
// by a write cannot fail halfway on a lock upgrade. Rolls back unless commit() succeeded.
class Transaction {
public:
    Transaction(sqlite3* db, const std::string& filename) : db_(db), filename_(filename) {
        exec(db_, filename_, "BEGIN IMMEDIATE", "cannot start a write");
    }
    ~Transaction() {
        if (!committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit() {
        exec(db_, filename_, "COMMIT", "cannot commit");
        committed_ = true;
    }

private:
    sqlite3* db_;
    const std::string& filename_;
    bool committed_ = false;
};

// Runs the DELETE `sql` with `key` as its one parameter, in a transaction of its own.
void delete_rows(const std::string& filename, const char* sql, std::string_view key, std::string_view what) {
    const Connection db = open(filename);
    Transaction transaction(db.get(), filename);
    {
        const Statement remove = prepare(db.get(), filename, sql);
        bind_param(remove.get(), 1, key, filename);
        step(remove.get(), filename, what);
    }
    transaction.commit();
}

// Every store made by start_caches(). Replaced stores are kept, so a reference that failure_cache()
// handed out earlier never dangles.
std::mutex stores_mutex;
std::vector<std::unique_ptr<MatchFailureDatabase>> stores;      // guarded by stores_mutex
std::vector<std::unique_ptr<TrackMatchDatabase>> match_stores;  // guarded by stores_mutex
std::atomic<MatchFailureDatabase*> current_store{nullptr};

// Makes the file (private), checks that it can be written and creates `table` with `create_sql`.
void prepare_store(const std::string& filename, const char* create_sql, std::string_view table) {
    // Made here with mode 0600: SQLite gives its journal the main file's mode, so that stays private too.
    try {
        files::prepare_private_file(filename);
    } catch (const std::runtime_error& e) {
        fail(filename, e.what(), nullptr);
    }
    const Connection db = open(filename);
    // SQLite falls back to reading a write-protected file; the first write of a sync would then fail.
    if (sqlite3_db_readonly(db.get(), "main") == 1) fail(filename, "the file can only be read", nullptr);
    exec(db.get(), filename, create_sql, "cannot create the table " + std::string(table));
}

// Adds the columns that a table made by an older version lacks.
// The rows of a table whose TIDAL ids an older program stored as numbers, copied into a table that
// stores them as text; the type is checked again inside the transaction, so that two programs
// opening the file at once convert it once.
constexpr const char* kTidalIdsAsText =
    "CREATE TABLE track_matches_text (track_id VARCHAR NOT NULL, tidal_id TEXT NOT NULL, "
    "insert_time DATETIME, found_by VARCHAR NOT NULL, rules INTEGER NOT NULL DEFAULT 1, stand_in TEXT, "
    "PRIMARY KEY (track_id));"
    "INSERT INTO track_matches_text (track_id, tidal_id, insert_time, found_by, rules, stand_in) "
    "SELECT track_id, CAST(tidal_id AS TEXT), insert_time, found_by, rules, stand_in FROM track_matches;"
    "DROP TABLE track_matches;"
    "ALTER TABLE track_matches_text RENAME TO track_matches;";

// The declared type of track_matches.tidal_id, upper case.
std::string tidal_id_type(sqlite3* db, const std::string& filename) {
    const Statement info = prepare(db, filename, "PRAGMA table_info(track_matches)");
    while (step(info.get(), filename, "cannot read the columns of track_matches")) {
        const auto* name = sqlite3_column_text(info.get(), 1);
        const auto* type = sqlite3_column_text(info.get(), 2);
        if (name == nullptr || std::string_view(reinterpret_cast<const char*>(name)) != "tidal_id") continue;
        std::string out = type != nullptr ? reinterpret_cast<const char*>(type) : "";
        for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return out;
    }
    return {};
}

void store_tidal_ids_as_text(const std::string& filename) {
    const Connection db = open(filename);
    if (tidal_id_type(db.get(), filename) == "TEXT") return;
    Transaction transaction(db.get(), filename);
    if (tidal_id_type(db.get(), filename) != "TEXT")
        exec(db.get(), filename, kTidalIdsAsText, "cannot store the TIDAL ids as text");
    transaction.commit();
}

void add_missing_match_columns(const std::string& filename) {
    const Connection db = open(filename);
    std::vector<std::string> columns;
    {
        const Statement info = prepare(db.get(), filename, "PRAGMA table_info(track_matches)");
        while (step(info.get(), filename, "cannot read the columns of track_matches"))
            if (const auto* name = sqlite3_column_text(info.get(), 1))
                columns.emplace_back(reinterpret_cast<const char*>(name));
    }
    for (const auto& [column, sql] : kAddedMatchColumns)
        if (std::find(columns.begin(), columns.end(), column) == columns.end())
            exec(db.get(), filename, sql, "cannot add the column " + std::string(column));
}

Json version_json(const RecordingVersion& v) {
    Json out = Json::object();
    auto flag = [&out](const char* key, bool value) {
        if (value) out[key] = true;
    };
    flag("live", v.live);
    flag("remaster", v.remaster);
    if (v.remaster_year != 0) out["remaster_year"] = v.remaster_year;
    flag("acoustic", v.acoustic);
    flag("demo", v.demo);
    flag("radio_edit", v.radio_edit);
    flag("extended", v.extended);
    flag("instrumental", v.instrumental);
    flag("remix", v.remix);
    flag("a_cappella", v.a_cappella);
    flag("karaoke", v.karaoke);
    if (v.explicit_content) out["explicit"] = *v.explicit_content;
    return out;
}

RecordingVersion version_from(const Json& j) {
    RecordingVersion v;
    if (!j.is_object()) return v;
    auto flag = [&j](const char* key) {
        const auto it = j.find(key);
        return it != j.end() && it->is_boolean() && it->get<bool>();
    };
    v.live = flag("live");
    v.remaster = flag("remaster");
    if (const auto it = j.find("remaster_year"); it != j.end() && it->is_number_integer())
        v.remaster_year = it->get<int>();
    v.acoustic = flag("acoustic");
    v.demo = flag("demo");
    v.radio_edit = flag("radio_edit");
    v.extended = flag("extended");
    v.instrumental = flag("instrumental");
    v.remix = flag("remix");
    v.a_cappella = flag("a_cappella");
    v.karaoke = flag("karaoke");
    if (const auto it = j.find("explicit"); it != j.end() && it->is_boolean())
        v.explicit_content = it->get<bool>();
    return v;
}

std::string stand_in_text(const StandIn& stand_in) {
    return Json{{"title", stand_in.tidal_title},
                {"wanted", version_json(stand_in.wanted)},
                {"placed", version_json(stand_in.placed)}}
        .dump();
}

// A stored stand-in; a cell that does not read as one counts as none.
std::optional<StandIn> stand_in_from(std::string_view text) {
    const Json j = Json::parse(text, nullptr, false);
    if (!j.is_object() || !j.contains("title") || !j["title"].is_string()) return std::nullopt;
    return StandIn{j["title"].get<std::string>(), version_from(j.value("wanted", Json())),
                   version_from(j.value("placed", Json()))};
}

}  // namespace

MatchFailureDatabase::MatchFailureDatabase(std::string filename, const Clock& clock)
    : filename_(std::move(filename)), clock_(&clock) {
    prepare_store(filename_, kCreateTable, "match_failures");
}

void MatchFailureDatabase::cache_match_failure(std::string_view track_id) {
    const Connection db = open(filename_);
    Transaction transaction(db.get(), filename_);
    const LocalTime now = clock_->now();

    bool known = false;
    std::optional<LocalTime> insert_time;
    {
        const Statement select =
            prepare(db.get(), filename_, "SELECT insert_time FROM match_failures WHERE track_id = ?1");
        bind_param(select.get(), 1, track_id, filename_);
        known = step(select.get(), filename_, "cannot read a failure");
        if (known) insert_time = read_time(select.get(), 0);
    }

    if (known) {
        const Statement update =
            prepare(db.get(), filename_, "UPDATE match_failures SET next_retry = ?1 WHERE track_id = ?2");
        bind_param(update.get(), 1, format_local_time(retry_after(now, insert_time)), filename_);
        bind_param(update.get(), 2, track_id, filename_);
        step(update.get(), filename_, "cannot update a failure");
    } else {
        const Statement insert =
            prepare(db.get(), filename_,
                    "INSERT INTO match_failures (track_id, insert_time, next_retry) VALUES (?1, ?2, ?3)");
        bind_param(insert.get(), 1, track_id, filename_);
        bind_param(insert.get(), 2, format_local_time(now), filename_);
        bind_param(insert.get(), 3, format_local_time(retry_after(now, std::nullopt)), filename_);
        step(insert.get(), filename_, "cannot record a failure");
    }
    transaction.commit();
}

bool MatchFailureDatabase::has_match_failure(std::string_view track_id) const {
    const std::optional<LocalTime> next_retry = retry_time(track_id);
    return next_retry && *next_retry > clock_->now();
}

std::optional<LocalTime> MatchFailureDatabase::retry_time(std::string_view track_id) const {
    const Connection db = open(filename_);
    const Statement select =
        prepare(db.get(), filename_, "SELECT next_retry FROM match_failures WHERE track_id = ?1");
    bind_param(select.get(), 1, track_id, filename_);
    if (!step(select.get(), filename_, "cannot read a failure")) return std::nullopt;
    return read_time(select.get(), 0);
}

void MatchFailureDatabase::remove_match_failure(std::string_view track_id) {
    delete_rows(filename_, "DELETE FROM match_failures WHERE track_id = ?1", track_id,
                "cannot remove a failure");
}

LocalTime MatchFailureDatabase::next_retry_time(std::optional<LocalTime> insert_time) const {
    return retry_after(clock_->now(), insert_time);
}

std::string_view match_kind_name(MatchKind kind) {
    for (const auto& [k, name] : kKindNames)
        if (k == kind) return name;
    return "title";
}

std::optional<MatchKind> match_kind_from_name(std::string_view name) {
    for (const auto& [kind, n] : kKindNames)
        if (n == name) return kind;
    return std::nullopt;
}

TrackMatchDatabase::TrackMatchDatabase(std::string filename, const Clock& clock)
    : filename_(std::move(filename)), clock_(&clock) {
    prepare_store(filename_, kCreateMatchTable, "track_matches");
    add_missing_match_columns(filename_);
    store_tidal_ids_as_text(filename_);
}

std::vector<StoredMatch> TrackMatchDatabase::load_matches() const {
    const Connection db = open(filename_);
    const Statement select = prepare(
        db.get(), filename_, "SELECT track_id, tidal_id, found_by, rules, stand_in FROM track_matches");
    std::vector<StoredMatch> out;
    while (step(select.get(), filename_, "cannot read the matches")) {
        const auto* id = sqlite3_column_text(select.get(), 0);
        const auto* kind = sqlite3_column_text(select.get(), 2);
        if (id == nullptr) continue;
        const std::string_view kind_name =
            kind == nullptr
                ? std::string_view()
                : std::string_view(reinterpret_cast<const char*>(kind),
                                   static_cast<std::size_t>(sqlite3_column_bytes(select.get(), 2)));
        const auto* tidal_id = sqlite3_column_text(select.get(), 1);
        if (tidal_id == nullptr) continue;
        out.push_back({std::string(reinterpret_cast<const char*>(id),
                                   static_cast<std::size_t>(sqlite3_column_bytes(select.get(), 0))),
                       std::string(reinterpret_cast<const char*>(tidal_id),
                                   static_cast<std::size_t>(sqlite3_column_bytes(select.get(), 1))),
                       match_kind_from_name(kind_name).value_or(MatchKind::title)});
        out.back().rules = sqlite3_column_int(select.get(), 3);
        if (const auto* stand_in = sqlite3_column_text(select.get(), 4))
            out.back().stand_in = stand_in_from(
                std::string_view(reinterpret_cast<const char*>(stand_in),
                                 static_cast<std::size_t>(sqlite3_column_bytes(select.get(), 4))));
    }
    return out;
}

void TrackMatchDatabase::store_matches(const std::vector<StoredMatch>& matches) {
    if (matches.empty()) return;
    const Connection db = open(filename_);
    Transaction transaction(db.get(), filename_);
    const std::string now = format_local_time(clock_->now());
    {
        const Statement upsert = prepare(db.get(), filename_, kStoreMatch);
        for (const StoredMatch& match : matches) {
            sqlite3_reset(upsert.get());
            bind_param(upsert.get(), 1, match.track_id, filename_);
            bind_param(upsert.get(), 2, match.tidal_id, filename_);
            bind_param(upsert.get(), 3, now, filename_);
            bind_param(upsert.get(), 4, match_kind_name(match.found_by), filename_);
            bind_param(upsert.get(), 5, std::int64_t{match.rules}, filename_);
            if (match.stand_in) {
                bind_param(upsert.get(), 6, stand_in_text(*match.stand_in), filename_);
            } else if (sqlite3_bind_null(upsert.get(), 6) != SQLITE_OK) {
                fail(filename_, "cannot bind a parameter", db.get());
            }
            step(upsert.get(), filename_, "cannot store a match");
        }
    }
    transaction.commit();
}

void TrackMatchDatabase::forget_tidal_track(std::string_view tidal_id) {
    delete_rows(filename_, "DELETE FROM track_matches WHERE tidal_id = ?1", tidal_id,
                "cannot forget a match");
}

void TrackMatchDatabase::forget_match(std::string_view track_id) {
    const Connection db = open(filename_);
    const Statement remove = prepare(db.get(), filename_, "DELETE FROM track_matches WHERE track_id = ?1");
    bind_param(remove.get(), 1, track_id, filename_);
    step(remove.get(), filename_, "cannot forget a match");
}

std::unordered_map<std::string, TrackMatchCache::Known, TrackMatchCache::Hash, std::equal_to<>>
    TrackMatchCache::data;
std::vector<StoredMatch> TrackMatchCache::unsaved;
TrackMatchDatabase* TrackMatchCache::store = nullptr;

std::optional<std::string> TrackMatchCache::get(std::string_view track_id) const {
    const auto found = data.find(track_id);
    if (found == data.end()) return std::nullopt;
    return found->second.tidal_id;
}

std::optional<MatchKind> TrackMatchCache::found_by(std::string_view track_id) const {
    const auto found = data.find(track_id);
    if (found == data.end()) return std::nullopt;
    return found->second.found_by;
}

std::optional<StandIn> TrackMatchCache::stand_in(std::string_view track_id) const {
    const auto found = data.find(track_id);
    if (found == data.end()) return std::nullopt;
    return found->second.stand_in;
}

void TrackMatchCache::insert(std::pair<std::string, std::string> mapping, MatchKind found_by,
                             std::optional<StandIn> stand_in) {
    const auto known = data.find(mapping.first);
    if (known != data.end()) {
        if (known->second.found_by == MatchKind::manual && found_by != MatchKind::manual) return;
        if (known->second.tidal_id == mapping.second && known->second.stand_in == stand_in) return;
    }
    unsaved.push_back({mapping.first, mapping.second, found_by, stand_in});
    data.insert_or_assign(std::move(mapping.first), Known{mapping.second, found_by, std::move(stand_in)});
}

void TrackMatchCache::save() {
    if (store == nullptr) {
        unsaved.clear();
        return;
    }
    store->store_matches(unsaved);
    unsaved.clear();
}

void TrackMatchCache::set_manual_match(std::string track_id, std::string tidal_id) {
    data.insert_or_assign(track_id, Known{tidal_id, MatchKind::manual, std::nullopt});
    if (store != nullptr) store->store_matches({{std::move(track_id), tidal_id, MatchKind::manual}});
}

void TrackMatchCache::forget_tidal_track(std::string_view tidal_id) {
    std::erase_if(data, [tidal_id](const auto& entry) { return entry.second.tidal_id == tidal_id; });
    std::erase_if(unsaved, [tidal_id](const StoredMatch& match) { return match.tidal_id == tidal_id; });
    if (store != nullptr) store->forget_tidal_track(tidal_id);
}

void TrackMatchCache::forget_track(std::string_view track_id) {
    if (const auto known = data.find(track_id); known != data.end()) data.erase(known);
    std::erase_if(unsaved, [track_id](const StoredMatch& match) { return match.track_id == track_id; });
    if (store != nullptr) store->forget_match(track_id);
}

void TrackMatchCache::use_store(TrackMatchDatabase* new_store) {
    // One read of the whole table: 100k rows load in a fraction of a second, while a store lookup on
    // every miss would open a connection per new track.
    std::unordered_map<std::string, Known, Hash, std::equal_to<>> loaded;
    if (new_store != nullptr) {
        std::vector<StoredMatch> rows = new_store->load_matches();
        loaded.reserve(rows.size());
        for (StoredMatch& row : rows) {
            // Chosen by older rules: searched again, and replaced by what the search finds.
            const bool chosen = row.found_by == MatchKind::album || row.found_by == MatchKind::title ||
                                row.found_by == MatchKind::paired;
            if (chosen && row.rules < MATCH_RULES) continue;
            loaded.insert_or_assign(std::move(row.track_id),
                                    Known{row.tidal_id, row.found_by, std::move(row.stand_in)});
        }
    }
    data = std::move(loaded);
    unsaved.clear();
    store = new_store;
}

void start_caches(std::string filename) {
    // Built and read before taking the lock: a store that cannot be made leaves the current ones in place.
    auto failures = std::make_unique<MatchFailureDatabase>(filename, system_clock());
    auto matches = std::make_unique<TrackMatchDatabase>(std::move(filename), system_clock());
    TrackMatchCache::use_store(matches.get());
    const std::lock_guard lock(stores_mutex);
    stores.push_back(std::move(failures));
    match_stores.push_back(std::move(matches));
    current_store.store(stores.back().get());
}

MatchFailureDatabase& failure_cache() {
    MatchFailureDatabase* store = current_store.load();
    if (store == nullptr) throw std::logic_error("failure_cache() used before start_caches()");
    return *store;
}

TrackMatchCache& track_match_cache() {
    static TrackMatchCache cache;
    return cache;
}

}  // namespace listferry::cache
