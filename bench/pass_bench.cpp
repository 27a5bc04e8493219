// Wall time of one whole relisting pass on the fake site: with every pause
// at zero over growing lists (the cost must follow the rounds, not the
// items), and with the real pauses, how far the pass runs past them.
#include "bench_util.h"
#include "tool_bench.h"
#include "common_func.h"
#include "main.h"
#include "run_now.h"
#include "schedule.h"
#include "platform/http.h"
#include "list_page.h"
#include "relist.h"
#include "test_env.h"

#include <QApplication>

#include <thread>

namespace {

struct Result {
    double seconds;
    int rounds;
    double browser = 0;  // of the seconds, waiting on the WebDriver answers
    double paused = 0;   // of the seconds, in the fixed pauses and the polls' sleeps
};

Result one_pass(fake::Site& site, int account, int items) {
    const std::string id = "bench" + std::to_string(items) + "_" + std::to_string(std::rand());
    site.add_account(id, "pw", fake::items(items));
    common_data.Ent_login_id[account]->setText(QString::fromStdString(id));
    common_data.Ent_login_pass[account]->setText("pw");
    set_driver(account);
    if (!login(account)) std::abort();
    const auto before = site.relists().size();
    const auto waited = session_of(account)->session().waited_ns;
    const long long waited_before = *waited, paused_before = common_data.paused_ns;
    const auto t0 = std::chrono::steady_clock::now();
    relist(account);
    const double secs = bench::seconds_since(t0);
    const double browser = static_cast<double>(*waited - waited_before) / 1e9;
    const double paused = static_cast<double>(common_data.paused_ns - paused_before) / 1e9;
    quit_session(account);
    return {secs, static_cast<int>(site.relists().size() - before) + 1, browser, paused};
}


// Account 2 logged in as `id` on its list of `items`, shown 300 to a page.
wd::Session& on_the_list(fake::Site& site, const std::string& id, const std::vector<fake::ItemKind>& items,
                         fake::Faults faults = {}) {
    site.add_account(id, "pw", items, faults);
    common_data.Ent_login_id[1]->setText(QString::fromStdString(id));
    common_data.Ent_login_pass[1]->setText("pw");
    set_driver(1);
    if (!login(1)) std::abort();
    wd::Session& s = session_of(1)->session();
    wd::click(s, wd::find_element(s, wd::by_link_text("終了（未落札）オークション")));
    set_display_300(1);
    return s;
}

// A pass against a site that misbehaves: what it deleted without a relist
// ever being sent, and how many deletes it posted.
void fault_pass(const char* what, fake::Faults faults, const std::vector<fake::ItemKind>& items) {
    fake::Site site;
    common_data.target_url = site.origin() + "/mypage";
    site.add_account("fault", "pw", items, faults);
    common_data.Ent_login_id[1]->setText("fault");
    common_data.Ent_login_pass[1]->setText("pw");
    set_driver(1);
    if (!login(1)) std::abort();
    const char* outcome = "completed";
    try {
        relist(1);
    } catch (const PassError&) {
        outcome = "ended as a failure";
    }
    quit_session(1);
    std::printf("%-38s %s; %zu relist posts, %zu delete posts, %d rows deleted that the relist before did not name"
                " (%d never relisted), %d of %zu left\n",
                what, outcome, site.relists().size(), site.deletes().size(), site.unnamed_deletes(),
                site.untried_deletes(), site.remaining("fault"), items.size());
}

// With the real pauses: the site ends the login while the browser stays
// open; the next immediate run must log in again by itself.
void relogin_after_the_site_ended_the_login() {
    fake::Site site;
    common_data.target_url = site.origin() + "/mypage";
    site.add_account("relogin", "pw", fake::items(5));
    common_data.Ent_login_id[1]->setText("relogin");
    common_data.Ent_login_pass[1]->setText("pw");
    common_data.Cb_account[1]->setChecked(true);
    set_driver(1);
    if (!login(1)) std::abort();
    site.end_sessions();
    const auto t0 = std::chrono::steady_clock::now();
    start_now();
    testenv::wait_until([&] { return site.successful_logins("relogin") == 2; }, std::chrono::minutes(3));
    const double relogin = bench::seconds_since(t0);
    testenv::wait_until([&] { return common_data.Btn_now->isEnabled(); }, std::chrono::minutes(5));
    std::printf("real pauses: session ended at the site -> logged in again after %.1f s; pass over after %.1f s, %d left\n",
                relogin, bench::seconds_since(t0), site.remaining("relogin"));
    common_data.Cb_account[1]->setChecked(false);
    quit_session(1);
}

}  // namespace

