/*
 * Gives the window tests their surroundings: console capture, answers to message boxes, a record
 * of status changes, a look at running processes, and the fixtures. Much of it works through the
 * global common_data, which SetUp points at short timings, a temporary state folder and a fresh
 * window, and which TearDown winds down again. wait_until keeps the Qt event loop turning, so
 * timers and queued calls go on while a test waits. SiteTest puts a fake site on top and runs the
 * base SetUp first, since filling in an account needs the window's fields.
 */
#include "test_env.h"

#include <regex>

#include "main.h"
#include "relist.h"

#include <QApplication>
#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QChildEvent>
#include <QThread>

#include <csignal>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <ctime>
#include <thread>

namespace testenv {

ConsoleCapture::ConsoleCapture()
    : lines_(std::make_shared<Store>()), previous_(common_data.console) {
    // The callback shares ownership of the store and does not capture this, so a copy of it that
    // is still in use after the capture has ended writes to live memory.
    auto store = lines_;
    std::lock_guard lock(common_data.console_mutex);
    common_data.console = [store](const std::string& line) {
        // Both vectors grow under one lock, so entry i of threads() is the writer of entry i of
        // lines().
        std::lock_guard l(store->mutex);
        store->lines.push_back(line);
        store->threads.push_back(std::this_thread::get_id());
    };
}

// Puts back the callback found at construction, so nested captures must end in reverse order.
// While an inner one lives, the outer one receives nothing.
ConsoleCapture::~ConsoleCapture() {
    std::lock_guard lock(common_data.console_mutex);
    common_data.console = previous_;
}

std::vector<std::string> ConsoleCapture::lines() const {
    std::lock_guard l(lines_->mutex);
    return lines_->lines;
}

std::vector<std::thread::id> ConsoleCapture::threads() const {
    std::lock_guard l(lines_->mutex);
    return lines_->threads;
}

std::string ConsoleCapture::text() const {
    std::string out;
    for (const auto& l : lines()) out += l + "\n";
    return out;
}

bool ConsoleCapture::has_line(const std::string& line) const {
    for (const auto& l : lines())
        if (l == line) return true;
    return false;
}

int ConsoleCapture::count_stamped(const std::string& message) const {
    // The space after the bracket belongs to the stamp, and a fraction of a second must have
    // exactly six digits. A stamp is thus 22 characters long, or 29 with the fraction.
    const std::regex stamp(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?\] )");
    int n = 0;
    for (const auto& l : lines()) {
        std::smatch m;
        // The line must end with the message, and what stands before it must be a stamp and
        // nothing else. A 5-byte message therefore counts in a line of 27 or 34 bytes; the strict
        // size test drops a bare message.
        n += l.size() > message.size() && l.compare(l.size() - message.size(), message.size(), message) == 0 &&
             std::regex_match(l.cbegin(), l.cend() - static_cast<std::ptrdiff_t>(message.size()), m, stamp);
    }
    return n;
}

bool ConsoleCapture::has_line_starting(const std::string& start) const {
    for (const auto& l : lines())
        if (l.rfind(start, 0) == 0) return true;
    return false;
}

int ConsoleCapture::completions(int account) const {
    // The index is 0-based but the log counts from 1, so completions(0) looks for アカウント1.
    return count_stamped("アカウント" + std::to_string(account + 1) + "が再出品処理を完了");
}

int ConsoleCapture::count_ending(const std::string& suffix) const {
    int n = 0;
    // The sizes are compared first because the unsigned subtraction would wrap around on a line
    // shorter than the suffix.
    for (const auto& l : lines())
        n += l.size() >= suffix.size() && l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0;
    return n;
}

std::vector<std::string> ConsoleCapture::only(const std::vector<std::string>& wanted) const {
    std::vector<std::string> out;
    // The result follows the console's order, not that of wanted; a text listed twice in wanted
    // comes back twice for each matching line.
    for (const auto& l : lines())
        for (const auto& w : wanted)
            if (l == w) out.push_back(l);
    return out;
}

