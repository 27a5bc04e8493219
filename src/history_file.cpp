// The history's file: its tables, opening it and bringing a file of an
// earlier version forward, setting a damaged file aside (and only a damaged
// one), and every write's guard. What is written and read is in history.cpp.
#include "history.h"
#include "history_table.h"

#include "platform/system.h"

#include <cstdio>
#include <ctime>
#include <system_error>

namespace history {

namespace {


// Each auction is kept once, by its id and title, however often it is
// touched: a year of daily relists of the same auctions stays small, and
// the search reads the few thousand titles, not every touch.
const char* const schema = R"(
CREATE TABLE IF NOT EXISTS passes (
  id INTEGER PRIMARY KEY,
  started INTEGER NOT NULL,
  ended INTEGER,
  mode TEXT NOT NULL,
  account INTEGER NOT NULL,
  login_id TEXT NOT NULL,
  result TEXT NOT NULL,
  reason TEXT NOT NULL DEFAULT '',
  relisted INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0,
  first_count INTEGER,
  remaining INTEGER
);
CREATE INDEX IF NOT EXISTS passes_by_start ON passes (started);
CREATE TABLE IF NOT EXISTS auctions (
  id INTEGER PRIMARY KEY,
  auction TEXT NOT NULL,
  title TEXT NOT NULL,
  auction_key TEXT NOT NULL DEFAULT '',
  title_key TEXT NOT NULL DEFAULT '',
  UNIQUE (auction, title)
);
CREATE TABLE IF NOT EXISTS touched (
  id INTEGER PRIMARY KEY,
  pass INTEGER NOT NULL,
  at INTEGER NOT NULL,
  account INTEGER NOT NULL,
  round INTEGER NOT NULL,
  action INTEGER NOT NULL,
  answer INTEGER NOT NULL,
  auction INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS touched_by_pass ON touched (pass);
CREATE INDEX IF NOT EXISTS touched_by_auction ON touched (auction);
)";

// The search reads the ids and titles as folded for searching (full-width
// letters and digits as half-width, half-width kana as full-width, lower
// case), so that what a seller types with the input method on finds what
// the site wrote otherwise. Made once the key columns exist.
const char* const search_schema = R"(
CREATE VIRTUAL TABLE IF NOT EXISTS auctions_folded USING fts5 (
  auction_key, title_key, content = 'auctions', content_rowid = 'id', tokenize = 'trigram');
CREATE TRIGGER IF NOT EXISTS auctions_folded_in AFTER INSERT ON auctions BEGIN
  INSERT INTO auctions_folded (rowid, auction_key, title_key) VALUES (new.id, new.auction_key, new.title_key);
END;
CREATE TRIGGER IF NOT EXISTS auctions_folded_out AFTER DELETE ON auctions BEGIN
  INSERT INTO auctions_folded (auctions_folded, rowid, auction_key, title_key)
    VALUES ('delete', old.id, old.auction_key, old.title_key);
END;
)";

const char* const killed_reason = "処理の途中でプログラムが終了しました（強制終了、停電など）";

bool has_table(sql::Database& db, const char* name) {
    auto found = db.prepare("SELECT 1 FROM sqlite_master WHERE name = ?1");
    found.bind(1, std::string_view(name));
    return found.step();
}

bool has_column(sql::Database& db, const char* table, std::string_view column) {
    auto info = db.prepare(std::string("PRAGMA table_info(") + table + ")");
    while (info.step())
        if (info.text(1) == column) return true;
    return false;
}

// A file of the version before searched the titles as written: its index
// goes, each auction gets its folded keys, and the new index is built.
void fold_for_search(sql::Database& db) {
    if (has_column(db, "auctions", "title_key")) return;
    db.exec("DROP TRIGGER IF EXISTS auctions_in; DROP TRIGGER IF EXISTS auctions_out; DROP TABLE IF EXISTS auctions_text;"
            "ALTER TABLE auctions ADD COLUMN auction_key TEXT NOT NULL DEFAULT '';"
            "ALTER TABLE auctions ADD COLUMN title_key TEXT NOT NULL DEFAULT '';");
    auto rows = db.prepare("SELECT id, auction, title FROM auctions");
    auto set = db.prepare("UPDATE auctions SET auction_key = ?2, title_key = ?3 WHERE id = ?1");
    while (rows.step()) {
        set.bind(1, rows.integer(0)).bind(2, search_key(rows.text(1))).bind(3, search_key(rows.text(2))).run();
        set.reset();
    }
}

// Brings a file of an earlier version forward (new tables, new columns;
// only the old search index is dropped, and made anew); every pass a killed program left running is cut short
// and returned; old ones go.
std::vector<Entry> prepare(sql::Database& db, Time now) {
    // Checked before anything is written to it: a damaged file is set
    // aside as it was found.
    {
        auto check = db.prepare("PRAGMA quick_check");
        if (!check.step() || check.text(0) != "ok")
            throw sql::Error(11 /* SQLITE_CORRUPT */, "SQLite: the database file's check found damage");
    }
    db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    std::vector<Entry> stopped;
    {
        sql::Transaction t(db);
        db.exec(schema);
        if (!has_column(db, "passes", "sending"))
            db.exec("ALTER TABLE passes ADD COLUMN sending INTEGER; ALTER TABLE passes ADD COLUMN sending_rows INTEGER;");
        const bool index_made = has_table(db, "auctions_folded");
        fold_for_search(db);
        db.exec(search_schema);
        if (!index_made) db.exec("INSERT INTO auctions_folded (auctions_folded) VALUES ('rebuild')");
        auto running = db.prepare(std::string(table::columns) + " WHERE result = 'running' ORDER BY id");
        while (running.step()) stopped.push_back(table::entry_of(running));
        db.prepare("UPDATE passes SET result = 'cut_short', reason = ?1 WHERE result = 'running'")
            .bind(1, std::string_view(killed_reason))
            .run();
        t.commit();
    }
    for (auto& e : stopped) {
        e.result = Result::CutShort;
        e.reason = killed_reason;
    }
    table::prune(db, now);
    return stopped;
}

std::string dated(Time now) {
    const std::tm tm = sys::local_tm(std::chrono::system_clock::to_time_t(now));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}
}  // namespace

