// The run history's plain types: a pass, its counts, the auctions it
// touched, a day's totals, the schedule kept across a restart. Shared by
// the history's store, its table and the rooms that read them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace history {

using Time = std::chrono::system_clock::time_point;
using Seconds = std::chrono::sys_seconds;

enum class Mode { Now, Daily };
enum class Result { Running, Completed, Failed, CutShort };

// What a pass has done to the list so far.
struct Counts {
    long long relisted = 0;             // rows a sent relist named that were gone from the list after it
    long long deleted = 0;              // rows a sent delete selected that were gone after it
    std::optional<long long> first;     // the count the pass found first
    std::optional<long long> remaining; // the count it read last; 0 once the list showed empty
};

// The bulk actions a pass sends.
enum class Action { RelistedWithPrice, RelistedWithoutPrice, Deleted };
// What the site's answer to a bulk action was taken for, row by row: taken
// (answered below 400, the list not looked at since), then, at the next
// look at the list, gone from it or still on it.
enum class Answer { Taken, Gone, Stayed };

// An auction as the list showed it.
struct Auction {
    std::string id;     // the auction id; empty where the row showed none
    std::string title;
};

// One auction that a bulk action the site answered carried.
struct Touched {
    long long pass = 0;
    Seconds at{};  // when the answer was read
    int account = 0;
    std::string login_id;
    Seconds pass_started{};
    int round = 0;  // the pass's round, from 1
    Action action = Action::RelistedWithPrice;
    Answer answer = Answer::Taken;
    Auction auction;
};

// A bulk action that was being sent when the pass stopped: whether the
// site took it was never read.
struct Sending {
    Action action = Action::RelistedWithPrice;
    long long rows = 0;
};

struct Entry {
    long long id = 0;
    Seconds started{};
    std::optional<Seconds> ended;
    Mode mode = Mode::Now;
    int account = 0;  // 1 to 4, as the window numbers them
    std::string login_id;
    Result result = Result::Running;
    std::string reason;  // one line; empty for a completed pass
    Counts counts;
    std::optional<Sending> sending;
    // Auctions the site took after the count was last read: a pass cut short
    // before it looked at the list again.
    long long unsettled = 0;
};

// The passes of one local day.
struct DayTotal {
    std::string day;  // YYYY-MM-DD
    int passes = 0, completed = 0, failed = 0, cut_short = 0;
    long long relisted = 0, deleted = 0;
};

// A daily schedule kept to be armed again when the program next starts
// (in a file of its own, apart from the history):
// its time, its accounts (1 to 4) with the login ID each had, the price
// field, and when it was armed. Never a password.
struct KeptSchedule {
    int hour = 0, minute = 0;
    std::vector<std::pair<int, std::string>> accounts;
    std::string price;
    Seconds armed{};
};

// Passes older than this are dropped when the database is opened.
inline constexpr auto kept_for = std::chrono::days(400);

// Seconds since the epoch, as the file keeps a time.
long long epoch_seconds(Time t);

}  // namespace history