Timings fast_timings() {
    Timings t;
    t.step_pause = std::chrono::milliseconds(30);
    t.round_pause = std::chrono::milliseconds(50);
    t.implicit_wait = std::chrono::milliseconds(1500);
    t.dialog_wait = std::chrono::milliseconds(3000);
    t.dialog_poll = std::chrono::milliseconds(50);
    t.schedule_poll = std::chrono::milliseconds(50);
    return t;
}

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so it runs at least once and a limit of zero is
    // a plain check. Slots and timers run between two tests and may change what pred looks at.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

MessageBoxWatcher::MessageBoxWatcher(std::function<void(QMessageBox*)> look) {
    timer_.setInterval(30);
    // An open box is passed to look again at every tick until it closes, so look has to bear
    // repeated calls for the same box.
    QObject::connect(&timer_, &QTimer::timeout, [this, look = std::move(look)] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->isVisible()) look(box);
        }
    });
    timer_.start();
}

MessageBoxCatcher::MessageBoxCatcher()
    : watcher_([this](QMessageBox* box) {
          // The text is taken before the click, which may close the box. texts_ is declared ahead
          // of watcher_, so it exists before the timer starts and outlives it.
          texts_.push_back(box->windowTitle().toStdString() + "|" + box->text().toStdString());
          box->button(QMessageBox::Ok)->click();
      }) {}

std::vector<std::string> MessageBoxCatcher::texts() const { return texts_; }

// frm_status must already exist, so a recorder is made after the window has been built.
StatusRecorder::StatusRecorder() { common_data.frm_status->installEventFilter(this); }

bool StatusRecorder::eventFilter(QObject* watched, QEvent* event) {
    // The label is read at the moment its parent is put into frm_status: it must have its text and
    // colour by then, and later changes to it are not recorded. findChild searches below the
    // child, not the child itself.
    if (event->type() == QEvent::ChildAdded) {
        auto* child = static_cast<QChildEvent*>(event)->child();
        if (auto* label = child->findChild<QLabel*>()) {
            std::string color = label->styleSheet().toStdString();
            // Cuts the 7 characters of the prefix and the final semicolon: "color: red;" has 11
            // characters, so 11 - 8 = 3 are kept from position 7, giving "red".
            if (color.rfind("color: ", 0) == 0) color = color.substr(7, color.size() - 8);
            seen_.emplace_back(label->text().toStdString(), color);
        }
    }
    return QObject::eventFilter(watched, event);
}

std::vector<std::string> StatusRecorder::texts() const {
    std::vector<std::string> out;
    for (const auto& [t, c] : seen_) out.push_back(t);
    return out;
}

std::vector<std::string> StatusRecorder::colors() const {
    std::vector<std::string> out;
    for (const auto& [t, c] : seen_) out.push_back(c);
    return out;
}

::testing::AssertionResult healthy_pass(const fake::Site& site, const std::string& id, int items,
                                        const std::string& price) {
    // The checks run in sequence and the first deviation gives the message. Relists of other
    // accounts are passed over, and an empty price turns the price check off.
    const int logins = site.successful_logins(id);
    if (logins != 1) return ::testing::AssertionFailure() << logins << " successful logins of " << id;
    int relisted = 0;
    for (const auto& r : site.relists()) {
        if (r.account != id) continue;
        relisted += r.relisted;
        if (!price.empty() && r.bid_or_buy_price != price)
            return ::testing::AssertionFailure() << "a relist of " << id << " with price \"" << r.bid_or_buy_price
                                                 << "\" instead of \"" << price << "\"";
    }
    // The items may be spread over several relists: 20 and 5 together satisfy items = 25.
    if (relisted != items) return ::testing::AssertionFailure() << relisted << " of " << items << " items relisted";
    // A delete on record fails the pass even when it lists no rows.
    for (const auto& d : site.deletes())
        if (d.account == id) return ::testing::AssertionFailure() << d.rows << " rows of " << id << " deleted";
    if (site.remaining(id) != 0) return ::testing::AssertionFailure() << site.remaining(id) << " items left";
    return ::testing::AssertionSuccess();
}