void Store::set_file(std::filesystem::path file) {
    std::lock_guard lock(mutex_);
    db_ = sql::Database();
    file_ = std::move(file);
    given_up_ = false;
    unavailable_ = false;
    told_unavailable_ = false;
    closed_ = false;
    told_write_failure_ = false;
    highest_id_ = 0;
    first_id_ = 1;
}

std::filesystem::path Store::file() const {
    std::lock_guard lock(mutex_);
    return file_;
}

void Store::open(Time now) {
    std::lock_guard lock(mutex_);
    ready(now);
}

void Store::close(const std::string& reason, Time now) {
    std::lock_guard lock(mutex_);
    closed_ = true;
    if (!db_) return;
    // A worker still finishing its pass would say so itself, after the
    // file is closed: said here instead.
    write("履歴に処理の中断を記録できませんでした", [&] {
        db_.prepare("UPDATE passes SET ended = ?1, result = 'cut_short', reason = ?2 WHERE result = 'running'")
            .bind(1, epoch_seconds(now))
            .bind(2, reason)
            .run();
    });
    db_ = sql::Database();
}

bool Store::ready(Time now, bool retry) {
    if (db_) return true;
    if (given_up_ || closed_ || file_.empty() || (unavailable_ && !retry)) return false;
    std::error_code ignored;
    std::filesystem::create_directories(file_.parent_path(), ignored);
    try {
        auto db = sql::Database::open(file_);
        // A file found damaged goes aside with its log as both are, not
        // with the log folded into it as the connection closes.
        db.fold_log_on_close(false);
        auto stopped = prepare(db, now);
        stopped_.insert(stopped_.end(), stopped.begin(), stopped.end());
        db.fold_log_on_close(true);
        db_ = std::move(db);
        unavailable_ = false;
        return true;
    } catch (const sql::Error& e) {
        // Only a file SQLite finds damaged goes aside. A lock another
        // program holds past the wait (a backup, an antivirus), a full disk
        // or a read-only folder leave the file as it is, for the next pass.
        if (e.damaged()) {
            start_new(now, e.what());
        } else {
            unavailable_ = true;
            if (!told_unavailable_)
                tell("履歴のデータベース（" + sys::utf8(file_) + "）を今は使えないため、履歴を記録せずに続けます（" +
                           e.what() + "）。ファイルはそのまま残し、次の再出品処理のときにもう一度開きます。");
            told_unavailable_ = true;
        }
    }
    return static_cast<bool>(db_);
}

// The file as it is goes aside, with its journal, under a dated name: what
// it still holds can be looked at later, and a new history begins.
void Store::start_new(Time now, const std::string& why) {
    if (db_) db_.fold_log_on_close(false);
    db_ = sql::Database();
    first_id_ = highest_id_ + 1;
    const std::string where = sys::utf8(file_);
    auto aside = file_;
    aside.replace_filename(file_.stem().native() + sys::u8path("-damaged-" + dated(now)).native() +
                           file_.extension().native());
    std::error_code moved;
    for (const char* part : {"", "-wal", "-shm"}) {
        const auto from = sys::u8path(where + part);
        std::error_code exists;
        if (!std::filesystem::exists(from, exists)) continue;
        std::filesystem::rename(from, sys::u8path(sys::utf8(aside) + part), moved);
        if (moved) break;
    }
    if (!moved) {
        try {
            auto db = sql::Database::open(file_);
            prepare(db, now);
            db_ = std::move(db);
            tell("履歴のデータベース（" + where + "）を開けなかったため、「" + sys::utf8(aside.filename()) +
                       "」という名前で別に残し、新しい履歴を始めました（" + why + "）。");
            return;
        } catch (const sql::Error& e) {
            db_ = sql::Database();
            given_up_ = true;
            tell("履歴のデータベース（" + where + "）を使えないため、今回は履歴を記録しません（" + e.what() +
                       "）。再出品処理はこのまま行います。");
            return;
        }
    }
    given_up_ = true;
    tell("履歴のデータベース（" + where + "）を開けず、別の名前に移すこともできないため、今回は履歴を記録しません（" +
               why + "、" + moved.message() + "）。再出品処理はこのまま行います。");
}

void Store::write(const char* failed, const std::function<void()>& change) {
    for (bool first_try = true;; first_try = false) {
        try {
            change();
            return;
        } catch (const sql::Error& e) {
            // Damage found while the file is in use: the change goes into
            // the new history, once.
            if (e.damaged() && first_try) {
                start_new(std::chrono::system_clock::now(), e.what());
                if (db_) continue;
                return;
            }
            if (told_write_failure_) return;
            told_write_failure_ = true;
            tell(std::string(failed) + "（" + e.what() + "）。再出品処理はこのまま続けます。");
            return;
        }
    }
}
}  // namespace history
