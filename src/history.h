// The run history: every account's pass, immediate or daily, from its start
// to its end, with what it did to the list. Kept in a database file in the
// per-user state folder; the window reads it. Below the runs, which write it.
#pragma once

#include "history_types.h"
#include "platform/sqlite_db.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace history {

// One database file, opened on first use. A file SQLite finds damaged is
// set aside under a dated name and a new one is started; when even that
// fails, no history is kept until the program starts again. A file that
// cannot be used for another reason (a lock held past the wait, a full
// disk, a read-only folder) is left as it is, and opened again at the next
// pass. Each is said once on the console. Safe to use from any thread.
class Store {
public:
    // What the store has to say (a file set aside, a write that failed)
    // goes to `say`, one line each; nowhere without one.
    explicit Store(std::function<void(const std::string&)> say = {}) : say_(std::move(say)) {}

    // Where the database lives; an empty path keeps no history. Closes a
    // file opened before.
    void set_file(std::filesystem::path file);
    std::filesystem::path file() const;
    // Opens the database now unless it is open: passes a killed program left
    // unfinished become cut short, and old ones are dropped.
    void open(Time now);

    // A new pass; its id, or 0 when no history is kept.
    long long begin(Mode mode, int account, const std::string& login_id, Time now);
    void update(long long id, const Counts& counts);
    // A bulk action is about to be sent; said until its outcome is known.
    void sending(long long id, Action action, long long rows);
    // Its outcome: nothing the site took (refused, not sent, failed).
    void not_taken(long long id);
    // The site answered it: each auction it carried, with the pass's counts
    // that include them, in one write.
    void taken(long long id, int round, Action action, const std::vector<Auction>& auctions, const Counts& counts,
               Time now);
    // The list was looked at after the action of `round`: those of its
    // auctions that are still listed stayed, the rest are gone; with the
    // pass's counts, in one write.
    void settled(long long id, int round, const std::vector<Auction>& stayed, const Counts& counts);
    void end(long long id, Result result, const std::string& reason, const Counts& counts, Time now);
    // The program ends: passes still running become cut short with
    // `reason`, and the file is closed, its write-ahead log folded into it
    // (a copy of the file alone then holds the whole history). Nothing is
    // written after that, nor opened again, until set_file.
    void close(const std::string& reason, Time now);

    // Newest first; of one account (1 to 4) or of all; at most `limit` (0: all).
    std::vector<Entry> entries(std::optional<int> account = std::nullopt, std::size_t limit = 0);
    // The auctions touched whose id or title holds `text` (any case; an
    // empty text: all), of one account or of all, newest first, at most `limit`.
    std::vector<Touched> search(const std::string& text, std::size_t limit, std::optional<int> account = std::nullopt);
    // The auctions a pass touched, in the order it touched them.
    std::vector<Touched> touched_by(long long pass);
    // The passes that a program which was not closed (killed, a power cut)
    // left unfinished, found when the file was opened; each is given once.
    std::vector<Entry> take_stopped();
    // The newest daily pass that failed, unless a later daily pass of the
    // same account completed.
    std::optional<Entry> last_failed_daily();
    // Whether a daily pass of the account that started at `since` or later
    // completed.
    bool completed_daily_since(int account, Seconds since);

    // A schedule an earlier version kept in this file, taken out of it.
    std::optional<KeptSchedule> take_kept_schedule(Time now);

private:
    // Opens the file unless it is open; after an error that left the file
    // as it is, only when `retry` (a new pass) asks.
    bool ready(Time now, bool retry = false);
    void start_new(Time now, const std::string& why);
    // Runs `change` on the open database; a damaged file is set aside, and
    // any other failure is said once, as `failed` and its cause.
    void write(const char* failed, const std::function<void()>& change);
    void tell(const std::string& line) const {
        if (say_) say_(line);
    }
    std::function<void(const std::string&)> say_;
    mutable std::mutex mutex_;
    std::filesystem::path file_;
    sql::Database db_;
    bool given_up_ = false;
    bool unavailable_ = false;       // the file could not be used, and is left as it is
    bool told_unavailable_ = false;
    bool closed_ = false;
    bool told_write_failure_ = false;
    // Ids handed out so far, and the lowest one the current file may give:
    // a new file started while passes run begins above every id of the old
    // one, so that a pass still holding an old id never writes over a new
    // pass's row.
    long long highest_id_ = 0;
    long long first_id_ = 1;
    std::vector<Entry> stopped_;
};


std::string mode_text(Mode mode);
std::string result_text(Result result);
// "YYYY-MM-DD HH:MM" in local time.
std::string local_minute(Seconds t);
std::vector<DayTotal> day_totals(const std::vector<Entry>& entries);
// The `count` local days up to the day of `today`, oldest first, each with
// its totals (nothing done: zeros), for a chart.
std::vector<DayTotal> recent_days(const std::vector<DayTotal>& totals, Seconds today, int count);
// The entries as CSV for a spreadsheet: UTF-8 with a byte-order mark, CRLF.
std::string to_csv(const std::vector<Entry>& entries);
std::string to_csv(const std::vector<Touched>& touched);
// A pass's reason, with the action it was sending when it stopped.
std::string reason_text(const Entry& pass);
// The count left, as the list last showed it; for a pass that ended before
// looking again after the site took some, that count less what was taken,
// marked as not read.
std::string remaining_text(const Entry& pass);
// A text as the search compares it: full-width letters, digits and signs
// as half-width, half-width kana as full-width (NFKC), in lower case.
std::string search_key(const std::string& text);
std::string action_text(Action action);
std::string answer_text(Answer answer);
// What the console and the window say, once, of a pass that a program
// which was not closed left unfinished.
std::string stopped_text(const Entry& pass);

}  // namespace history
