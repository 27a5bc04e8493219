// Wall time of one whole relisting pass on the fake site: with every pause
// at zero over growing lists (the cost must follow the rounds, not the
// items), and with the real pauses, how far the pass runs past them.
#include "bench_util.h"
#include "common_func.h"
#include "main.h"
#include "platform/http.h"
#include "relist.h"
#include "test_env.h"

#include <QApplication>

namespace {

struct Result {
    double seconds;
    int rounds;
};

Result one_pass(fake::Site& site, int account, int items) {
    const std::string id = "bench" + std::to_string(items) + "_" + std::to_string(std::rand());
    site.add_account(id, "pw", fake::items(items));
    common_data.Ent_login_id[account]->setText(QString::fromStdString(id));
    common_data.Ent_login_pass[account]->setText("pw");
    set_driver(account);
    if (!login(account)) std::abort();
    const auto before = site.relists().size();
    const auto t0 = std::chrono::steady_clock::now();
    relist(account);
    const double secs = bench::seconds_since(t0);
    quit_session(account);
    return {secs, static_cast<int>(site.relists().size() - before) + 1};
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    http::global_init();
    QApplication app(argc, argv);
    build_window();
    common_data.console = [](const std::string&) {};
    fake::Site site;
    common_data.target_url = site.origin() + "/mypage";

    Timings zero;
    zero.step_pause = zero.round_pause = zero.dialog_poll = std::chrono::milliseconds(0);
    zero.implicit_wait = std::chrono::milliseconds(0);
    common_data.timing = zero;
    for (int items : {50, 300, 1500}) {
        const auto r = one_pass(site, 1, items);
        std::printf("pauses at zero, %4d items: %6.2f s, %d rounds, %.2f s per round\n", items, r.seconds, r.rounds,
                    r.seconds / r.rounds);
    }

    if (argc > 1 && std::string(argv[1]) == "--real") {
        common_data.timing = Timings{};
        // Account 2, 50 items: one round of branch A (34 s of pauses), then the
        // closing round: link, size switch, the 10 s wait for the missing count,
        // header link (8 s of pauses + 10 s of waiting).
        const auto r = one_pass(site, 1, 50);
        const double fixed = 34 + 8 + 10;
        std::printf("real pauses, 50 items: %.2f s, fixed waits %.0f s, beyond them %.2f s (%.1f %%)\n", r.seconds,
                    fixed, r.seconds - fixed, 100 * (r.seconds - fixed) / fixed);
    }
    std::fflush(stdout);
    std::_Exit(0);
}
