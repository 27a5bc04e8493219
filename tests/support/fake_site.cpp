// The stand-in site as the tests hold it: its accounts, its faults, and
// what it recorded.
#include "fake_site_state.h"

#include <stdexcept>

namespace fake {

// Shared by every site of the process, while a site's mutex guards only that site's state, hence
// an atomic.
std::atomic<int> unnamed_in_process{0};

std::string Site::first_closing_date() { return "day1"; }

Site::Site() : Site(0) {}

std::string title_of(int id) {
    static const char* const names[] = {"ヴィンテージ腕時計 自動巻き", "手編みニット帽 グレー", "陶器のマグカップ2個セット",
                                        "本革長財布 ブラウン", "懐中時計 真鍮"};
    // The cast keeps the index within 0 to 4 even for a negative id. Id 1001 gives 1001 % 5 = 1,
    // the second name, followed by " 第1001号", so titles that share a name still differ.
    return names[static_cast<unsigned>(id) % 5] + std::string(" 第") + std::to_string(id) + "号";
}

bool listening_on(const std::string& host, int port) {
    httplib::Client c(host, port);
    c.set_connection_timeout(2, 0);
    c.set_read_timeout(2, 0);
    const auto answer = c.Get("/");
    // Any HTTP answer counts, whatever its status. So does an error other than Connection, such as
    // a read that fails: something took the connection even if it does not speak HTTP.
    return answer || answer.error() != httplib::Error::Connection;
}

// Routes and socket options are set before the bind, and the bind comes before the thread starts.
// A port that cannot be had therefore throws while no thread is running, and port() is already
// right once the constructor returns.
Site::Site(int port, const std::string& host) : state_(std::make_shared<State>()) {
    state_->routes();
    state_->host = host;
#ifndef _WIN32
    // One server a port: the library's own SO_REUSEPORT would let a second
    // server share it and take half of its requests. SO_REUSEADDR still
    // takes back a port that an earlier server has just let go. (Windows'
    // default there is an exclusive port already.)
    state_->server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
#endif
    if (port == 0) {
        // The system picks the port here; a failed bind gives a negative number, which the check
        // below turns into an exception.
        state_->port = state_->server.bind_to_any_port(host.c_str());
    } else {
        if (!state_->server.bind_to_port(host.c_str(), port))
            throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
        state_->port = port;
    }
    if (state_->port <= 0) throw std::runtime_error("cannot listen on " + host);
    // The thread holds its own reference to the state, so the server outlives any use the thread
    // makes of it.
    state_->thread = std::thread([s = state_] { s->server.listen_after_bind(); });
    // A stop that comes before the server listens is lost, and the server
    // then listens for ever: a site made and dropped at once (a skipped
    // test) would hang its test's end.
    for (int i = 0; i < 500 && !state_->server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Held requests are let go before the stop: a handler still waiting on a hold would keep the
// server from finishing, and the join would wait with it.
Site::~Site() {
    hold_list(false);
    hold_posts(false);
    state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

std::string Site::origin() const { return "http://" + state_->host + ":" + std::to_string(state_->port); }
int Site::port() const { return state_->port; }

void Site::add_account(const std::string& id, const std::string& password, std::vector<ItemKind> kinds,
                       Faults faults) {
    // The server is already running, so its handlers may be reading the accounts. An id that
    // exists is replaced whole, its items, faults and counters included.
    std::lock_guard lock(state_->mutex);
    Account account;
    account.password = password;
    account.items = state_->make_items(kinds);
    account.faults = faults;
    state_->accounts[id] = std::move(account);
}

void Site::set_items(const std::string& id, std::vector<ItemKind> kinds) {
    std::lock_guard lock(state_->mutex);
    // Only the items change; faults and counters stay. An unknown id makes at() throw
    // std::out_of_range rather than create an account without a password.
    state_->accounts.at(id).items = state_->make_items(kinds);
}

void Site::set_faults(const std::string& id, Faults faults) {
    std::lock_guard lock(state_->mutex);
    state_->accounts.at(id).faults = faults;
}

void Site::set_grid_library(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    // A file that could not be opened has its fail flag set without end-of-file, so it throws here
    // instead of leaving an empty library. The file is read before the lock is taken, so requests
    // do not wait on the disk.
    if (!in && !in.eof()) throw std::runtime_error("the grid library cannot be read: " + path);
    std::lock_guard lock(state_->mutex);
    state_->grid_library = std::move(text);
}

void Site::set_login_fault(LoginFault fault) {
    std::lock_guard lock(state_->mutex);
    state_->login_fault = fault;
}

void Site::end_sessions() {
    std::lock_guard lock(state_->mutex);
    state_->sessions.clear();
}

void Site::hold_list(bool held) {
    {
        // The flag changes under the mutex, so a request about to wait cannot miss the change. The
        // notify comes after the unlock, and goes to all because several requests may be waiting.
        std::lock_guard lock(state_->mutex);
        state_->hold = held;
    }
    state_->released.notify_all();
}

void Site::hold_list_after_relists(int relists) {
    std::lock_guard lock(state_->mutex);
    state_->hold_list_after = relists;
}

void Site::hold_posts(bool held, bool deletes_only) {
    {
        std::lock_guard lock(state_->mutex);
        state_->hold_posts = held;
        // Set together with the hold, so no post sees one without the other. Calling
        // hold_posts(false) also puts the scope back to both kinds of post.
        state_->hold_deletes_only = deletes_only;
    }
    state_->released.notify_all();
}

int Site::held_posts() const {
    std::lock_guard lock(state_->mutex);
    return state_->held_posts;
}

int Site::held_requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->held;
}

std::vector<std::string> Site::pages() const {
    // The return value is copied while the lock is held, so a test can walk it while the server
    // goes on recording.
    std::lock_guard lock(state_->mutex);
    return state_->pages;
}

int Site::unsent_relist_clicks() const {
    std::lock_guard lock(state_->mutex);
    int n = 0;
    // The clicks are kept in each account, so replacing an account through add_account drops its
    // clicks from this sum.
    for (const auto& [id, a] : state_->accounts) n += a.unsent_clicks;
    return n;
}

int Site::remaining(const std::string& id) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->accounts.at(id).items.size());
}

std::vector<Login> Site::logins() const {
    std::lock_guard lock(state_->mutex);
    return state_->logins;
}

std::vector<Relist> Site::relists() const {
    std::lock_guard lock(state_->mutex);
    return state_->relists;
}

std::vector<Delete> Site::deletes() const {
    std::lock_guard lock(state_->mutex);
    return state_->deletes;
}

int Site::successful_logins(const std::string& id) const {
    int n = 0;
    // No lock is taken here: logins() takes it and returns a copy, and holding it around that call
    // would lock the same mutex twice.
    for (const auto& l : logins()) n += l.account == id && l.success;
    return n;
}

int Site::untried_deletes() const {
    int n = 0;
    // Adds rows, not deletes: one delete with 3 untried rows and one with none give 3.
    for (const auto& d : deletes()) n += d.untried;
    return n;
}

int Site::unnamed_deletes() const {
    int n = 0;
    for (const auto& d : deletes()) n += d.unnamed;
    return n;
}

int Site::keepalives() const {
    std::lock_guard lock(state_->mutex);
    return state_->keepalives;
}

int Site::side_posts() const {
    std::lock_guard lock(state_->mutex);
    return state_->side_posts;
}

int unnamed_rows_posted_in_process() { return unnamed_in_process.load(); }

int Site::list_loads(const std::string& id) const {
    std::lock_guard lock(state_->mutex);
    return state_->accounts.at(id).loads;
}

// n must not be negative, as the cast would turn it into an enormous size.
std::vector<ItemKind> items(int n, ItemKind kind) { return std::vector<ItemKind>(static_cast<size_t>(n), kind); }

// Takes the left list by value, so a chain keeps its order: items(2) + items(1,
// ItemKind::Unrelistable) gives two normal items, then the one that can only be deleted. Callers
// outside the namespace find this operator through ItemKind, the vector's element type.
std::vector<ItemKind> operator+(std::vector<ItemKind> a, const std::vector<ItemKind>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace fake