// Sends WebDriver's close-window command straight to the session. The account needs a live
// session, and its slot in common_data.driver is left as it was.
void close_browser_window(int account) {
    const auto holder = common_data.driver[account].load();
    wd::Session& s = holder->session();
    wd::execute(*s.transport, s.base_url, "DELETE", "/session/" + s.id + "/window");
}

// Without a window the list is empty, so the answer is true for either value of enabled.
bool all_switched(bool enabled) {
    for (QWidget* w : switched_controls())
        if (w->isEnabled() != enabled) return false;
    return true;
}

std::vector<QWidget*> switched_controls() {
    // Read off the window, not copied from the tool: an input the window
    // gains that locking misses is caught. The price field stays locked
    // for good; a box's buttons belong to the box.
    std::vector<QWidget*> out;
    QWidget* window = common_data.frm_main.data();
    if (!window) return out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // The history button only reads: it stays available through a run.
        if (w->window() != window || w == common_data.Ent_price_sokketsu.data() ||
            w == common_data.Btn_history.data())
            continue;
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w))
            out.push_back(w);
    }
    return out;
}

std::vector<ProcessInfo> processes() {
    std::vector<ProcessInfo> out;
    // The kernel counts CPU time in clock ticks: at 100 ticks a second, 150 of user and 50 of
    // system time make 2.0 seconds.
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        // A process can end between the listing and this read; it is then left out.
        if (!std::getline(in, line)) continue;
        // The name stands in parentheses and may itself hold spaces or a parenthesis, so the last
        // one marks its end. In "42 (a) b) S 1 42" the fields after it start at S, two characters
        // on.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        // After the name: state ppid pgrp session tty tpgid flags minflt
        // cminflt majflt cmajflt utime stime.
        ProcessInfo p{std::stoi(name)};
        std::string skip;
        double utime = 0, stime = 0;
        rest >> p.state >> p.ppid >> p.pgrp;
        // Steps over the eight fields from session to cmajflt to reach utime.
        for (int i = 0; i < 8; ++i) rest >> skip;
        rest >> utime >> stime;
        p.cpu_seconds = (utime + stime) / ticks;
        out.push_back(p);
    }
    return out;
}

