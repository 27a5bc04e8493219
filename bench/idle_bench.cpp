// What a waiting daily schedule costs: CPU time over a minute of waiting,
// and memory over many simulated days with a pass each day on the fake site.
#include "bench_util.h"
#include "main.h"
#include "run_now.h"
#include "schedule.h"
#include "platform/http.h"
#include "relist.h"
#include "test_env.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of every process in a process group: the driver and the
// browser it started, which wait along with the tool.
double group_cpu_seconds(int pgid) {
    double total = 0;
    for (const auto& p : testenv::processes())
        if (p.pgrp == pgid) total += p.cpu_seconds;
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const int wait_seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int days = argc > 2 ? std::atoi(argv[2]) : 60;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    http::global_init();
    QApplication app(argc, argv);
    build_window();
    static std::atomic<int> passes_done{0};
    common_data.console = [](const std::string& l) {
        if (l.find("が再出品処理を完了") != std::string::npos) ++passes_done;
        if (std::getenv("BENCH_VERBOSE")) std::fprintf(stderr, "%s\n", l.c_str());
    };
    fake::Site site;
    common_data.target_url = site.origin() + "/mypage";
    site.add_account("seller1", "pw", fake::items(20));
    common_data.Ent_login_id[0]->setText("seller1");
    common_data.Ent_login_pass[0]->setText("pw");
    common_data.Cb_account[0]->setChecked(true);

    auto now = std::make_shared<std::atomic<long long>>(
        std::chrono::system_clock::now().time_since_epoch().count());
    common_data.clock = [now] { return sched::TimePoint(sched::TimePoint::duration(now->load())); };
    common_data.Opt_hour->setCurrentText("23時");
    common_data.Opt_minute->setCurrentText("59分");
    // Start at noon so the time is ahead.
    {
        std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        tm.tm_hour = 12;
        tm.tm_min = 0;
        tm.tm_sec = 0;
        *now = std::chrono::system_clock::from_time_t(std::mktime(&tm)).time_since_epoch().count();
    }
    // Short page pauses for the simulated days; the real one-second poll while waiting.
    Timings quick;
    quick.step_pause = quick.round_pause = std::chrono::milliseconds(0);
    quick.implicit_wait = std::chrono::milliseconds(300);
    quick.dialog_poll = std::chrono::milliseconds(10);
    common_data.timing = quick;

    // The GUI thread sleeps in its event loop, as in the tool; the CPU this
    // process spends meanwhile.
    const auto idle_cpu = [wait_seconds] {
        const double cpu0 = cpu_seconds();
        QEventLoop loop;
        QTimer::singleShot(wait_seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        return cpu_seconds() - cpu0;
    };
    // Baseline from the same run: the window and the fake site, which lives
    // in this process, idle without a schedule.
    const double baseline = idle_cpu();

    start_sch();
    if (!testenv::wait_until([] { return common_data.schedule.size() == 1; }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "the schedule was not set up within a minute\n");
        return 1;
    }
    const int group = session_of(0) ? session_of(0)->driver_pid() : -1;
    const double group0 = group_cpu_seconds(group);
    const double cpu = idle_cpu();
    const double browser = group_cpu_seconds(group) - group0;
    std::printf("waiting %d s: this process %.3f s of CPU with the schedule waiting, %.3f s without (baseline: "
                "window and fake site); the schedule's own share %.3f s (%.3f %% of one core); its driver and "
                "browser %.3f s (%.3f %%)\n",
                wait_seconds, cpu, baseline, cpu - baseline, 100 * (cpu - baseline) / wait_seconds, browser,
                100 * browser / wait_seconds);

    common_data.timing.schedule_poll = std::chrono::milliseconds(20);
    std::vector<long> rss;
    const std::string self = std::to_string(::getpid());
    for (int day = 0; day < days; ++day) {
        const int done_before = passes_done;
        site.set_items("seller1", fake::items(20));
        *now += std::chrono::duration_cast<sched::TimePoint::duration>(std::chrono::hours(24)).count();
        // The next day begins only once this day's pass has ended.
        if (!testenv::wait_until([&] { return passes_done > done_before; }, std::chrono::seconds(120))) {
            std::fprintf(stderr, "day %d: the pass did not end within two minutes\n", day + 1);
            return 1;
        }
        rss.push_back(bench::status_kib(self, "VmRSS:"));
        if (day % 10 == 0) std::fprintf(stderr, "day %d: %.1f MiB\n", day + 1, rss.back() / 1024.0);
    }
    std::printf("resident memory after day 1: %.1f MiB, after day %d: %.1f MiB, day %d: %.1f MiB\n", rss.front() / 1024.0,
                days / 2, rss[rss.size() / 2] / 1024.0, days, rss.back() / 1024.0);
    std::printf("relists the site saw: %zu over %d days\n", site.relists().size(), days);
    stop_sch();
    std::fflush(stdout);
    std::_Exit(0);
}
