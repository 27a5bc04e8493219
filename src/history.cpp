// The run history's passes in its file: a pass begun, its counts, its end,
// and what the window reads back. The file itself (opening it, a damaged
// one set aside) is history_file.cpp; the auctions the passes touched,
// history_auctions.cpp.
#include "history.h"
#include "history_table.h"

#include <algorithm>

namespace history {


// Returns the new pass's id, which update() and end() take, or 0 when the file is not ready. Old
// passes are pruned before the insert, so the new row is not there to be pruned.
long long Store::begin(Mode mode, int account, const std::string& login_id, Time now) {
    std::lock_guard lock(mutex_);
    if (!ready(now, true)) return 0;
    long long id = 0;
    write("履歴から古い処理を消せませんでした", [&] { table::prune(db_, now); });
    write("履歴に処理の開始を記録できませんでした", [&] {
        // The id is one above the highest in the table but at least first_id_: with first_id_ 5,
        // an empty table gives max(0 + 1, 5) = 5, and a table reaching 9 gives 10. The row says
        // 'running' until end() writes its result.
        db_.prepare("INSERT INTO passes (id, started, mode, account, login_id, result) VALUES "
                    "((SELECT max(IFNULL(MAX(id), 0) + 1, ?5) FROM passes), ?1, ?2, ?3, ?4, 'running')")
            .bind(1, epoch_seconds(now))
            .bind(2, std::string_view(table::mode_key(mode)))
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
    // begin() gives out no id below first_id_, so a lower one, such as the 0 of a pass that was
    // not recorded, must not reach a row.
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
        // ?1 is the id and ?6 to ?8 are bound here, so set_counts and bind_counts must leave those
        // three free. The CASE has no ELSE: any result but 'cut_short' sets sending and
        // sending_rows to NULL.
        bind_counts(s, id, counts).bind(6, epoch_seconds(now)).bind(7, std::string_view(table::result_key(result))).bind(8, reason);
        s.run();
    });
}

std::vector<Entry> Store::entries(std::optional<int> account, std::size_t limit) {
    std::lock_guard lock(mutex_);
    std::vector<Entry> out;
    if (!ready(std::chrono::system_clock::now())) return out;
    write("履歴を読み出せませんでした", [&] {
        // Without an account ?1 is NULL and every row passes. A limit of 0 leaves the LIMIT clause
        // out, and passes begun in the same second come highest id first.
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
        // A failure counts until the same account completes a daily pass with a higher id: if
        // account 1 fails as 5 and completes as 7 while account 2 fails as 6, the answer is 6. The
        // alias p has to come from table::columns.
        auto rows = db_.prepare(std::string(table::columns) +
                                " WHERE p.mode = 'daily' AND p.result = 'failed' AND NOT EXISTS ("
                                "SELECT 1 FROM passes AS c WHERE c.mode = 'daily' AND c.result = 'completed' "
                                "AND c.account = p.account AND c.id > p.id) ORDER BY p.id DESC LIMIT 1");
        if (rows.step()) out = table::entry_of(rows);
    });
    return out;
}

// Goes by when the pass started, `since` itself included, so one begun earlier and completed later
// does not count. False also comes back when the history is not ready.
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
            // The first row, the lowest account, sets the time, price and armed moment for all;
            // later rows add only their account and login.
            if (!out) out = KeptSchedule{static_cast<int>(rows.integer(2)), static_cast<int>(rows.integer(3)), {},
                                         rows.text(4), Seconds(std::chrono::seconds(rows.integer(5)))};
            out->accounts.emplace_back(static_cast<int>(rows.integer(0)), rows.text(1));
        }
    } catch (const sql::Error&) {
        return std::nullopt;  // no such table: nothing was kept here
    }
    // Dropped only after a full read, as a read error has returned above. The select ends with its
    // try block, and SQLite will not drop a table that a statement is still reading. From here the
    // returned value is what remains of the schedule.
    write("履歴のファイルから古い定期実行の設定を消せませんでした", [&] { db_.exec("DROP TABLE kept_schedule"); });
    return out;
}
}  // namespace history
