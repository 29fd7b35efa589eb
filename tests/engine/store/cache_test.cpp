/*
 * Checks two SQLite-backed stores that share one file: failed track matches with the time each may
 * be retried, and found matches, which a process-wide map holds in memory until they are saved.
 * Tests drive the stores through their public calls and use a separate raw connection to plant
 * rows, locks, triggers and old table layouts, then read back what was written. Retry times follow
 * a fake clock, so waits of days are exact and take no real time. For the match map, calling
 * start_caches() again on the same file stands for a new process, which then knows just what the
 * file holds.
 */
#include "engine/store/cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/temp_dir.h"

namespace listferry::cache {
namespace {

using namespace std::chrono_literals;
using listferry::testing::at;
using listferry::testing::CwdGuard;
using listferry::testing::FakeClock;
using listferry::testing::TempDir;
using Rows = std::vector<std::vector<std::string>>;

constexpr std::chrono::days kDay{1};

// A connection of the test's own to the store's file, to set up rows and locks behind the store's back
// and to look at what it wrote. Throws std::runtime_error on any SQLite error.
class RawDb {
public:
    // The flags leave out SQLITE_OPEN_CREATE, so the file must already exist: a store has to be
    // constructed on the path first, and a missing file is an error here instead of a new empty
    // database.
    explicit RawDb(const std::filesystem::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            // SQLite usually hands back a handle even when opening fails, and the destructor does
            // not run for a constructor that throws, so the handle is closed here.
            sqlite3_close(db_);
            throw std::runtime_error("cannot open " + file.string());
        }
    }
    ~RawDb() { sqlite3_close(db_); }
    // A copy would hold the same handle and close it a second time.
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    // No busy timeout is set on this connection, so a statement that meets another connection's
    // lock fails at once instead of waiting.
    void exec(const std::string& sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
    }

    // Every row of `sql`, each cell as text and a null as "<null>".
    Rows rows(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
        Rows result;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            auto& row = result.emplace_back();
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                // SQLite owns this text and may reuse it at the next step, so the cell is copied
                // into a string before moving on.
                const auto* text = sqlite3_column_text(stmt, i);
                row.emplace_back(text == nullptr ? "<null>" : reinterpret_cast<const char*>(text));
            }
        }
        // An unfinished statement would keep its read lock on the file and hold up the store's
        // next write, so it is finalized before returning.
        sqlite3_finalize(stmt);
        return result;
    }

private:
    sqlite3* db_ = nullptr;
};

// Gives each test an empty failure store in its own folder, a clock standing at noon on
// 2024-03-01, and a raw connection to the same file.
class FailureStoreTest : public ::testing::Test {
protected:
    // {insert_time, next_retry} of `id`'s row, or nothing when it has none.
    std::vector<std::string> row(const std::string& id) {
        // The id goes into the SQL text as it is, so test ids must not contain a single quote. It
        // is the primary key, so there is at most one row to return.
        const Rows found =
            raw_.rows("SELECT insert_time, next_retry FROM match_failures WHERE track_id = '" + id + "'");
        return found.empty() ? std::vector<std::string>{} : found.front();
    }
    // Stores a row as a hand edit or an older program would; the times are SQL literals.
    void put_row(const std::string& id, const std::string& insert_time, const std::string& next_retry) {
        // The times are pasted in unquoted, which lets a case pass NULL or a bare number; a text
        // value has to bring its own quotes.
        raw_.exec("INSERT INTO match_failures VALUES ('" + id + "', " + insert_time + ", " + next_retry +
                  ")");
    }
    std::string row_count() { return raw_.rows("SELECT count(*) FROM match_failures")[0][0]; }
    std::string text(LocalTime t) { return format_local_time(t); }

    // The order of these members matters: the folder must exist before the store makes its file in
    // it, and the store must have made the file before raw_ can open it. Destruction runs the
    // other way, so both connections are gone before the folder.
    TempDir dir_;
    std::filesystem::path file_ = dir_.path() / ".cache.db";
    FakeClock clock_{at("2024-03-01 12:00:00.000000")};
    MatchFailureDatabase db_{file_, clock_};
    RawDb raw_{file_};
};

TEST_F(FailureStoreTest, NewFileHoldsExactlyTheEmptyTable) {
    EXPECT_EQ(row_count(), "0");
    // The cells of table_info are position, name, declared type, not-null flag, default and place
    // in the primary key. The comparison is exact, so an added or retyped column fails here.
    const Rows columns = {{"0", "track_id", "VARCHAR", "1", "<null>", "1"},
                          {"1", "insert_time", "DATETIME", "0", "<null>", "0"},
                          {"2", "next_retry", "DATETIME", "0", "<null>", "0"}};
    EXPECT_EQ(raw_.rows("PRAGMA table_info(match_failures)"), columns);
    // No index besides the one SQLite makes for the text primary key.
    const Rows objects = {{"table", "match_failures"}, {"index", "sqlite_autoindex_match_failures_1"}};
    // Descending order puts "table" before "index", which fixes the order of the two expected
    // rows.
    EXPECT_EQ(raw_.rows("SELECT type, name FROM sqlite_master ORDER BY type DESC"), objects);
}

TEST_F(FailureStoreTest, ReopeningAnExistingFileKeepsItsRows) {
    db_.cache_match_failure("sp1");
    const auto before = row("sp1");
    // The second store opens while db_ still exists on the same file, so creating the table must
    // accept one that is already there and leave its rows alone.
    const MatchFailureDatabase reopened(file_, clock_);
    EXPECT_TRUE(reopened.has_match_failure("sp1"));
    EXPECT_EQ(row("sp1"), before);
    EXPECT_EQ(row_count(), "1");
}