int main(int argc, char** argv) {
    bench::prepare_tool();
    QApplication app(argc, argv);
    bench::open_tool_window();
    fake::Site site;
    common_data.target_url = site.origin() + "/mypage";

    // Without an argument, the pauses at zero; an argument runs its section alone.
    const std::string section = argc > 1 ? argv[1] : "";
    const Timings zero = bench::zero_pauses();
    common_data.timing = zero;
    const int samples = 5;
    for (int items : {50, 300, 1500}) {
        if (!section.empty()) break;
        std::vector<double> secs;
        int rounds = 0;
        for (int i = 0; i < samples; ++i) {
            const auto r = one_pass(site, 1, items);
            secs.push_back(r.seconds);
            rounds = r.rounds;
        }
        const double m = bench::median(secs);
        // The closing round waits the whole implicit wait for the count that
        // an empty list lacks: once a pass, whatever its length, and not the
        // tool's own work.
        const double waited = std::chrono::duration<double>(zero.implicit_wait).count();
        std::printf("pauses at zero, %4d items: median %6.2f s of %d, %d rounds, %.2f s per round"
                    " (without the %.1f s implicit wait of the closing round)\n",
                    items, m, samples, rounds, (m - waited) / rounds, waited);
    }

    if (argc > 1 && std::string(argv[1]) == "--faults") {
        common_data.timing.dialog_wait = std::chrono::milliseconds(1000);  // a dialog that never comes
        using fake::ItemKind;
        const auto normal = fake::items(20), unrelistable = fake::items(20, ItemKind::Unrelistable);
        fault_pass("submit button missing:", fake::Faults{.relist = {.no_submit_button = true}}, normal);
        fault_pass("no dialog after submit:", fake::Faults{.relist = {.no_dialog = true}}, normal);
        fault_pass("deletes without effect:", fake::Faults{.deleting = {.noop = true}}, unrelistable);
        fault_pass("count moved:", fake::Faults{.count = {.moved = true}}, normal);
        fault_pass("unsent relist, then 2 new items:",
                   fake::Faults{.relist = {.breaks_after = 1, .items_ending_on_unsent = 2}},
                   fake::items(2) + fake::items(18, ItemKind::Unrelistable));
        fault_pass("count without digits, 320 items:",
                   fake::Faults{.count = {.shape = fake::CountShape::NoDigits}}, fake::items(320));
        fault_pass("count without digits, unrelistable:",
                   fake::Faults{.count = {.shape = fake::CountShape::NoDigits}}, unrelistable);
        fault_pass("validation alert on relist:", fake::Faults{.relist = {.validation_alert = true}}, unrelistable);
        fault_pass("validation alert on delete:", fake::Faults{.deleting = {.validation_alert = true}}, unrelistable);
        fault_pass("empty list keeps its header:",
                   fake::Faults{.page = {.empty = fake::EmptyList::HeaderOnly}}, normal);
        fault_pass("empty list drops its table:", fake::Faults{.page = {.empty = fake::EmptyList::TableGone}}, normal);
        fault_pass("maintenance page:", fake::Faults{.page = {.maintenance = true}}, normal);
        using fake::AfterConfirm;
        fault_pass("300 rows fail once, 320 unrelistable:", fake::Faults{.page = {.no_300_on_load = 1}},
                   fake::items(320, ItemKind::Unrelistable));
        fault_pass("as many end as were relisted:", fake::Faults{.auctions = {.as_many_end_on_first_relist = true}},
                   fake::items(2) + fake::items(18, ItemKind::Unrelistable));
        fault_pass("relist only reloads:",
                   fake::Faults{.relist = {.after_confirm = AfterConfirm::Reload}}, unrelistable);
        fault_pass("relist only redraws:",
                   fake::Faults{.relist = {.after_confirm = AfterConfirm::Redraw}}, unrelistable);
        fault_pass("delete only reloads:",
                   fake::Faults{.deleting = {.after_confirm = AfterConfirm::Reload}}, unrelistable);
        fault_pass("posts answered with HTTP 500:", fake::Faults{.answer = {.error = true}}, unrelistable);
        fault_pass("range count, 5 taken a round, 60:",
                   fake::Faults{.count = {.shape = fake::CountShape::Range}, .auctions = {.relist_takes_at_most = 5}},
                   fake::items(60));
        fault_pass("full-width count:", fake::Faults{.count = {.shape = fake::CountShape::FullWidth}}, unrelistable);
        fault_pass("empty list shows 全0件:", fake::Faults{.page = {.empty = fake::EmptyList::ZeroCount}}, normal);
        fault_pass("select-all checkbox in the header:", fake::Faults{.page = {.header_checkbox = true}}, unrelistable);
        fault_pass("fixed header:", fake::Faults{.page = {.fixed_header = true}}, unrelistable);
        fault_pass("list drawn after the count's wait:", fake::Faults{.page = {.delay_ms = 1500}}, normal);
        fault_pass("keep-alive while the form refuses:",
                   fake::Faults{.relist = {.validation_alert = true}, .background = {.keepalive_ms = 200}},
                   unrelistable);
        fault_pass("id in the name, as many ended:",
                   fake::Faults{.rows = {.named_checkboxes = true}, .auctions = {.as_many_end_on_first_relist = true}},
                   fake::items(2) + fake::items(18, ItemKind::Unrelistable));
        fault_pass("ticks lost before the post:", fake::Faults{.relist = {.first_loses_ticks = 5}}, unrelistable);
        fault_pass("rows in two tables, as many ended:",
                   fake::Faults{.page = {.split_tables = true}, .auctions = {.as_many_end_on_first_relist = true}},
                   fake::items(18, ItemKind::Unrelistable) + fake::items(2));
        fault_pass("delete dialog names every row:",
                   fake::Faults{.page = {.no_300_choice = true}, .deleting = {.takes_all = true}},
                   fake::items(60, ItemKind::Unrelistable));
        // Relists and deletes that go around any watch inside the page,
        // as older shop back-ends send them: 2 rows that can be relisted
        // and 18 that cannot, so that every delete has rows to take.
        const auto mixed = fake::items(2) + fake::items(18, ItemKind::Unrelistable);
        const auto both = [](AfterConfirm how) { return fake::Faults{.relist = {.after_confirm = how},
                                                                    .deleting = {.after_confirm = how}}; };
        const auto deleting = [](AfterConfirm how) { return fake::Faults{.deleting = {.after_confirm = how}}; };
        fault_pass("delete that only navigates:", deleting(AfterConfirm::NavigateAll), mixed);
        fault_pass("delete through a saved submit():", deleting(AfterConfirm::SavedSubmitAll), mixed);
        fault_pass("delete posted from an iframe:", deleting(AfterConfirm::IframeFormAll), mixed);
        fault_pass("delete fetched by a worker:", deleting(AfterConfirm::WorkerFetchAll), mixed);
        fault_pass("delete beaconed as the page is left:", deleting(AfterConfirm::BeaconAllOnLeave), mixed);
        fault_pass("delete in a window it opens:", deleting(AfterConfirm::PopupAll), mixed);
        fault_pass("delete gains a key after the click:", deleting(AfterConfirm::KeyAfterClick), mixed);
        fault_pass("delete after an await:", deleting(AfterConfirm::AwaitThenPost), mixed);
        fault_pass("relist and delete as GET forms:", both(AfterConfirm::GetForm), mixed);
        fault_pass("relist and delete as navigations:", both(AfterConfirm::NavigateWithForm), mixed);
        fault_pass("both through a fetch the page kept:", both(AfterConfirm::SavedFetchJson), mixed);
        auto shown = both(AfterConfirm::ShownIds);
        shown.rows.boxes = fake::Boxes::PositionNamed;
        fault_pass("both by the ids the rows show:", shown, mixed);
        // Boxes with neither name nor value, the rows' ids posted as JSON.
        auto nameless = both(AfterConfirm::FetchJson);
        nameless.rows.boxes = fake::Boxes::Nameless;
        fault_pass("nameless boxes, ids as JSON:", nameless, mixed);
        nameless.rows.shape = fake::RowShape::TitleOnly;
        fault_pass("nameless boxes, ids only in data-:", nameless, mixed);
        fault_pass("count stamped with the time:",
                   fake::Faults{.count = {.shape = fake::CountShape::Clock}}, unrelistable);
        fault_pass("auction ends at the header click:",
                   fake::Faults{.auctions = {.ends_at_header_click = true}}, unrelistable);
        common_data.timing = Timings{};
        relogin_after_the_site_ended_the_login();
    }

    if (argc > 1 && std::string(argv[1]) == "--refused") {
        // With the real pauses: a relist form that refuses with its own
        // alert, from the pass's start to its failure; account 1 (with the
        // price, one step more a round) and account 2.
        common_data.timing = Timings{};
        fake::Site refusing;
        common_data.target_url = refusing.origin() + "/mypage";
        for (int account : {0, 1}) {
            const std::string id = "refusing" + std::to_string(account + 1);
            refusing.add_account(id, "pw", fake::items(20, fake::ItemKind::Unrelistable),
                                 fake::Faults{.relist = {.validation_alert = true}});
            common_data.Ent_login_id[account]->setText(QString::fromStdString(id));
            common_data.Ent_login_pass[account]->setText("pw");
            std::vector<double> secs;
            for (int i = 0; i < 3; ++i) {
                set_driver(account);
                if (!login(account)) std::abort();
                const auto t0 = std::chrono::steady_clock::now();
                try {
                    relist(account);
                } catch (const PassError&) {
                }
                secs.push_back(bench::seconds_since(t0));
                quit_session(account);
            }
            std::printf("real pauses: account %d, a relist form that refuses with its own alert fails its pass after"
                        " %.1f s (median of 3; %zu relists reached the site)\n",
                        account + 1, bench::median(secs), refusing.relists().size());
        }
    }

    if (argc > 1 && std::string(argv[1]) == "--real") {
        common_data.timing = Timings{};
        const auto secs_of = [](std::chrono::milliseconds d) { return std::chrono::duration<double>(d).count(); };
        const double step = secs_of(common_data.timing.step_pause), wait = secs_of(common_data.timing.implicit_wait);
        // Account 2: one round of branch A (the list link, the size switch's
        // two steps, the header click, the form's five steps, three around
        // the dialog; the round's pause), then the closing round (link, size
        // switch, the header link, and the one implicit wait for the count
        // and the rows together before the list counts as empty).
        const double fixed =
            12 * step + secs_of(common_data.timing.round_pause) + 4 * step + wait;
        for (int items : {50, 300}) {
            std::vector<double> secs, browser, paused, own;
            for (int i = 0; i < 3; ++i) {
                const auto r = one_pass(site, 1, items);
                secs.push_back(r.seconds);
                browser.push_back(r.browser);
                paused.push_back(r.paused);
                own.push_back(r.seconds - r.paused - r.browser);
            }
            const double m = bench::median(secs), o = bench::median(own);
            // Beside the pauses as they slept (the fixed ones and the
            // polls' sleeps while a count is awaited), the time the browser
            // took to answer (its page loads, its scripts) is not the
            // tool's; what is left is: its own code, the DevTools hold, the
            // history's writes.
            std::printf("real pauses, %d items: median %.2f s of 3, fixed waits %.0f s, beyond them %.2f s (%.1f %%);"
                        " slept %.2f s, the browser's answers %.2f s, the tool's own %.3f s (%.2f %% of the pass)\n",
                        items, m, fixed, m - fixed, 100 * (m - fixed) / fixed, bench::median(paused),
                        bench::median(browser), o, 100 * o / m);
        }
    }
    if (section == "--accounts") {
        // With the real pauses: three accounts whose lists take every kind
        // of round (with and without the price, refused rows, a delete), as
        // a seller's evening run does, against the pauses of the rounds the
        // site saw: per relist post 36 s for account 1 with its price, else
        // 34 s; per delete 22 s; 18 s for each closing round.
        common_data.timing = Timings{};
        using fake::ItemKind;
        double total = 0, fixed = 0;
        for (int account = 0; account < 3; ++account) {
            fake::Site own;
            common_data.target_url = own.origin() + "/mypage";
            const std::string id = "evening" + std::to_string(account);
            own.add_account(id, "pw", fake::items(30) + fake::items(10, ItemKind::NoBuyItNow) +
                                          fake::items(5, ItemKind::Unrelistable));
            common_data.Ent_login_id[account]->setText(QString::fromStdString(id));
            common_data.Ent_login_pass[account]->setText("pw");
            set_driver(account);
            if (!login(account)) std::abort();
            const auto t0 = std::chrono::steady_clock::now();
            relist(account);
            const double secs = bench::seconds_since(t0);
            quit_session(account);
            double pauses = 18;
            for (const auto& r : own.relists()) pauses += r.bid_or_buy_price.empty() ? 34 : 36;
            pauses += 22.0 * own.deletes().size();
            std::printf("account %d: %zu relist posts, %zu deletes, %d left; %.2f s against %.0f s of pauses (%.4fx)\n",
                        account + 1, own.relists().size(), own.deletes().size(), own.remaining(id), secs, pauses,
                        secs / pauses);
            total += secs;
            fixed += pauses;
        }
        std::printf("three accounts: %.2f s against %.0f s of pauses: %.4fx\n", total, fixed, total / fixed);
    }
    if (argc > 1 && std::string(argv[1]) == "--rows") {
        // What reading the rows costs on a page of 300, beside reading the
        // count (one plain command), and against a round's fixed pauses.
        wd::Session& s = on_the_list(site, "rows", fake::items(300));
        std::vector<double> rows_ms, count_ms;
        size_t listed = 0;
        for (int i = 0; i < 30; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            listed = read_rows(s)->listed.size();
            rows_ms.push_back(1000 * bench::seconds_since(t0));
            t0 = std::chrono::steady_clock::now();
            wd::element_text(s, wd::find_element(s, wd::by_xpath(R"(//*[@id="main"]/div/div/div/div[3]/span)")));
            count_ms.push_back(1000 * bench::seconds_since(t0));
        }
        const double round = std::chrono::duration<double>(12 * Timings{}.step_pause + Timings{}.round_pause).count();
        const double rows = bench::median(rows_ms);
        std::printf("reading %zu rows: median %.1f ms of 30 (reading the count: %.1f ms); a round reads them twice: "
                    "%.3f %% of a round's %.0f s of pauses\n",
                    listed, rows, bench::median(count_ms), 100 * 2 * rows / 1000 / round, round);
        quit_session(1);
    }

    if (argc > 1 && std::string(argv[1]) == "--grid") {
        // The same 300 rows drawn by the data-grid library (some two dozen
        // in the page at a time) beside a table: reading them (median of
        // 10), and a whole pass over them with every pause at zero, the
        // site taking every relist. The library's bundle: OSVENKA_GRID_JS
        // (scripts/fetch-grid.sh prints its path).
        const char* library = std::getenv("OSVENKA_GRID_JS");
        if (!library || !*library) {
            std::fprintf(stderr, "--grid: set OSVENKA_GRID_JS to the grid library's bundle (bash scripts/fetch-grid.sh)\n");
            return 2;
        }
        site.set_grid_library(library);
        for (const bool grid : {false, true}) {
            const fake::Faults faults{.page = {.grid = grid},
                                      .relist = {.after_confirm = fake::AfterConfirm::FetchJson},
                                      .deleting = {.after_confirm = fake::AfterConfirm::FetchJson}};
            const std::string id = grid ? "grid" : "table";
            wd::Session& s = on_the_list(site, id, fake::items(300), faults);
            std::vector<double> read_ms;
            std::optional<ListRows> rows;
            for (int i = 0; i < 10; ++i) {
                const auto t0 = std::chrono::steady_clock::now();
                rows = read_rows(s);
                read_ms.push_back(1000 * bench::seconds_since(t0));
            }
            const auto drawn = wd::execute_script(s, "return document.querySelectorAll('[role=row][row-id]').length;");
            const auto before = site.relists().size();
            const auto t0 = std::chrono::steady_clock::now();
            relist(1);
            const double pass = bench::seconds_since(t0);
            quit_session(1);
            std::printf("%s: %zu rows read", grid ? "grid " : "table", rows ? rows->listed.size() : 0);
            if (rows && rows->grid)
                std::printf(" of the %lld aria-rowcount says (%d in the page at once)", rows->grid->said,
                            drawn.is_number() ? drawn.get<int>() : -1);
            std::printf(", reading them: median %.0f ms of 10; the pass: %.2f s, %zu relist posts, %d left\n",
                        bench::median(read_ms), pass, site.relists().size() - before, site.remaining(id));
        }
    }

    if (argc > 1 && std::string(argv[1]) == "--empty") {
        // With the real pauses: how long a pass over a list that is empty
        // from the start takes, in each shape an empty list may have.
        common_data.timing = Timings{};
        using fake::EmptyList;
        const struct {
            const char* what;
            fake::Faults faults;
        } shapes[] = {{"notice row", {.page = {.empty = EmptyList::NoticeRow}}},
                      {"header only", {.page = {.empty = EmptyList::HeaderOnly}}},
                      {"table gone", {.page = {.empty = EmptyList::TableGone}}},
                      {"count shows 全0件", {.page = {.empty = EmptyList::ZeroCount}}},
                      {"select-all checkbox in the header",
                       {.page = {.empty = EmptyList::HeaderOnly, .header_checkbox = true}}}};
        for (const auto& shape : shapes) {
            if (argc > 2 && std::string(argv[2]) != shape.what) continue;
            fake::Site empty_site;
            common_data.target_url = empty_site.origin() + "/mypage";
            empty_site.add_account("empty", "pw", {}, shape.faults);
            common_data.Ent_login_id[1]->setText("empty");
            common_data.Ent_login_pass[1]->setText("pw");
            set_driver(1);
            if (!login(1)) std::abort();
            const auto t0 = std::chrono::steady_clock::now();
            const char* outcome = "completed";
            try {
                relist(1);
            } catch (const PassError&) {
                outcome = "ended as a failure";
            }
            std::printf("empty list, %-34s %s after %.1f s\n", (std::string(shape.what) + ":").c_str(), outcome,
                        bench::seconds_since(t0));
            quit_session(1);
        }
    }
    std::fflush(stdout);
    std::_Exit(0);
}
