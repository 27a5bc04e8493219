// The stand-in site's own parts, shared by the files that serve it: the
// accounts it keeps, its state, and the helpers its pages are made with.
// For the site's files only; tests use fake_site.h.
#pragma once

#include "fake_site.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fake {

struct Item {
    int id;
    ItemKind kind;
};

struct Account {
    std::string password;
    std::vector<Item> items;
    Faults faults;
    int relists = 0;        // relist posts received
    int unsent_clicks = 0;  // presses of the broken relist button
    int loads = 0;          // list pages served
    bool ended_on_relist = false;
    std::set<int> last_named;  // the rows the last relist post named
    // The auction of ends_at_header_click: 0 before it ended; while the
    // page has not shown it yet, every list load keeps it out.
    int late_item = 0;
    bool late_shown = false;
    std::vector<int> served;  // the ids the last list page showed, in order
};

// Rows a delete removed that no relist had named, over every site of the process.
extern std::atomic<int> unnamed_in_process;

// Text escaped for HTML.
std::string escape(const std::string& s);
// A whole page of the site, with its header links once logged in.
std::string page(const std::string& title, const std::string& body, bool logged_in);
// A JavaScript string literal that is safe inside a <script> element.
std::string js_string(const std::string& s);
// "1,500" for 1500, as list counts are usually written.
std::string thousands(size_t n);

struct Site::State {
    mutable std::mutex mutex;
    std::map<std::string, Account> accounts;
    std::map<std::string, std::string> sessions;  // cookie token -> login ID
    std::vector<Login> logins;
    LoginFault login_fault = LoginFault::None;
    std::vector<Relist> relists;
    std::vector<Delete> deletes;
    std::set<int> tried;  // items named by a relist post
    int keepalives = 0;
    int side_posts = 0;
    std::vector<std::string> pages;  // "GET /closed", … in the order served
    bool hold = false;
    int hold_list_after = 0;  // relist posts taken, after which the list is held
    int held = 0;
    bool hold_posts = false;
    bool hold_deletes_only = false;
    int held_posts = 0;
    std::condition_variable released;
    std::string grid_library;  // its text
    int next_item = 1000;
    std::mt19937_64 rng{std::random_device{}()};
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::string host;

    std::string account_of(const httplib::Request& req) {
        const std::string cookies = req.get_header_value("Cookie");
        const auto pos = cookies.find("sid=");
        if (pos == std::string::npos) return {};
        std::string token = cookies.substr(pos + 4);
        token = token.substr(0, token.find(';'));
        auto it = sessions.find(token);
        return it == sessions.end() ? std::string() : it->second;
    }

    // The logged-in account, or empty after sending the browser to the login.
    std::string logged_in(const httplib::Request& req, httplib::Response& res) {
        std::string id = account_of(req);
        if (id.empty()) res.set_redirect("/mypage");
        return id;
    }

    std::vector<Item> make_items(const std::vector<ItemKind>& kinds) {
        std::vector<Item> out;
        for (auto k : kinds) out.push_back({next_item++, k});
        return out;
    }

    void routes();
    std::string list_page(Account& a, int per);
    static std::string answer_page(const std::string& what);
    // The page that answers a bulk post.
    void answer(const Account& a, httplib::Response& res, const std::string& what) {
        if (a.faults.answer.own_page)
            res.set_content(answer_page(what) + (a.faults.answer.alert ? "<script>alert('処理が完了しました。');</script>" : ""),
                            "text/html; charset=utf-8");
        else res.set_redirect("/closed?done=" + what, 303);
    }
    static std::string maintenance_page();
    static std::string form_again_page();
};

}  // namespace fake
