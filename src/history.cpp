// The run history in its database file: the table of passes, opening it
// (and setting a damaged file aside), the rows the runs write, and what the
// window reads back: entries, day totals, CSV.
#include "history.h"

#include "platform/system.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <system_error>

namespace history {

long long epoch_seconds(Time t) { return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count(); }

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
CREATE VIRTUAL TABLE IF NOT EXISTS auctions_text USING fts5 (
  auction, title, content = 'auctions', content_rowid = 'id', tokenize = 'trigram');
CREATE TRIGGER IF NOT EXISTS auctions_in AFTER INSERT ON auctions BEGIN
  INSERT INTO auctions_text (rowid, auction, title) VALUES (new.id, new.auction, new.title);
END;
CREATE TRIGGER IF NOT EXISTS auctions_out AFTER DELETE ON auctions BEGIN
  INSERT INTO auctions_text (auctions_text, rowid, auction, title) VALUES ('delete', old.id, old.auction, old.title);
END;
)";

const char* const killed_reason = "処理の途中でプログラムが終了しました（強制終了、停電など）";

const char* mode_key(Mode m) { return m == Mode::Daily ? "daily" : "now"; }
Mode mode_of(const std::string& key) { return key == "daily" ? Mode::Daily : Mode::Now; }

const char* result_key(Result r) {
    switch (r) {
    case Result::Completed: return "completed";
    case Result::Failed: return "failed";
    case Result::CutShort: return "cut_short";
    case Result::Running: break;
    }
    return "running";
}

Result result_of(const std::string& key) {
    if (key == "completed") return Result::Completed;
    if (key == "failed") return Result::Failed;
    if (key == "cut_short") return Result::CutShort;
    return Result::Running;
}

bool has_column(sql::Database& db, const char* table, std::string_view column) {
    auto info = db.prepare(std::string("PRAGMA table_info(") + table + ")");
    while (info.step())
        if (info.text(1) == column) return true;
    return false;
}

Entry entry_of(const sql::Statement& row);

const char* const columns =
    "SELECT id, started, ended, mode, account, login_id, result, reason, relisted, deleted, first_count, remaining, "
    "sending, sending_rows FROM passes";

// Passes that began more than kept_for ago go, with what they touched, and
// the auctions no pass touches any more. Cheap where nothing is that old:
// a pass begins without a pause.
void prune(sql::Database& db, Time now) {
    const long long before = epoch_seconds(now - kept_for);
    if (!db.prepare("SELECT 1 FROM passes WHERE started < ?1 LIMIT 1").bind(1, before).step()) return;
    sql::Transaction t(db);
    db.prepare("DELETE FROM touched WHERE pass IN (SELECT id FROM passes WHERE started < ?1)").bind(1, before).run();
    db.prepare("DELETE FROM passes WHERE started < ?1").bind(1, before).run();
    db.exec("DELETE FROM auctions WHERE NOT EXISTS (SELECT 1 FROM touched WHERE touched.auction = auctions.id)");
    t.commit();
}

// Brings a file of an earlier version forward (new tables, new columns,
// nothing dropped); every pass a killed program left running is cut short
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
        auto running = db.prepare(std::string(columns) + " WHERE result = 'running' ORDER BY id");
        while (running.step()) stopped.push_back(entry_of(running));
        db.prepare("UPDATE passes SET result = 'cut_short', reason = ?1 WHERE result = 'running'")
            .bind(1, std::string_view(killed_reason))
            .run();
        t.commit();
    }
    for (auto& e : stopped) {
        e.result = Result::CutShort;
        e.reason = killed_reason;
    }
    prune(db, now);
    return stopped;
}