RecordingDriver::RecordingDriver() {
    // A version query is handed on before the mark is written. exec replaces the shell, so the
    // driver keeps the process ID that the caller started and signals to that ID reach it. The
    // stream is a temporary, so the file is complete and closed when the statement ends.
    std::ofstream(script) << "#!/bin/sh\n"
                             "case \"$1\" in --version|-v) exec /usr/bin/chromedriver \"$@\";; esac\n"
                             "echo started >> \"$(dirname \"$0\")/started\"\n"
                             "exec /usr/bin/chromedriver \"$@\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

bool RecordingDriver::started() const { return std::filesystem::exists(dir.path / "started"); }

bool browsers_free() {
    // Tries the lock without waiting and gives it straight back, so the answer holds for that
    // moment: a worker may take the browsers right after.
    if (!common_data.session_mutex.try_lock()) return false;
    common_data.session_mutex.unlock();
    return true;
}

// Sleeps without running the Qt event loop, unlike wait_until, so work queued for this thread
// stands still meanwhile.
bool process_group_gone(int pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (process_group_alive(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool process_group_alive(int pid) {
    // Signal 0 delivers nothing and just asks whether the target exists; the minus sign addresses
    // the whole group. Zero is turned away first because it would mean the caller's own group, and
    // a negative pid would become a single process.
    if (pid <= 0 || ::kill(-pid, 0) != 0) return false;
    // A member that has ended but was never reaped (its parent gone, and
    // an init that does not reap, as in some containers) still answers
    // kill(); only a member that runs counts.
    for (const auto& p : processes())
        if (p.pgrp == pid && p.state != 'Z' && p.state != 'X') return true;
    return false;
}

void ToolTest::SetUp() {
    // The counter belongs to the whole process, so TearDown judges the difference from this value,
    // not the total.
    unnamed_before = fake::unnamed_rows_posted_in_process();
    common_data.timing = fast_timings();
    common_data.max_pass_rounds = 100;
    // TearDown leaves both flags set to stop late workers, so they must be cleared before the next
    // test starts work.
    common_data.flag_closing = false;
    common_data.flag_end = false;
    common_data.schedule.clear();
    for (auto& p : common_data.needs_prepare) p = false;
    for (auto& slot : common_data.driver) slot.store(nullptr);
    common_data.clock = [] { return std::chrono::system_clock::now(); };
    common_data.power_use = {};
    common_data.history->set_file(state_dir.path / "history.sqlite3");
    common_data.kept_schedule_file = state_dir.path / "kept-schedule.json";
    build_window();
    common_data.frm_main->show();
}

void ToolTest::TearDown() {
    // Whatever a test tried, no delete may ever have posted a row that the
    // relist before it did not name.
    EXPECT_EQ(fake::unnamed_rows_posted_in_process() - unnamed_before, 0)
        << "a delete posted rows that the relist before it did not name";
    for (int a = 0; a < common_data.num_account; ++a) quit_session(a);
    common_data.schedule.clear();
    // The flag is reached through the pointer, so it is raised before the pointer is dropped.
    if (common_data.current_run) *common_data.current_run = true;
    common_data.current_run = nullptr;
    common_data.controls_wait_for_worker = false;
    common_data.flag_end = true;
    // Workers that are still finishing see the stop and let go of the
    // browsers and the schedule's poll before the window goes.
    common_data.flag_closing = true;
    // Waits with the event loop running, so a worker that needs this thread to finish can do so.
    // The poll mutex is tried once the browsers are free and is given back at once.
    const bool let_go = wait_until(
        [] {
            if (!browsers_free() || !common_data.poll_mutex.try_lock()) return false;
            common_data.poll_mutex.unlock();
            return true;
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(let_go) << "a worker still held the browsers or the schedule 30 s after the test";
    delete common_data.frm_main.data();
    for (auto& slot : common_data.driver) slot.store(nullptr);
    // Both paths lead into state_dir, whose folder is removed when the fixture is destroyed after
    // this, so they are let go here.
    common_data.history->set_file({});
    common_data.kept_schedule_file.clear();
    common_data.mail.reset();
}

void ToolTest::set_account(int a, const std::string& id, const std::string& password, bool ticked) {
    common_data.Ent_login_id[a]->setText(QString::fromStdString(id));
    common_data.Ent_login_pass[a]->setText(QString::fromStdString(password));
    common_data.Cb_account[a]->setChecked(ticked);
}

std::string ToolTest::status_text() const {
    return common_data.Lbl_status_value ? common_data.Lbl_status_value->text().toStdString() : "";
}

// Gives the style sheet as it stands, such as "color: red;", where StatusRecorder keeps just
// "red".
std::string ToolTest::status_color() const {
    return common_data.Lbl_status_value ? common_data.Lbl_status_value->styleSheet().toStdString() : "";
}

void ToolTest::use_site(fake::Site& site) { common_data.target_url = site.origin() + "/mypage"; }

void SiteTest::SetUp() {
    // site and console are members and exist before SetUp runs, so the capture is in place while
    // the window is built.
    ToolTest::SetUp();
    use_site(site);
}

// The site knows the account by "pw", while the password argument goes into the window alone; any
// other value gives a login that does not match. Index 0 becomes seller1.
void SiteTest::add_account(int a, std::vector<fake::ItemKind> items, fake::Faults faults, const std::string& password) {
    const std::string id = "seller" + std::to_string(a + 1);
    site.add_account(id, "pw", std::move(items), faults);
    set_account(a, id, password);
}

bool SiteTest::grid_library() {
    if (std::string(OSVENKA_GRID_JS).empty()) return false;
    site.set_grid_library(OSVENKA_GRID_JS);
    return true;
}

}  // namespace testenv