TEST_F(FailureStoreTest, NextRetryTimeIsNowPlusTwiceTheAgeOrSevenDays) {
    struct Case {
        std::optional<const char*> insert_time;
        const char* next_retry;
    };
    // With an insert time the wait is twice the age: 2024-02-22 to 2024-03-01 is 8 days in a leap
    // year, so 16 more days give 2024-03-17. An age of 1 microsecond gives 2, and an age of zero
    // gives now itself; the seven days apply only when there is no insert time.
    const Case cases[] = {
        {std::nullopt, "2024-03-08 12:00:00.000000"},
        {"2024-02-22 12:00:00.000000", "2024-03-17 12:00:00.000000"},  // 8 days old
        {"2024-03-01 11:59:59.999999", "2024-03-01 12:00:00.000002"},
        {"2024-03-01 12:00:00.000000", "2024-03-01 12:00:00.000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.insert_time.value_or("none"));
        const auto insert_time = c.insert_time ? std::optional(at(*c.insert_time)) : std::nullopt;
        EXPECT_EQ(text(db_.next_retry_time(insert_time)), c.next_retry);
    }
}

TEST_F(FailureStoreTest, RepeatFailuresWaitTwiceTheirAgeAndKeepTheFirstTime) {
    struct Case {
        std::chrono::days since_start;
        const char* next_retry;
    };
    // The age counts from the first failure, not the latest one. Day 8 is 2024-03-09, and 16 days
    // later is 2024-03-25, which is also day 24; from there 48 days lead to 2024-05-12.
    const Case failures[] = {
        {0 * kDay, "2024-03-08 12:00:00.000000"},   // first: 7 days
        {8 * kDay, "2024-03-25 12:00:00.000000"},   // 8 days old: 16 more
        {24 * kDay, "2024-05-12 12:00:00.000000"},  // 24 days old: 48 more
    };
    const LocalTime start = clock_.now();
    for (const Case& c : failures) {
        SCOPED_TRACE(c.since_start.count());
        clock_.set(start + c.since_start);
        db_.cache_match_failure("sp1");
        // The insert time must stay the first one on each pass; if a repeat overwrote it, the age
        // would start again from zero and the waits would stop growing.
        EXPECT_EQ(row("sp1"), (std::vector<std::string>{"2024-03-01 12:00:00.000000", c.next_retry}));
    }
}

TEST_F(FailureStoreTest, RepeatFailureReadsHandEditedAndDamagedInsertTimes) {
    struct Case {
        const char* id;
        const char* insert_time;  // SQL literal
        const char* next_retry;
    };
    // A time without a fraction still counts as 8 days old and gives 16 more days. A null,
    // unreadable text or a number gives no age, so the wait falls back to seven days from now.
    const Case cases[] = {
        {"no-fraction", "'2024-02-22 12:00:00'", "2024-03-17 12:00:00.000000"},
        {"null", "NULL", "2024-03-08 12:00:00.000000"},
        {"unreadable", "'last week'", "2024-03-08 12:00:00.000000"},
        {"integer", "20240222", "2024-03-08 12:00:00.000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        put_row(c.id, c.insert_time, "'2024-03-01 00:00:00.000000'");
        // Read back from the table because the SQL literal has quotes that the stored value lacks.
        // The comparison below then shows that a damaged insert time is left as it was, not
        // repaired.
        const std::string stored_insert_time = row(c.id)[0];
        db_.cache_match_failure(c.id);
        EXPECT_EQ(row(c.id), (std::vector<std::string>{stored_insert_time, c.next_retry}));
    }
}

TEST_F(FailureStoreTest, FailureHoldsUntilJustBeforeItsRetryTime) {
    EXPECT_FALSE(db_.has_match_failure("sp1"));
    db_.cache_match_failure("sp1");
    EXPECT_TRUE(db_.has_match_failure("sp1"));
    // Lands one microsecond before the stored retry time, the last moment at which the failure
    // still holds.
    clock_.advance(7 * kDay - 1us);
    EXPECT_TRUE(db_.has_match_failure("sp1"));
    clock_.advance(1us);  // equal counts as passed
    EXPECT_FALSE(db_.has_match_failure("sp1"));
    clock_.advance(1h);
    EXPECT_FALSE(db_.has_match_failure("sp1"));
    EXPECT_EQ(row_count(), "1");  // a passed retry time does not delete the row
}

TEST_F(FailureStoreTest, RetryTimeIsComparedAsATimeInAnyReadableForm) {
    struct Case {
        const char* next_retry;  // SQL literal
        const char* now;
        bool failed_recently;
        const char* read_back;  // what retry_time gives, passed or not; nullptr for nothing
    };
    // Each pair around 13:00 sits on either side of the boundary, where a retry time equal to now
    // has passed. The row for 2024-03-10 has an earlier hour but a later day, so it still holds at
    // 23:00 the evening before. Null or unreadable times never hold a track back.
    const Case cases[] = {
        {"'2024-03-01 13:00:00'", "2024-03-01 12:59:59.999999", true, "2024-03-01 13:00:00.000000"},
        {"'2024-03-01 13:00:00'", "2024-03-01 13:00:00.000000", false, "2024-03-01 13:00:00.000000"},
        {"'2024-03-01 13:00:00.5'", "2024-03-01 13:00:00.400000", true, "2024-03-01 13:00:00.500000"},
        {"'2024-03-01 13:00:00.5'", "2024-03-01 13:00:00.500000", false, "2024-03-01 13:00:00.500000"},
        {"'2024-03-10 09:00:00.000000'", "2024-03-09 23:00:00.000000", true, "2024-03-10 09:00:00.000000"},
        {"NULL", "2024-03-01 12:00:00.000000", false, nullptr},
        {"'soon'", "2024-03-01 12:00:00.000000", false, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.next_retry) + " at " + c.now);
        const std::string id = "sp" + std::to_string(n++);
        // Each case gets its own id, as a second row with the same key would be refused. The null
        // insert time shows that the answer depends on next_retry alone.
        put_row(id, "NULL", c.next_retry);
        clock_.set(at(c.now));
        EXPECT_EQ(db_.has_match_failure(id), c.failed_recently);
        const std::optional<LocalTime> stored = db_.retry_time(id);
        EXPECT_EQ(stored ? text(*stored) : "<none>", c.read_back ? c.read_back : "<none>");
    }
    EXPECT_EQ(db_.retry_time("never-failed"), std::nullopt);
    db_.cache_match_failure("fresh");
    // The clock has not moved since the failure was stored, so the first-failure wait worked out
    // now gives the same time as the one in the row.
    EXPECT_EQ(db_.retry_time("fresh"), db_.next_retry_time());
}

TEST_F(FailureStoreTest, RemovingAnUnknownIdChangesNothing) {
    db_.cache_match_failure("sp1");
    const auto before = row("sp1");
    // A delete that matches no row is a normal outcome, so callers may remove an id without asking
    // first whether it failed.
    EXPECT_NO_THROW(db_.remove_match_failure("sp2"));
    EXPECT_EQ(row("sp1"), before);
    EXPECT_EQ(row_count(), "1");
}

TEST_F(FailureStoreTest, FailureAfterRemovalStartsAgainAtSevenDays) {
    db_.cache_match_failure("sp1");
    // Eight days tell the two outcomes apart: had the old insert time survived the removal, the
    // next wait would be 16 days. Instead the row starts again on 2024-03-09 and ends seven days
    // later, on 2024-03-16.
    clock_.advance(8 * kDay);
    db_.remove_match_failure("sp1");
    EXPECT_FALSE(db_.has_match_failure("sp1"));
    EXPECT_TRUE(row("sp1").empty());
    db_.cache_match_failure("sp1");
    EXPECT_EQ(row("sp1"),
              (std::vector<std::string>{"2024-03-09 12:00:00.000000", "2024-03-16 12:00:00.000000"}));
}

TEST_F(FailureStoreTest, FailedWriteLeavesTheRowAndFreesTheFile) {
    db_.cache_match_failure("sp1");
    const auto before = row("sp1");
    // The trigger makes SQLite reject the change of an existing row, so the first failure has to
    // be stored before it is created. The abort text comes back as SQLite's error message.
    raw_.exec(
        "CREATE TRIGGER refuse BEFORE UPDATE ON match_failures BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // With the clock moved, an update that got through would show up as a next_retry of
    // 2024-03-25.
    clock_.advance(8 * kDay);
    try {
        db_.cache_match_failure("sp1");
        ADD_FAILURE() << "no StoreError";
    } catch (const StoreError& e) {
        // The error has to carry both the file's path and SQLite's own reason, so that a user can
        // tell which store failed and why.
        EXPECT_NE(std::string(e.what()).find(file_.string()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
    }
    EXPECT_EQ(row("sp1"), before);
    // A transaction or connection left behind would hold the write lock and make these time out.
    raw_.exec("DROP TRIGGER refuse");
    db_.remove_match_failure("sp1");
    EXPECT_TRUE(row("sp1").empty());
}

TEST_F(FailureStoreTest, OperationsOnADeletedFileThrowStoreError) {
    // raw_ still has the removed file open, but the path is gone. The store must report that for a
    // lookup as well, because answering "no failure" would hide the loss of the file.
    std::filesystem::remove(file_);
    const std::function<void()> operations[] = {
        [&] { db_.cache_match_failure("sp1"); },
        [&] { (void)db_.has_match_failure("sp1"); },
        [&] { db_.remove_match_failure("sp1"); },
    };
    for (const auto& operation : operations) EXPECT_THROW(operation(), StoreError);
}

TEST_F(FailureStoreTest, TwoThreadsWritingAtOnceLoseNothing) {
    constexpr int kPerThread = 100;
    // Each thread appends to its own element, so the vectors need no lock.
    std::vector<std::string> errors[2];
    auto write = [&](int thread) {
        for (int i = 0; i < kPerThread; ++i) {
            try {
                db_.cache_match_failure("t" + std::to_string(thread) + "-" + std::to_string(i));
            } catch (const StoreError& e) {
                errors[thread].emplace_back(e.what());
            }
        }
    };
    {
        // Both threads are joined at the end of this block, before the errors and the row count
        // are read.
        std::jthread first(write, 0);
        std::jthread second(write, 1);
    }
    // The message is built only when the check fails, and then at least one vector has an entry,
    // so taking element 0 of the chosen one is valid.
    EXPECT_TRUE(errors[0].empty() && errors[1].empty()) << (errors[0].empty() ? errors[1] : errors[0])[0];
    EXPECT_EQ(row_count(), std::to_string(2 * kPerThread));
    EXPECT_TRUE(db_.has_match_failure("t0-99"));
    EXPECT_TRUE(db_.has_match_failure("t1-0"));
}

TEST_F(FailureStoreTest, OperationsWaitForAnotherConnectionsWriteLock) {
    db_.cache_match_failure("sp1");
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"cache", [&] { db_.cache_match_failure("sp2"); }},
        {"has", [&] { EXPECT_TRUE(db_.has_match_failure("sp1")); }},
        {"remove", [&] { db_.remove_match_failure("sp1"); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        // An exclusive lock also shuts out readers when SQLite uses a rollback journal, so the
        // lookup has to wait just as the two writes do.
        raw_.exec("BEGIN EXCLUSIVE");
        const auto start = std::chrono::steady_clock::now();
        // While the operation runs, only this thread uses raw_. It is joined at the end of each
        // pass, so the next BEGIN comes after the COMMIT.
        std::jthread holder([&] {
            std::this_thread::sleep_for(200ms);
            raw_.exec("COMMIT");
        });
        EXPECT_NO_THROW(operation());
        // The lock is held for at least 200 ms from a point after start, so a shorter time would
        // mean the operation did not wait. The bound of 150 ms leaves some slack.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    }
    // The three operations together add sp2 and remove sp1, so one row is left.
    EXPECT_EQ(row_count(), "1");
    EXPECT_FALSE(row("sp2").empty());
}

// Stores on paths where no database can be made fail when they are constructed, naming the file.
TEST(FailureStoreOpen, UnusablePathFailsAtConstruction) {
    const TempDir dir;
    std::ofstream(dir.path() / "plain-file") << "text";
    std::ofstream(dir.path() / "not-a-db") << std::string(4096, 'x');
    std::filesystem::create_directory(dir.path() / "a-dir");
    const FakeClock clock(at("2024-03-01 12:00:00"));
    // In order: the parent folder is missing, the parent is a plain file, the file exists but has
    // no SQLite header, and the name belongs to a folder. SQLite may open a file without reading
    // it, so the third case needs the constructor to touch the contents.
    const char* cases[] = {"missing-dir/.cache.db", "plain-file/.cache.db", "not-a-db", "a-dir"};
    for (const char* name : cases) {
        SCOPED_TRACE(name);
        const std::string file = (dir.path() / name).string();
        try {
            const MatchFailureDatabase db(file, clock);
            ADD_FAILURE() << "no StoreError";
        } catch (const StoreError& e) {
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
        }
    }
}

TEST(FailureStoreOpen, ReadOnlyPlacesFailAtConstruction) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes through file permissions";
    const TempDir dir;
    const FakeClock clock(at("2024-03-01 12:00:00"));
    const auto existing = dir.path() / "existing.db";
    { const MatchFailureDatabase db(existing, clock); }
    // The file is already a complete store, so what stops the second construction is the missing
    // write permission. Opening for reading only is not accepted.
    chmod(existing.c_str(), 0444);
    EXPECT_THROW(MatchFailureDatabase(existing, clock), StoreError);
    const auto locked_dir = dir.path() / "locked";
    std::filesystem::create_directory(locked_dir);
    // The folder can be entered but nothing can be created in it, so the store's file cannot be
    // made.
    chmod(locked_dir.c_str(), 0555);
    EXPECT_THROW(MatchFailureDatabase(locked_dir / ".cache.db", clock), StoreError);
}

// Names in the store's folder planted by someone else: nothing is read or written through them.
class PlantedStoreTest : public ::testing::Test {
protected:
    PlantedStoreTest() {
        // A store elsewhere that a link may lead to.
        { const MatchFailureDatabase victim(victim_, clock_); }
        // Measured once the victim store is closed, so the size is final and later growth means
        // that something was written through a link.
        victim_size_ = std::filesystem::file_size(victim_);
    }
    // Looks for both kinds of trace: a row added through the store, and a change in the file's
    // size that adds no row.
    void expect_victim_untouched() {
        EXPECT_EQ(RawDb(victim_).rows("SELECT count(*) FROM match_failures")[0][0], "0");
        EXPECT_EQ(std::filesystem::file_size(victim_), victim_size_);
    }

    TempDir dir_;
    // Only a path at this stage: the fixture does not create the file, so each test decides what
    // stands at the name first.
    std::filesystem::path file_ = dir_.path() / ".cache.db";
    std::filesystem::path victim_ = dir_.path() / "victim.db";
    std::uintmax_t victim_size_ = 0;
    FakeClock clock_{at("2024-03-01 12:00:00")};
};

TEST_F(PlantedStoreTest, ALinkFifoOrDeviceAtTheNameIsRefused) {
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    // The dangling link would let a careless open create a file at its target, and opening a fifo
    // can block until something opens its other end. Each must end in an error instead.
    const Case cases[] = {
        {"link to another store", [&] { std::filesystem::create_symlink(victim_, file_); }},
        {"dangling link", [&] { std::filesystem::create_symlink(dir_.path() / "made-there.db", file_); }},
        {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file_); }},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        EXPECT_THROW(MatchFailureDatabase(file_.string(), clock_), StoreError);
        // Removes the link itself and not what it leads to, so the name is free for the next case
        // and the victim stays in place.
        std::filesystem::remove(file_);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "made-there.db"));
    expect_victim_untouched();
}

TEST_F(PlantedStoreTest, ALinkSwappedInLaterOrAtTheJournalIsNotFollowed) {
    MatchFailureDatabase db(file_.string(), clock_);
    // The store was constructed on a proper file and the name changes afterwards, so a check made
    // only in the constructor would not be enough: each operation has to look at the path again.
    std::filesystem::remove(file_);
    std::filesystem::create_symlink(victim_, file_);
    EXPECT_THROW(db.cache_match_failure("sp1"), StoreError);
    EXPECT_THROW(static_cast<void>(db.has_match_failure("sp1")), StoreError);
    EXPECT_THROW(db.remove_match_failure("sp1"), StoreError);

    std::filesystem::remove(file_);
    MatchFailureDatabase fresh(file_.string(), clock_);
    // SQLite keeps its rollback journal beside the database under this name and needs it for a
    // write. Following the link would put journal data into the victim's file.
    std::filesystem::create_symlink(victim_, file_.string() + "-journal");
    EXPECT_THROW(fresh.cache_match_failure("sp1"), StoreError);
    expect_victim_untouched();
}

TEST_F(PlantedStoreTest, TheStoreAndItsJournalAreOwnerOnlyWhateverTheUmask) {
    // A umask of zero masks nothing, so the modes checked below are the ones the store asked for.
    // The umask belongs to the whole process and is put back before the checks, which could leave
    // the test early.
    const mode_t umask = ::umask(0);
    { const MatchFailureDatabase db(file_.string(), clock_); }
    RawDb raw(file_);
    // The transaction stays open over the checks because the journal normally goes away when it
    // ends. Here the raw connection makes the journal, and SQLite gives it the permissions of the
    // database file, so the store's own mode decides both.
    raw.exec("BEGIN IMMEDIATE");
    raw.exec("INSERT INTO match_failures VALUES ('sp1', NULL, NULL)");  // the journal exists now
    ::umask(umask);
    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    // The mask drops the file-type bits and keeps the permission and special bits, so the
    // comparison is with the mode alone.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((file_.string() + "-journal").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // Ends the write lock, which would otherwise still be held when the store is opened again
    // below.
    raw.exec("ROLLBACK");

    // A store an older version left readable by others becomes private when opened.
    ::chmod(file_.c_str(), 0644);
    { const MatchFailureDatabase db(file_.string(), clock_); }
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(PlantedStoreTest, AnotherUsersFileIsRefused) {
    { const MatchFailureDatabase db(file_.string(), clock_); }
    // Giving a file away needs privileges, so an ordinary user skips the test. A root user is not
    // stopped by permission bits, so the refusal has to come from looking at the owner.
    if (::chown(file_.c_str(), 4242, 4242) != 0) GTEST_SKIP() << "cannot give a file away";
    EXPECT_THROW(MatchFailureDatabase(file_.string(), clock_), StoreError);
}

TEST(TrackMatchCache, EveryInstanceSeesTheSameMap) {
    TrackMatchCache writer;
    // Nothing is saved here: the value passes between instances through the shared map. That map
    // outlives a single test, so the ids must not clash with those of other tests in the process.
    writer.insert({"tm-shared", "42"}, MatchKind::isrc);
    EXPECT_EQ(TrackMatchCache().get("tm-shared"), "42");
    EXPECT_EQ(track_match_cache().get("tm-shared"), "42");
}

TEST(TrackMatchCache, InsertReplacesAndUnknownIdsGiveNothing) {
    TrackMatchCache cache;
    cache.insert({"tm-replaced", "1"}, MatchKind::isrc);
    // Among matches that were not set by hand the later one wins, whatever its kind: a title match
    // replaces an ISRC match.
    cache.insert({"tm-replaced", "2"}, MatchKind::title);
    EXPECT_EQ(cache.get("tm-replaced"), "2");
    EXPECT_EQ(cache.get("tm-unknown"), std::nullopt);
}

// The process-wide match cache on a store in a temporary file; restart() is what a new process does.
class MatchStoreTest : public ::testing::Test {
protected:
    // Starting on this test's new file also replaces what an earlier test left in the process-wide
    // map.
    MatchStoreTest() { restart(); }
    void restart() { start_caches(file_.string()); }
    // track_id, tidal_id, found_by of every stored row, by track_id.
    Rows stored() {
        // Opens the file afresh on each call, so it reads whatever file is at the path now, even
        // after a test has deleted and recreated it.
        return RawDb(file_).rows("SELECT track_id, tidal_id, found_by FROM track_matches ORDER BY track_id");
    }

    TempDir dir_;
    std::filesystem::path file_ = dir_.path() / ".cache.db";
    // Taken before start_caches() runs and used across restarts, so the match cache must be
    // available before the first start and stay the same object afterwards.
    TrackMatchCache& cache_ = track_match_cache();
};

TEST_F(MatchStoreTest, SavedMatchesOutliveTheProcessWithHowTheyWereFound) {
    cache_.insert({"sp-isrc", "1"}, MatchKind::isrc);
    cache_.insert({"sp-album", "2"}, MatchKind::album);
    cache_.insert({"sp-title", "3"}, MatchKind::title);
    cache_.insert({"sp-paired", "4"}, MatchKind::paired);
    cache_.set_manual_match("sp-manual", "5");
    cache_.save();
    cache_.insert({"sp-unsaved", "6"}, MatchKind::isrc);  // never saved: this process only

    restart();

    struct Case {
        const char* id;
        std::optional<std::string> tidal_id;
        std::optional<MatchKind> found_by;
    };
    const Case cases[] = {{"sp-isrc", "1", MatchKind::isrc},     {"sp-album", "2", MatchKind::album},
                          {"sp-title", "3", MatchKind::title},   {"sp-paired", "4", MatchKind::paired},
                          {"sp-manual", "5", MatchKind::manual}, {"sp-unsaved", std::nullopt, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(cache_.get(c.id), c.tidal_id);
        EXPECT_EQ(cache_.found_by(c.id), c.found_by);
    }
    // Stored at the failure table's local-time form.
    for (const auto& row : RawDb(file_).rows("SELECT insert_time FROM track_matches")) {
        EXPECT_TRUE(parse_local_time(row[0])) << row[0];
        // The length of 26 characters requires all six digits of the fraction, even when they are
        // zeros.
        EXPECT_EQ(row[0].size(), std::string("2024-03-01 12:00:00.000000").size()) << row[0];
    }
}

TEST_F(MatchStoreTest, AStandInIsKeptWithItsMatchAndClearedByTheNextChoice) {
    // The members are the title, the version that was wanted and the version that was placed: a
    // live recording stands in for a plain one.
    const StandIn live{"Song (Live)", RecordingVersion{},
                       RecordingVersion{.live = true, .explicit_content = false}};
    cache_.insert({"sp-live", "7"}, MatchKind::title, live);
    cache_.save();
    restart();
    EXPECT_EQ(cache_.stand_in("sp-live"), live);
    cache_.insert({"sp-live", "7"}, MatchKind::album);  // the same track, now the same version
    cache_.save();
    restart();
    EXPECT_EQ(cache_.get("sp-live"), "7");
    EXPECT_FALSE(cache_.stand_in("sp-live"));
    RawDb(file_).exec("UPDATE track_matches SET stand_in = '{not json' WHERE track_id = 'sp-live'");
    restart();
    EXPECT_EQ(cache_.get("sp-live"), "7");  // a damaged note costs the note only
    EXPECT_FALSE(cache_.stand_in("sp-live"));
}

TEST(MatchStoreUpgrade, MatchesChosenByOlderRulesAreSearchedAgainOnceTheOthersStay) {
    const TempDir dir;
    const std::filesystem::path file = dir.path() / ".cache.db";
    MatchFailureDatabase(file.string()).remove_match_failure("none");  // the file, as any version makes it
    {
        // The table as the previous version of the program made and filled it.
        RawDb old(file);
        // This layout lacks the rules and stand_in columns, so opening the file has to add them to
        // a table that already holds rows.
        old.exec(
            "CREATE TABLE track_matches (track_id VARCHAR NOT NULL, tidal_id INTEGER NOT NULL, "
            "insert_time DATETIME, found_by VARCHAR NOT NULL, PRIMARY KEY (track_id))");
        old.exec(
            "INSERT INTO track_matches VALUES ('sp-isrc', 1, NULL, 'isrc'), ('sp-album', 2, NULL, 'album'), "
            "('sp-title', 3, NULL, 'title'), ('sp-paired', 4, NULL, 'paired'), ('sp-manual', 5, NULL, "
            "'manual')");
    }
    start_caches(file.string());
    TrackMatchCache& cache = track_match_cache();
    EXPECT_EQ(cache.get("sp-isrc"), "1");
    EXPECT_EQ(cache.get("sp-manual"), "5");
    // These three kinds depend on the matching rules, so matches from older rules are not served,
    // while ISRC and manual matches are kept.
    for (const char* id : {"sp-album", "sp-title", "sp-paired"}) EXPECT_FALSE(cache.get(id)) << id;

    cache.insert({"sp-album", "2"}, MatchKind::album);  // the search found it again under today's rules
    cache.save();
    start_caches(file.string());
    EXPECT_EQ(cache.get("sp-album"), "2");
    EXPECT_FALSE(cache.get("sp-title"));
    // The outdated sp-title row is still in the file with rules 1: it is passed over, not deleted.
    // Saving sp-album again gave its row the current number, which is why it is served after the
    // second start.
    EXPECT_EQ(RawDb(file).rows("SELECT track_id, rules FROM track_matches WHERE track_id IN ('sp-album', "
                               "'sp-title') ORDER BY track_id"),
              (Rows{{"sp-album", std::to_string(MATCH_RULES)}, {"sp-title", "1"}}));
}

// A file of the last version that stored TIDAL ids as numbers: every row comes through as text, the
// column turns to text, and the failures beside it stay untouched; opening it again changes nothing.
TEST(MatchStoreUpgrade, TidalIdsStoredAsNumbersBecomeTextWithNothingLost) {
    const TempDir dir;
    const std::filesystem::path file = dir.path() / ".cache.db";
    FakeClock clock{at("2025-03-01 12:00:00")};
    MatchFailureDatabase(file.string(), clock).cache_match_failure("sp-missing");
    // Taken before the match table is converted, to compare with after each opening.
    const Rows failures = RawDb(file).rows("SELECT * FROM match_failures");
    {
        RawDb old(file);
        old.exec(
            "CREATE TABLE track_matches (track_id VARCHAR NOT NULL, tidal_id INTEGER NOT NULL, "
            "insert_time DATETIME, found_by VARCHAR NOT NULL, rules INTEGER NOT NULL DEFAULT 1, stand_in "
            "TEXT, "
            "PRIMARY KEY (track_id))");
        // The first id is 2^53 + 1, which a double cannot hold: a conversion through floating
        // point would end in 992 instead of 993. The title match carries rules 2 because one with
        // rules 1 would not be served; the manual match is served even with rules 1.
        old.exec(
            "INSERT INTO track_matches VALUES ('sp-isrc', 9007199254740993, '2025-02-01 10:00:00.000000', "
            "'isrc', 2, NULL), ('sp-live', 77, NULL, 'title', 2, '{\"title\":\"Song (Live)\",\"wanted\":{},"
            "\"placed\":{\"live\":true}}'), ('sp-manual', 5, NULL, 'manual', 1, NULL)");
    }
    // The first pass converts the table and the second opens the converted one, with the same
    // expectations for both.
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open == 0 ? "converted" : "opened again");
        start_caches(file.string());
        TrackMatchCache& cache = track_match_cache();
        EXPECT_EQ(cache.get("sp-isrc"), "9007199254740993");
        EXPECT_EQ(cache.get("sp-live"), "77");
        ASSERT_TRUE(cache.stand_in("sp-live"));
        EXPECT_TRUE(cache.stand_in("sp-live")->placed.live);
        EXPECT_EQ(cache.get("sp-manual"), "5");
        EXPECT_EQ(cache.found_by("sp-manual"), MatchKind::manual);
        // Sorted by id, only sp-isrc had an insert time, so the conversion must carry that over
        // and leave the other two null.
        EXPECT_EQ(
            RawDb(file).rows("SELECT typeof(tidal_id), insert_time FROM track_matches ORDER BY track_id"),
            (Rows{{"text", "2025-02-01 10:00:00.000000"}, {"text", "<null>"}, {"text", "<null>"}}));
        // The declared type matters as well as the stored values, because a column declared
        // INTEGER would turn text made of digits back into numbers.
        EXPECT_EQ(
            RawDb(file).rows("SELECT type FROM pragma_table_info('track_matches') WHERE name = 'tidal_id'"),
            (Rows{{"TEXT"}}));
        EXPECT_EQ(RawDb(file).rows("SELECT * FROM match_failures"), failures);
    }
    // Forgetting looks the id up as text, so it finds the row only if the stored number really
    // became the text "77".
    track_match_cache().forget_tidal_track("77");
    EXPECT_FALSE(track_match_cache().get("sp-live"));
}

TEST_F(MatchStoreTest, ManualMatchesWinOverEveryOtherKindAndOtherwiseTheLatestWins) {
    struct Case {
        const char* name;
        MatchKind first, second;  // each to its own TIDAL id: 1, then 2
        const char* kept;
        MatchKind kept_kind;
    };
    const Case cases[] = {
        {"search after search", MatchKind::isrc, MatchKind::title, "2", MatchKind::title},
        {"search after pairing", MatchKind::paired, MatchKind::album, "2", MatchKind::album},
        {"search after manual", MatchKind::manual, MatchKind::isrc, "1", MatchKind::manual},
        {"pairing after manual", MatchKind::manual, MatchKind::paired, "1", MatchKind::manual},
        {"manual after search", MatchKind::isrc, MatchKind::manual, "2", MatchKind::manual},
        {"manual after manual", MatchKind::manual, MatchKind::manual, "2", MatchKind::manual},
    };
    // Manual matches are not followed by a save, so the restart in the loop below shows that
    // set_manual_match() writes to the file by itself. Other kinds wait in memory until save().
    auto put = [this](const std::string& id, const std::string& tidal_id, MatchKind kind) {
        if (kind == MatchKind::manual) {
            cache_.set_manual_match(id, tidal_id);
        } else {
            cache_.insert({id, tidal_id}, kind);
            cache_.save();
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = std::string("sp-") + c.name;
        put(id, "1", c.first);
        put(id, "2", c.second);
        // Asked before and after the restart, because the map in memory and the rows in the file
        // must both follow the same order of precedence.
        EXPECT_EQ(cache_.get(id), c.kept);
        restart();
        EXPECT_EQ(cache_.get(id), c.kept);
        EXPECT_EQ(cache_.found_by(id), c.kept_kind);
    }
}

TEST_F(MatchStoreTest, AManualMatchSetByAnotherProcessIsNotOverwrittenBySaving) {
    cache_.insert({"sp-1", "1"}, MatchKind::isrc);
    cache_.save();
    TrackMatchDatabase other(file_.string());  // the other process, behind this one's memory
    // This process still remembers an ISRC match to 1 and knows nothing of the 9, so its map
    // accepts the new title match. The rule that manual wins has to be applied again against the
    // row in the file when saving.
    other.store_matches({{"sp-1", "9", MatchKind::manual}});
    cache_.insert({"sp-1", "2"}, MatchKind::title);
    cache_.save();
    EXPECT_EQ(stored(), (Rows{{"sp-1", "9", "manual"}}));
}

TEST_F(MatchStoreTest, ForgettingATidalTrackForgetsEveryMatchToItEverywhere) {
    cache_.insert({"sp-a", "7"}, MatchKind::isrc);
    cache_.insert({"sp-b", "7"}, MatchKind::paired);
    cache_.insert({"sp-d", "8"}, MatchKind::isrc);
    cache_.set_manual_match("sp-c", "7");
    cache_.save();
    cache_.insert({"sp-e", "7"}, MatchKind::title);  // queued, not yet saved

    // Has to drop the queued sp-e as well as the stored rows, or the save that follows would write
    // it back. A manual match is protected from other matches but not from being forgotten.
    cache_.forget_tidal_track("7");
    cache_.save();

    for (const char* id : {"sp-a", "sp-b", "sp-c", "sp-e"}) EXPECT_FALSE(cache_.get(id)) << id;
    EXPECT_EQ(cache_.get("sp-d"), "8");
    EXPECT_EQ(stored(), (Rows{{"sp-d", "8", "isrc"}}));
    restart();
    EXPECT_FALSE(cache_.get("sp-a"));
    EXPECT_EQ(cache_.get("sp-d"), "8");
}

TEST_F(MatchStoreTest, AFailedSaveThrowsStoreErrorAndKeepsTheMatchesForTheNextSave) {
    cache_.insert({"sp-1", "1"}, MatchKind::isrc);
    // With the file gone the save fails, while the match stays both in the map and in the queue.
    std::filesystem::remove(file_);
    EXPECT_THROW(cache_.save(), StoreError);
    EXPECT_EQ(cache_.get("sp-1"), "1");

    // Makes a new file with an empty match table at the same path. Nothing is inserted again, so
    // the row found afterwards can only come from the queue that the failed save kept.
    const TrackMatchDatabase recreated(file_.string());
    cache_.save();
    EXPECT_EQ(stored(), (Rows{{"sp-1", "1", "isrc"}}));
}

TEST(MatchStoreSchema, AddsItsTableBesideTheFailureTableWhichKeepsItsColumnsAndRows) {
    const TempDir dir;
    const std::filesystem::path file = dir.path() / ".cache.db";
    FakeClock clock{at("2024-03-01 12:00:00.000000")};
    // The temporary store is destroyed at the end of this statement, so the file is closed before
    // the caches open it.
    MatchFailureDatabase(file.string(), clock).cache_match_failure("sp-old");  // a file of an older program

    start_caches(file.string());

    RawDb raw(file);
    // The default of 1 for rules is what rows from a table without that column receive, which
    // marks them as chosen by older rules.
    const Rows matches = {{"0", "track_id", "VARCHAR", "1", "<null>", "1"},
                          {"1", "tidal_id", "TEXT", "1", "<null>", "0"},
                          {"2", "insert_time", "DATETIME", "0", "<null>", "0"},
                          {"3", "found_by", "VARCHAR", "1", "<null>", "0"},
                          {"4", "rules", "INTEGER", "1", "1", "0"},
                          {"5", "stand_in", "TEXT", "0", "<null>", "0"}};
    EXPECT_EQ(raw.rows("PRAGMA table_info(track_matches)"), matches);
    const Rows failures = {{"0", "track_id", "VARCHAR", "1", "<null>", "1"},
                           {"1", "insert_time", "DATETIME", "0", "<null>", "0"},
                           {"2", "next_retry", "DATETIME", "0", "<null>", "0"}};
    EXPECT_EQ(raw.rows("PRAGMA table_info(match_failures)"), failures);
    EXPECT_EQ(raw.rows("SELECT track_id, insert_time, next_retry FROM match_failures"),
              (Rows{{"sp-old", "2024-03-01 12:00:00.000000", "2024-03-08 12:00:00.000000"}}));
    const Rows objects = {{"table", "match_failures"},
                          {"table", "track_matches"},
                          {"index", "sqlite_autoindex_match_failures_1"},
                          {"index", "sqlite_autoindex_track_matches_1"}};
    EXPECT_EQ(raw.rows("SELECT type, name FROM sqlite_master ORDER BY type DESC, name"), objects);
}

// Runs in a fresh copy of the program, where start_caches() was never called.
TEST(StartCachesDeathTest, FailureCacheBeforeStartIsALogicError) {
    // The "fast" style would fork this process along with any caches that earlier tests had
    // started, and the expected exception would not come.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 0 is reached only through the logic_error handler. A normal return ends in code 1,
    // and a different exception also fails the check.
    EXPECT_EXIT(
        {
            try {
                (void)failure_cache();
            } catch (const std::logic_error&) {
                std::exit(0);
            }
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(StartCaches, CreatesTheDefaultFileInTheWorkingDirectory) {
    const TempDir dir;
    // The default file name is relative, so the working directory has to be the temporary folder
    // before start_caches() is called without a path.
    const CwdGuard cwd(dir.path());
    start_caches();
    EXPECT_TRUE(std::filesystem::exists(dir.path() / ".cache.db"));
    failure_cache().cache_match_failure("sp1");
    EXPECT_TRUE(failure_cache().has_match_failure("sp1"));
}

TEST(StartCaches, ReplacesTheStoreAndKeepsItWhenTheNewOneFails) {
    const TempDir dir;
    start_caches((dir.path() / "first.db").string());
    // Held across the next start to show that replacing the store does not destroy the earlier
    // object, which code elsewhere may still refer to.
    MatchFailureDatabase& first = failure_cache();
    const std::string second = (dir.path() / "second.db").string();
    start_caches(second);
    EXPECT_EQ(failure_cache().filename(), second);
    EXPECT_NO_THROW(first.remove_match_failure("sp1"));  // earlier references stay usable

    const std::string unusable = (dir.path() / "missing-dir" / ".cache.db").string();
    try {
        start_caches(unusable);
        ADD_FAILURE() << "no StoreError";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find(unusable), std::string::npos) << e.what();
    }
    // A start that fails must leave the current store in place, so the new one has to open
    // successfully before it takes over.
    EXPECT_EQ(failure_cache().filename(), second);
}

}  // namespace
}  // namespace listferry::cache