std::string dated(Time now) {
    const std::tm tm = sys::local_tm(std::chrono::system_clock::to_time_t(now));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

Entry entry_of(const sql::Statement& row) {
    Entry e;
    e.id = row.integer(0);
    e.started = Seconds(std::chrono::seconds(row.integer(1)));
    if (auto ended = row.maybe_integer(2)) e.ended = Seconds(std::chrono::seconds(*ended));
    e.mode = mode_of(row.text(3));
    e.account = static_cast<int>(row.integer(4));
    e.login_id = row.text(5);
    e.result = result_of(row.text(6));
    e.reason = row.text(7);
    e.counts.relisted = row.integer(8);
    e.counts.deleted = row.integer(9);
    e.counts.first = row.maybe_integer(10);
    e.counts.remaining = row.maybe_integer(11);
    if (auto action = row.maybe_integer(12))
        e.sending = Sending{static_cast<Action>(*action), row.maybe_integer(13).value_or(0)};
    return e;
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

long long Store::begin(Mode mode, int account, const std::string& login_id, Time now) {
    std::lock_guard lock(mutex_);
    if (!ready(now, true)) return 0;
    long long id = 0;
    write("履歴から古い処理を消せませんでした", [&] { prune(db_, now); });
    write("履歴に処理の開始を記録できませんでした", [&] {
        db_.prepare("INSERT INTO passes (id, started, mode, account, login_id, result) VALUES "
                    "((SELECT max(IFNULL(MAX(id), 0) + 1, ?5) FROM passes), ?1, ?2, ?3, ?4, 'running')")
            .bind(1, epoch_seconds(now))
            .bind(2, std::string_view(mode_key(mode)))
            .bind(3, static_cast<long long>(account))
            .bind(4, login_id)
            .bind(5, first_id_)
            .run();
        id = db_.last_insert_id();
    });
    highest_id_ = std::max(highest_id_, id);
    return id;
}

namespace {

// The counts a pass writes each round and at its end, as ?2 to ?5 after its id.
const char* const set_counts = "UPDATE passes SET relisted = ?2, deleted = ?3, first_count = ?4, remaining = ?5";

sql::Statement& bind_counts(sql::Statement& s, long long id, const Counts& counts) {
    return s.bind(1, id).bind(2, counts.relisted).bind(3, counts.deleted).bind(4, counts.first).bind(5, counts.remaining);
}

}  // namespace

void Store::update(long long id, const Counts& counts) {
    std::lock_guard lock(mutex_);
    if (id < first_id_ || !db_) return;
    write("履歴に処理の途中経過を記録できませんでした", [&] {
        auto s = db_.prepare(std::string(set_counts) + " WHERE id = ?1");
        bind_counts(s, id, counts).run();
    });
}

void Store::end(long long id, Result result, const std::string& reason, const Counts& counts, Time now) {
    std::lock_guard lock(mutex_);
    if (id < first_id_ || !db_) return;
    write("履歴に処理の終了を記録できませんでした", [&] {
        // A pass cut short keeps the action it was sending: whether the
        // site took it was never read.
        auto s = db_.prepare(std::string(set_counts) +
                             ", ended = ?6, result = ?7, reason = ?8, sending = CASE WHEN ?7 = 'cut_short' THEN sending END, "
                             "sending_rows = CASE WHEN ?7 = 'cut_short' THEN sending_rows END WHERE id = ?1");
        bind_counts(s, id, counts).bind(6, epoch_seconds(now)).bind(7, std::string_view(result_key(result))).bind(8, reason);
        s.run();
    });
}

std::vector<Entry> Store::entries(std::optional<int> account, std::size_t limit) {
    std::lock_guard lock(mutex_);
    std::vector<Entry> out;
    if (!ready(std::chrono::system_clock::now())) return out;
    write("履歴を読み出せませんでした", [&] {
        auto rows = db_.prepare(std::string(columns) + " WHERE ?1 IS NULL OR account = ?1 ORDER BY started DESC, id DESC" +
                                (limit ? " LIMIT " + std::to_string(limit) : ""));
        rows.bind(1, account ? std::optional<long long>(*account) : std::nullopt);
        while (rows.step()) out.push_back(entry_of(rows));
    });
    return out;
}

std::optional<Entry> Store::last_failed_daily() {
    std::lock_guard lock(mutex_);
    std::optional<Entry> out;
    if (!ready(std::chrono::system_clock::now())) return out;
    write("履歴を読み出せませんでした", [&] {
        auto rows = db_.prepare(std::string(columns) +
                                " AS f WHERE mode = 'daily' AND result = 'failed' AND NOT EXISTS ("
                                "SELECT 1 FROM passes AS c WHERE c.mode = 'daily' AND c.result = 'completed' "
                                "AND c.account = f.account AND c.id > f.id) ORDER BY id DESC LIMIT 1");
        if (rows.step()) out = entry_of(rows);
    });
    return out;
}

bool Store::completed_daily_since(int account, Seconds since) {
    std::lock_guard lock(mutex_);
    bool found = false;
    if (!ready(std::chrono::system_clock::now())) return found;
    write("履歴を読み出せませんでした", [&] {
        auto rows = db_.prepare("SELECT 1 FROM passes WHERE mode = 'daily' AND result = 'completed' AND account = ?1 "
                                "AND started >= ?2 LIMIT 1");
        rows.bind(1, static_cast<long long>(account)).bind(2, static_cast<long long>(since.time_since_epoch().count()));
        found = rows.step();
    });
    return found;
}

// Earlier versions kept the schedule in this file: taken over once, then
// dropped from it, so that the schedule outlives whatever becomes of the history.
std::optional<KeptSchedule> Store::take_kept_schedule(Time now) {
    std::lock_guard lock(mutex_);
    std::optional<KeptSchedule> out;
    if (!ready(now)) return out;
    try {
        auto rows = db_.prepare("SELECT account, login_id, hour, minute, price, armed FROM kept_schedule ORDER BY account");
        while (rows.step()) {
            if (!out) out = KeptSchedule{static_cast<int>(rows.integer(2)), static_cast<int>(rows.integer(3)), {},
                                         rows.text(4), Seconds(std::chrono::seconds(rows.integer(5)))};
            out->accounts.emplace_back(static_cast<int>(rows.integer(0)), rows.text(1));
        }
    } catch (const sql::Error&) {
        return std::nullopt;  // no such table: nothing was kept here
    }
    write("履歴のファイルから古い定期実行の設定を消せませんでした", [&] { db_.exec("DROP TABLE kept_schedule"); });
    return out;
}

}  // namespace history
