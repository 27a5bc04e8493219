// What the run history costs: whole immediate runs with and without a
// history file, taken in turn; one round's write on its own; the history
// window opened over 10,000 passes against an empty history.
#include "bench_util.h"
#include "tool_bench.h"
#include "common_func.h"
#include "main.h"
#include "relist.h"
#include "run_now.h"
#include "schedule.h"
#include "window.h"
#include "platform/http.h"
#include "platform/sqlite_db.h"
#include "test_env.h"

#include <QApplication>
#include <QTableView>

#include <cstdio>

namespace {

using namespace std::chrono_literals;

// Times one immediate run in seconds, from start_now() until the start button is enabled again.
// Each call registers a new login id, bench1, bench2 and so on, so no run meets the list an
// earlier one has emptied. The previous session is closed before the clock starts, which keeps
// that cost out of the sample.
double run_once(fake::Site& site, const std::filesystem::path& history_file, int items) {
    static int n = 0;
    const std::string id = "bench" + std::to_string(++n);
    site.add_account(id, "pw", fake::items(items), {.auctions = {.relist_takes_at_most = 30}});
    common_data.Ent_login_id[1]->setText(QString::fromStdString(id));
    common_data.Ent_login_pass[1]->setText("pw");
    common_data.history->set_file(history_file);
    quit_session(1);
    const auto t0 = std::chrono::steady_clock::now();
    start_now();
    testenv::wait_until([] { return common_data.Btn_now->isEnabled(); }, 10min);
    const double secs = bench::seconds_since(t0);
    // A run that stops early, or a wait that runs out with rows left, would give a meaningless
    // time, so leftover rows end the benchmark.
    if (site.remaining(id) != 0) std::abort();
    return secs;
}

// Fills a history file with made-up passes. The history object opens the file first because the
// INSERT needs the passes table, then lets go of it before a second connection writes the rows.
// With passes at 0 the file stays without rows.
void seed(const std::filesystem::path& file, int passes) {
    common_data.history->set_file(file);
    common_data.history->open(std::chrono::system_clock::now());
    common_data.history->set_file({});
    auto db = sql::Database::open(file);
    // One transaction for all the rows: outside it SQLite would commit each insert separately,
    // which is far slower for 10,000.
    sql::Transaction t(db);
    auto insert = db.prepare("INSERT INTO passes (started, ended, mode, account, login_id, result, reason, relisted, "
                             "deleted, first_count, remaining) VALUES (?1, ?1 + 600, 'daily', ?2, 'seller', ?3, ?4, 120, "
                             "3, 128, 5)");
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    // Passes run back from now, 3000 s apart and 600 s long, so none overlap. Row 0 is account 1,
    // failed with a reason; row 1 is account 2, completed; every tenth row fails.
    for (int i = 0; i < passes; ++i) {
        insert.bind(1, now - i * 3000LL).bind(2, static_cast<long long>(i % 4 + 1));
        insert.bind(3, std::string_view(i % 10 ? "completed" : "failed"));
        insert.bind(4, std::string_view(i % 10 ? "" : "削除しても件数が減りません"));
        insert.run();
        // SQLite accepts new bindings only once the statement has been reset.
        insert.reset();
    }
    t.commit();
}

}  // namespace

int main(int argc, char** argv) {
    bench::prepare_tool();
    QApplication app(argc, argv);
    bench::open_tool_window();
    testenv::TempDir dir("history-bench");
    fake::Site site;
    common_data.target_url = site.origin() + "/mypage";
    common_data.timing = bench::zero_pauses();
    common_data.Cb_account[1]->setChecked(true);

    // Whole runs, taken in turn so that a busier moment weighs on both.
    const int samples = argc > 1 ? std::atoi(argv[1]) : 7;
    const int items = 300;  // 30 rows a round: 11 rounds, 11 writes of the history
    std::vector<double> without, with;
    for (int i = 0; i < samples; ++i) {
        without.push_back(run_once(site, {}, items));
        // Each sample gets its own file, so no run writes into a history that earlier samples have
        // grown.
        with.push_back(run_once(site, dir.path / ("run" + std::to_string(i) + ".sqlite3"), items));
    }
    const double a = bench::median(without), b = bench::median(with);
    std::printf("immediate run, %d items in 11 rounds, pauses at zero, median of %d:\n", items, samples);
    std::printf("  without history %7.3f s\n  with history    %7.3f s  (%+.3f s, %+.1f %%)\n", a, b, b - a,
                100.0 * (b - a) / a);
    std::printf("  spread without: %.3f .. %.3f s\n", *std::min_element(without.begin(), without.end()),
                *std::max_element(without.begin(), without.end()));

    // One round's write on its own.
    common_data.history->set_file(dir.path / "rounds.sqlite3");
    // One pass is begun and its row then updated 2000 times, so the figure leaves out the cost of
    // begin().
    const long long id = common_data.history->begin(history::Mode::Now, 1, "seller", std::chrono::system_clock::now());
    const int writes = 2000;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < writes; ++i)
        common_data.history->update(id, {.relisted = i, .deleted = 0, .first = writes, .remaining = writes - i});
    std::printf("one round's write: %.1f us (mean of %d)\n", 1e6 * bench::seconds_since(t0) / writes,
                writes);

    // The window over an empty history and over 10,000 passes.
    for (int passes : {0, 10000}) {
        const auto file = dir.path / ("window" + std::to_string(passes) + ".sqlite3");
        seed(file, passes);
        common_data.history->set_file(file);
        std::vector<double> open;
        for (int i = 0; i < 5; ++i) {
            const auto t1 = std::chrono::steady_clock::now();
            open_history_window();
            QWidget* w = common_data.history_window.data();
            // repaint() draws at once and processEvents() handles what is still queued, so the
            // sample covers drawing as well as loading.
            w->repaint();
            QCoreApplication::processEvents();
            open.push_back(bench::seconds_since(t1));
            // Checked after the sample is taken: a window that shows fewer rows than were seeded
            // would look fast for the wrong reason.
            if (w->findChild<QTableView*>("history_entries")->model()->rowCount() != passes) std::abort();
            delete w;
        }
        std::printf("history window, %5d passes: opened and drawn in %.3f s (median of 5)\n", passes,
                    bench::median(open));
    }
    common_data.history->set_file({});
    return 0;
}
