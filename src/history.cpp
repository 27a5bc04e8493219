// The run history's passes in its file: a pass begun, its counts, its end,
// and what the window reads back. The file itself (opening it, a damaged
// one set aside) is history_file.cpp; the auctions the passes touched,
// history_auctions.cpp.
#include "history_table.h"

#include <algorithm>

namespace history {

long long epoch_seconds(Time t) { return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count(); }

namespace {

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
}  // namespace

namespace table {

const char* const columns =
    "SELECT id, started, ended, mode, account, login_id, result, reason, relisted, deleted, first_count, remaining, "
    "sending, sending_rows, "
    "(SELECT count(*) FROM touched AS u WHERE u.pass = p.id AND u.answer = 0) FROM passes AS p";

const char* const set_counts = "UPDATE passes SET relisted = ?2, deleted = ?3, first_count = ?4, remaining = ?5";

sql::Statement& bind_counts(sql::Statement& s, long long id, const Counts& counts) {
    return s.bind(1, id).bind(2, counts.relisted).bind(3, counts.deleted).bind(4, counts.first).bind(5, counts.remaining);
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
    e.unsettled = row.integer(14);
    return e;
}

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
}  // namespace table

long long Store::begin(Mode mode, int account, const std::string& login_id, Time now) {
    std::lock_guard lock(mutex_);
    if (!ready(now, true)) return 0;
    long long id = 0;
    write("履歴から古い処理を消せませんでした", [&] { table::prune(db_, now); });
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

using table::bind_counts;
using table::set_counts;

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
        auto rows = db_.prepare(std::string(table::columns) + " WHERE ?1 IS NULL OR account = ?1 ORDER BY started DESC, id DESC" +
                                (limit ? " LIMIT " + std::to_string(limit) : ""));
        rows.bind(1, account ? std::optional<long long>(*account) : std::nullopt);
        while (rows.step()) out.push_back(table::entry_of(rows));
    });
    return out;
}

std::optional<Entry> Store::last_failed_daily() {
    std::lock_guard lock(mutex_);
    std::optional<Entry> out;
    if (!ready(std::chrono::system_clock::now())) return out;
    write("履歴を読み出せませんでした", [&] {
        auto rows = db_.prepare(std::string(table::columns) +
                                " WHERE p.mode = 'daily' AND p.result = 'failed' AND NOT EXISTS ("
                                "SELECT 1 FROM passes AS c WHERE c.mode = 'daily' AND c.result = 'completed' "
                                "AND c.account = p.account AND c.id > p.id) ORDER BY p.id DESC LIMIT 1");
        if (rows.step()) out = table::entry_of(rows);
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
