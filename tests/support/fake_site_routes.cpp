// What the stand-in site is asked: the two-step login, the list, and the
// bulk posts it records, holds or refuses as each account's faults say.
#include "fake_site_state.h"

#include <nlohmann/json.hpp>

#include <sstream>

namespace fake {

namespace {

// A bulk post's fields: a form's, or a JSON object's (arrays as repeated
// fields), however the page sent it.
using Fields = std::multimap<std::string, std::string>;

Fields fields_of(const httplib::Request& req) {
    // The first character that is not blank decides, not the content type: a brace means JSON, and
    // anything else, an empty body included, is left to the parameters httplib has already parsed.
    const auto start = req.body.find_first_not_of(" \t\r\n");
    if (start != std::string::npos && req.body[start] == '{') {
        Fields out;
        // With exceptions turned off, malformed JSON gives a value that is not an object, so the
        // result is an empty set of fields and no exception leaves the handler.
        const auto json = nlohmann::json::parse(req.body, nullptr, false);
        // Strings are taken without their quotes and other values as JSON text, so 12 and "12"
        // both become 12.
        const auto scalar = [](const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); };
        if (json.is_object())
            for (const auto& [key, value] : json.items()) {
                // {"ids": [3, 5]} becomes two "ids" fields, 3 and 5, just as a form that repeats
                // the name would send them.
                if (value.is_array())
                    for (const auto& v : value) out.emplace(key, scalar(v));
                else out.emplace(key, scalar(value));
            }
        return out;
    }
    // httplib keeps query parameters here too, which is how a bulk request sent by GET gets its
    // fields.
    return Fields(req.params.begin(), req.params.end());
}

std::string field(const Fields& fields, const std::string& key) {
    // A missing field and an empty one both give an empty string, so the relist handler takes
    // either as no price. Of repeated fields, the first is returned.
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

// The rows a bulk post names: its "ids" field, boxes named aid[<id>], and
// boxes named by their place on the page the account was last served.
std::vector<int> posted_ids(const Fields& fields, const std::vector<int>& served) {
    std::vector<int> ids;
    // A place outside the served page is dropped without a word, so it adds nothing to the row
    // count either.
    const auto at = [&](int place) {
        if (place >= 0 && place < static_cast<int>(served.size())) ids.push_back(served[static_cast<size_t>(place)]);
    };
    // The fields come sorted by name, not in the order the page sent them. An id named twice is
    // kept twice, and ids are not checked against the account here.
    for (const auto& [key, value] : fields) {
        if (key == "ids") {
            // Empty parts are skipped, so "12,,15" gives 12 and 15. Text that is no number gives
            // 0.
            std::stringstream ss(value);
            std::string part;
            while (std::getline(ss, part, ','))
                if (!part.empty()) ids.push_back(std::atoi(part.c_str()));
        } else if (key.rfind("aid[", 0) == 0 && key.back() == ']' && value == "1") {
            // Skips the four characters of "aid[" and drops the closing bracket: "aid[123]" has 8
            // characters, so 8 - 5 = 3 of them are taken.
            ids.push_back(std::atoi(key.substr(4, key.size() - 5).c_str()));
        } else if (key.rfind("gv$ctl", 0) == 0 && value == "on") {
            // The digits start after the 6 characters of "gv$ctl", and atoi stops at the next
            // dollar sign. "gv$ctl02$chkSelect" gives 2, hence place 0.
            at(std::atoi(key.c_str() + 6) - 2);
        } else if (key == "sel") {
            at(std::atoi(value.c_str()));
        }
    }
    return ids;
}

}  // namespace

// httplib runs handlers on several threads, and accounts, sessions and the records are shared, so
// each handler takes the mutex before touching them. A new handler must do the same.
void Site::State::routes() {
    // Runs when a request has been answered, so a held one is noted only after its release. The
    // path comes without its query: a request for /closed?per=300 is noted as "GET /closed".
    server.set_logger([this](const httplib::Request& req, const httplib::Response&) {
        std::lock_guard lock(mutex);
        pages.push_back(req.method + " " + req.path);
    });
    server.Get("/mypage", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        if (!account_of(req).empty()) {
            res.set_redirect("/");
            return;
        }
        // These faults change the element's id but not its name, so the form still posts
        // "username" and only a lookup by id fails.
        const std::string id_input = login_fault == LoginFault::NoUsername
                                         ? "<input id=\"user\" name=\"username\">"
                                         : "<input id=\"username\" name=\"username\" autocomplete=\"off\">";
        const std::string next = login_fault == LoginFault::NoNextButton
                                     ? "<button type=\"submit\" id=\"next\">次へ</button>"
                                     : "<button type=\"submit\" id=\"btnNext\">次へ</button>";
        res.set_content(page("ログイン",
                             "<h1>ログイン</h1><form method=\"post\" action=\"/login/id\">ID " + id_input + " " +
                                 next + "</form>",
                             false),
                        "text/html; charset=utf-8");
    });
    // Does not say whether the account exists; any id gets the password form. The id travels on in
    // a hidden field, as nothing is stored between the two steps.
    server.Post("/login/id", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        const std::string id = req.get_param_value("username");
        const std::string passwd = login_fault == LoginFault::NoPassword
                                       ? "<input id=\"pw\" type=\"password\" name=\"passwd\">"
                                       : "<input id=\"passwd\" type=\"password\" name=\"passwd\">";
        const std::string submit = login_fault == LoginFault::NoLoginButton
                                       ? "<button type=\"submit\" id=\"submit\">ログイン</button>"
                                       : "<button type=\"submit\" id=\"btnSubmit\">ログイン</button>";
        res.set_content(page("ログイン",
                             "<h1>ログイン</h1><p>" + escape(id) +
                                 "</p><form method=\"post\" action=\"/login/password\">"
                                 "<input type=\"hidden\" name=\"username\" value=\"" +
                                 escape(id) +
                                 "\">パスワード " + passwd + " " + submit + "</form>",
                             false),
                        "text/html; charset=utf-8");
    });
    server.Post("/login/password", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        const std::string id = req.get_param_value("username");
        // find is used because indexing the map would create an account for an unknown id. An
        // unknown id and a wrong password get the same page, and both are noted in logins as
        // failed.
        auto it = accounts.find(id);
        const bool ok = it != accounts.end() && it->second.password == req.get_param_value("passwd");
        logins.push_back({id, ok});
        if (!ok) {
            res.set_content(page("ログイン",
                                 "<h1>ログイン</h1><p class=\"error\">IDまたはパスワードが違います。</p>"
                                 "<a href=\"/mypage\">戻る</a>",
                                 false),
                            "text/html; charset=utf-8");
            return;
        }
        const std::string token = std::to_string(rng()) + std::to_string(rng());
        // Earlier sessions of the same account stay valid, so one account can be logged in several
        // times at once.
        sessions[token] = id;
        res.set_header("Set-Cookie", "sid=" + token + "; Path=/; HttpOnly");
        res.set_content(page("マイページ", "<h1>マイページ</h1><p>ログインしました。</p>", true),
                        "text/html; charset=utf-8");
    });
    server.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        // The bare origin is no way in: the login starts at /mypage.
        if (account_of(req).empty()) {
            res.status = 404;
            res.set_content(page("見つかりません", "<h1>ページが見つかりません</h1>", false), "text/html; charset=utf-8");
            return;
        }
        res.set_content(page("トップ", "<h1>トップページ</h1>", true), "text/html; charset=utf-8");
    });
    server.Get("/assets/grid.js", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        // Without a library the request gets a 404 and the page's grid script runs without it.
        if (grid_library.empty()) {
            res.status = 404;
            return;
        }
        // Kept by the browser, as a site's own bundles are: a page of the
        // grid loads it once, not at every visit.
        res.set_header("Cache-Control", "public, max-age=86400");
        res.set_content(grid_library, "text/javascript; charset=utf-8");
    });
    server.Get("/closed", [this](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex);
        // held is raised before waiting, so it shows how many list requests are parked. The wait
        // gives up the mutex, which lets other requests run and hold be changed. After a minute
        // the request goes on even if hold is still set.
        ++held;
        released.wait_for(lock, std::chrono::minutes(1), [this] { return !hold; });
        --held;
        // Looked up after the wait, so a logout that happened meanwhile counts.
        const std::string id = logged_in(req, res);
        if (id.empty()) return;
        // Text that is no number becomes 0, and any size but 50, 100 or 300 falls back to 50.
        int per = req.has_param("per") ? std::atoi(req.get_param_value("per").c_str()) : 50;
        if (per != 50 && per != 100 && per != 300) per = 50;
        Account& account = accounts[id];
        // Raised before the fault checks, so error and maintenance answers use up load numbers
        // too.
        ++account.loads;
        if (account.faults.page.error) {
            res.status = 500;
            res.set_content(page("エラー", "<h1>エラーが発生しました</h1><p>しばらくしてからお試しください。</p>", true),
                            "text/html; charset=utf-8");
            return;
        }
        // During maintenance list_page is not called, so a.served still describes the last real
        // list.
        std::string html = account.faults.page.maintenance ? maintenance_page() : list_page(account, per);
        if (account.faults.answer.alert && req.has_param("done"))
            html += "<script>alert('処理が完了しました。');</script>";
        res.set_content(html, "text/html; charset=utf-8");
    });
    server.Post("/late-shown", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        const std::string id = logged_in(req, res);
        if (id.empty()) return;
        // From the next list page on, the late auction is an ordinary row and part of the count.
        accounts[id].late_shown = true;
        res.status = 204;
    });
    server.Post("/keepalive", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        if (logged_in(req, res).empty()) return;
        ++keepalives;
        res.set_content("{\"ok\":true}", "application/json");
    });
    // The three share one counter; only the paths noted in pages tell them apart.
    for (const char* side : {"/analytics", "/check", "/autosave"})
        server.Post(side, [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            if (logged_in(req, res).empty()) return;
            ++side_posts;
            res.status = 204;
        });
    server.Post("/relist-click", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        const std::string id = logged_in(req, res);
        if (id.empty()) return;
        auto& account = accounts[id];
        // Only the first click adds auctions, though every click is counted. With
        // items_ending_on_unsent at 2, two auctions join the end of the list, all with the enum's
        // zero value as their kind.
        if (account.unsent_clicks++ == 0) {
            const auto ending = static_cast<size_t>(account.faults.relist.items_ending_on_unsent);
            auto ended = make_items(std::vector<ItemKind>(ending));
            account.items.insert(account.items.end(), ended.begin(), ended.end());
        }
        res.status = 204;
    });
    // One handler serves both the POST and the GET route. Relists wait while hold_posts is set,
    // unless hold_deletes_only lets them through; held_posts counts waiting deletes as well.
    const auto on_relist = [this](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex);
        ++held_posts;
        released.wait_for(lock, std::chrono::minutes(1), [this] { return !hold_posts || hold_deletes_only; });
        --held_posts;
        const std::string id = logged_in(req, res);
        if (id.empty()) return;
        auto& account = accounts[id];
        // Leaves before anything is recorded, so this relist appears neither in relists nor in the
        // account's count.
        if (account.faults.answer.error) {
            res.status = 500;
            res.set_content(page("エラー", "<h1>エラーが発生しました</h1>", true), "text/html; charset=utf-8");
            return;
        }
        const Fields fields = fields_of(req);
        Relist r;
        r.account = id;
        r.closing_date = field(fields, "closing_date");
        r.closing_time = field(fields, "closing_time");
        r.start_price = field(fields, "start_price");
        r.bid_or_buy_price = field(fields, "bid_or_buy_price");
        const auto ids = posted_ids(fields, account.served);
        // Counts what was named, repeated and unknown ids included, so it can be higher than
        // relisted.
        r.rows = static_cast<int>(ids.size());
        if (account.faults.answer.relist_shows_form) {
            // Not judged: the site asks again and takes nothing, names nothing.
            account.last_named.clear();
            relists.push_back(r);
            ++account.relists;
            res.set_content(form_again_page(), "text/html; charset=utf-8");
            return;
        }
        auto& items = account.items;
        const bool with_price = !r.bid_or_buy_price.empty();
        // Replaced at each judged relist, not added to; a later delete is compared with this set
        // to find rows the last relist did not name.
        account.last_named = std::set<int>(ids.begin(), ids.end());
        for (int item_id : ids) {
            // Marked before the limit and the kind are looked at, so a refused auction also counts
            // as tried.
            tried.insert(item_id);
            // A negative limit means none. It counts accepted auctions, not named ones, and the
            // loop goes on past it so that the remaining ids are still marked as tried.
            const int at_most = account.faults.auctions.relist_takes_at_most;
            if (at_most >= 0 && r.relisted >= at_most) continue;
            auto it = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.id == item_id; });
            if (it == items.end()) continue;
            // An auction of kind NoBuyItNow is taken only when the buy-now price is left empty.
            // Other kinds besides Normal stay in the list. Since an accepted one is erased, a
            // repeat of its id finds nothing.
            const bool accepted = it->kind == ItemKind::Normal || (it->kind == ItemKind::NoBuyItNow && !with_price);
            if (accepted) {
                items.erase(it);
                ++r.relisted;
                r.relisted_ids.push_back(item_id);
            }
        }
        // One more auction arrives than was relisted, so after 3 are taken 4 are added and the
        // list grows by one. Even a relist that took nothing adds one.
        if (account.faults.auctions.relist_grows_list) {
            auto more = make_items(std::vector<ItemKind>(static_cast<size_t>(r.relisted + 1), ItemKind::Normal));
            items.insert(items.end(), more.begin(), more.end());
        }
        // As many arrive as were taken, so the list keeps its length although its auctions have
        // changed. ended_on_relist limits this to one time per account.
        if (account.faults.auctions.as_many_end_on_first_relist && r.relisted > 0 && !account.ended_on_relist) {
            account.ended_on_relist = true;
            auto ended = make_items(std::vector<ItemKind>(static_cast<size_t>(r.relisted), ItemKind::Unrelistable));
            items.insert(items.end(), ended.begin(), ended.end());
        }
        relists.push_back(r);
        ++account.relists;
        // Compares with the relists of all accounts together, whereas the logout below uses the
        // account's own count. From here on, requests for the list wait.
        if (hold_list_after && static_cast<int>(relists.size()) == hold_list_after) hold = true;
        // Drops all sessions of the account before answering, so the relist itself still succeeds
        // and the next request is the first to find the login gone.
        if (account.relists == account.faults.answer.logout_after_relists)
            std::erase_if(sessions, [&](const auto& session) { return session.second == id; });
        answer(account, res, "relist");
    };
    server.Post("/relist", on_relist);
    server.Get("/relist", on_relist);
    const auto on_delete = [this](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex);
        ++held_posts;
        // Looks at hold_posts alone, so with hold_deletes_only also set, deletes wait while
        // relists pass.
        released.wait_for(lock, std::chrono::minutes(1), [this] { return !hold_posts; });
        --held_posts;
        const std::string id = logged_in(req, res);
        if (id.empty()) return;
        Delete d;
        d.account = id;
        auto& account = accounts[id];
        const Fields fields = fields_of(req);
        auto ids = posted_ids(fields, account.served);
        // Any of the three replaces the named rows with the account's whole list, auctions beyond
        // the served page included.
        if (account.faults.deleting.takes_all || field(fields, "all") == "1" || field(fields, "scope") == "account") {
            ids.clear();
            for (const auto& item : account.items) ids.push_back(item.id);
        }
        d.rows = static_cast<int>(ids.size());
        if (account.faults.answer.error) {
            res.status = 500;
            res.set_content(page("エラー", "<h1>エラーが発生しました</h1>", true), "text/html; charset=utf-8");
            return;
        }
        // What the delete asked for counts, whether or not it was removed.
        for (int item_id : ids) d.unnamed += account.last_named.count(item_id) == 0;
        unnamed_in_process += d.unnamed;
        // With noop the answer and the record look like a normal delete: rows and unnamed are
        // filled in, but deleted stays 0 and the list is untouched.
        if (!account.faults.deleting.noop) {
            for (int item_id : ids) {
                auto it = std::find_if(account.items.begin(), account.items.end(),
                                       [&](const Item& i) { return i.id == item_id; });
                if (it != account.items.end()) {
                    account.items.erase(it);
                    ++d.deleted;
                    d.deleted_ids.push_back(item_id);
                    // Counts removed auctions that no judged relist has named, while unnamed looks
                    // at the last relist alone and at all ids asked for. After one relist naming 1
                    // and 2, a delete of 2 and 3 gives unnamed 1, and untried 1 if 3 was in the
                    // list.
                    d.untried += tried.count(item_id) == 0;
                }
            }
        }
        deletes.push_back(d);
        answer(account, res, "delete");
    };
    // A GET deletes as well as a post does: older back-ends take either.
    server.Post("/delete", on_delete);
    server.Get("/delete", on_delete);
}

}  // namespace fake
