// The table of passes as the history's files share it: its columns, a
// row read as an entry, the counts bound, the keys of its modes and
// results, the pruning of old passes.
#include "history_table.h"

namespace history {

long long epoch_seconds(Time t) { return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count(); }

namespace {

Mode mode_of(const std::string& key) { return key == "daily" ? Mode::Daily : Mode::Now; }

Result result_of(const std::string& key);

}  // namespace

namespace table {

const char* mode_key(Mode m) { return m == Mode::Daily ? "daily" : "now"; }

const char* result_key(Result r) {
    switch (r) {
    case Result::Completed: return "completed";
    case Result::Failed: return "failed";
    case Result::CutShort: return "cut_short";
    case Result::Running: break;
    }
    return "running";
}

}  // namespace table

namespace {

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

}  // namespace history
