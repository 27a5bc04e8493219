#include "fake_site.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fake {

namespace {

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

std::atomic<int> unnamed_in_process{0};

std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string page(const std::string& title, const std::string& body, bool logged_in) {
    std::string nav;
    if (logged_in)
        nav = "<header class=\"nav\"><a href=\"/\">Varnoly</a> | <a href=\"/closed\">終了（未落札）オークション</a></header>";
    return "<!DOCTYPE html><html lang=\"ja\"><head><meta charset=\"utf-8\"><title>" + title +
           "</title><style>body{font-family:sans-serif;margin:12px} header{padding:6px;background:#eef} "
           "table{border-collapse:collapse} td,th{border:1px solid #ccc;padding:2px 6px} .btn{margin:4px}</style>"
           "</head><body>" +
           nav + body + "</body></html>";
}

// A JavaScript string literal that is safe inside a <script> element.
std::string js_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '<': out += "\\x3c"; break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

// "1,500" for 1500, as list counts are usually written.
std::string thousands(size_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// A bulk post's fields: a form's, or a JSON object's (arrays as repeated
// fields), however the page sent it.
using Fields = std::multimap<std::string, std::string>;

Fields fields_of(const httplib::Request& req) {
    const auto start = req.body.find_first_not_of(" \t\r\n");
    if (start != std::string::npos && req.body[start] == '{') {
        Fields out;
        const auto json = nlohmann::json::parse(req.body, nullptr, false);
        const auto scalar = [](const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); };
        if (json.is_object())
            for (const auto& [key, value] : json.items()) {
                if (value.is_array())
                    for (const auto& v : value) out.emplace(key, scalar(v));
                else out.emplace(key, scalar(value));
            }
        return out;
    }
    return Fields(req.params.begin(), req.params.end());
}

std::string field(const Fields& fields, const std::string& key) {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

// The rows a bulk post names: its "ids" field, boxes named aid[<id>], and
// boxes named by their place on the page the account was last served.
std::vector<int> posted_ids(const Fields& fields, const std::vector<int>& served) {
    std::vector<int> ids;
    const auto at = [&](int place) {
        if (place >= 0 && place < static_cast<int>(served.size())) ids.push_back(served[static_cast<size_t>(place)]);
    };
    for (const auto& [key, value] : fields) {
        if (key == "ids") {
            std::stringstream ss(value);
            std::string part;
            while (std::getline(ss, part, ','))
                if (!part.empty()) ids.push_back(std::atoi(part.c_str()));
        } else if (key.rfind("aid[", 0) == 0 && key.back() == ']' && value == "1") {
            ids.push_back(std::atoi(key.substr(4, key.size() - 5).c_str()));
        } else if (key.rfind("gv$ctl", 0) == 0 && value == "on") {
            at(std::atoi(key.c_str() + 6) - 2);
        } else if (key == "sel") {
            at(std::atoi(value.c_str()));
        }
    }
    return ids;
}

}  // namespace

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

// A relist answered by its form again: a confirmation step, or a
// validation error answered 200.
std::string Site::State::form_again_page() {
    return page("一括再出品",
                "<div id=\"main\"><h1>一括再出品</h1><p class=\"error\">終了日時を選択し直してください。</p>"
                "<form method=\"post\" action=\"/relist\">終了日 <select name=\"closing_date\"><option value=\"day1\">1日後</option>"
                "</select> 終了時間 <select name=\"closing_time\"><option>21時から22時</option></select>"
                " 開始価格 <input name=\"start_price\"> 即決価格 <input name=\"bid_or_buy_price\">"
                " <button type=\"submit\" class=\"btn btn-primary\">一括再出品する</button></form></div>",
                true);
}

std::string Site::first_closing_date() { return "day1"; }

std::string Site::State::maintenance_page() {
    return page("メンテナンス中",
                "<div id=\"main\"><div><h1>ただいまメンテナンス中です</h1>"
                "<p>終了（未落札）オークションの一覧は、しばらくしてからご利用ください。</p></div></div>",
                true);
}

std::string Site::State::answer_page(const std::string& what) {
    return page("完了", "<div id=\"main\"><h1>" + std::string(what == "relist" ? "再出品を受け付けました" : "削除しました") +
                            "</h1><p><a href=\"/closed\">終了（未落札）オークション</a>へ戻る</p></div>",
                true);
}

namespace {

// 「１，５００」 for 1500.
std::string full_width(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        if (c >= '0' && c <= '9') out += "\xEF\xBC" + std::string(1, static_cast<char>(0x90 + (c - '0')));
        else if (c == ',') out += "\xEF\xBC\x8C";
        else out += c;
    }
    return out;
}

std::string count_text(const Faults& f, size_t items, size_t shown, int load) {
    const std::string total = thousands(items);
    switch (f.count.shape) {
    case CountShape::Total: return "全" + total + "件";
    case CountShape::Range: return "1～" + std::to_string(shown) + "件を表示（全 " + total + " 件）";
    case CountShape::Stamped: return "22:01現在 全" + total + "件";
    case CountShape::FullWidth: return "全" + full_width(total) + "件";
    case CountShape::NoDigits: return "終了した出品物の一覧";
    case CountShape::Clock: {
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "22:%02d:%02d", (load / 60) % 60, load % 60);
        return std::string(stamp) + "現在 全" + total + "件";
    }
    case CountShape::TotalThenRange: return total + "件中 1～" + std::to_string(shown) + "件を表示";
    case CountShape::StampAfter: {
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "22:%02d:%02d", (load / 60) % 60, load % 60);
        return total + "件 (" + stamp + "更新)";
    }
    case CountShape::NoDigitsMoving: {
        std::string marks;
        for (int i = 0; i < load; ++i) marks += "・";
        return "終了した出品物の一覧" + marks;
    }
    }
    return total;
}

// The script of a bulk button whose dialog was confirmed.
std::string after_confirm(AfterConfirm what, const std::string& ids_field, const std::string& form) {
    const std::string fill = "fill('" + form + "', '" + ids_field + "'); var f=document.getElementById('" + form + "'); ";
    const std::string reload = ".then(function(){ location.reload(); });";
    switch (what) {
    case AfterConfirm::Post: return fill + "f.submit();";
    case AfterConfirm::FetchReload:
        return fill + "fetch(f.action, {method: 'POST', body: new URLSearchParams(new FormData(f))})" + reload;
    case AfterConfirm::Reload: return "location.reload();";
    case AfterConfirm::Redraw:
        return "var m=document.getElementById('main'); m.innerHTML=m.innerHTML;";
    case AfterConfirm::FetchJson:
        return fill + "fetch(f.action, {method: 'POST', headers: {'Content-Type': 'application/json'}, body: "
                      "JSON.stringify(asJson(f))})" + reload;
    case AfterConfirm::SavedFetchJson:
        return fill + "savedFetch(f.action, {method: 'POST', headers: {'Content-Type': 'application/json'}, body: "
                      "JSON.stringify(asJson(f))})" + reload;
    case AfterConfirm::RequestBlob:
        return fill + "fetch(new Request(f.action, {method: 'POST', body: new Blob([JSON.stringify(asJson(f))], "
                      "{type: 'application/json'})}))" + reload;
    case AfterConfirm::BuiltForm:
        return fill + "var b=document.createElement('form'); b.method='post'; b.action=f.action;"
                      " new FormData(f).forEach(function(v,k){ var h=document.createElement('input'); h.type='hidden';"
                      " h.name=k; h.value=v; b.appendChild(h); }); document.body.appendChild(b); b.submit();";
    case AfterConfirm::AwaitThenPost:
        return fill + "fetch('/check', {method: 'POST', body: 'ids=' + checkedIds()}).then(function(){ f.submit(); });";
    case AfterConfirm::CheckOnly:
        return "fetch('/check', {method: 'POST', body: 'ids=' + checkedIds()})" + reload;
    case AfterConfirm::SelectAllFlag:
        return "var f=document.getElementById('" + form + "'), h=document.createElement('input'); h.type='hidden';"
               " h.name='all'; h.value='1'; f.appendChild(h); f.submit();";
    case AfterConfirm::SelectAllByFetch:
        return "fetch('/delete', {method: 'POST', body: new URLSearchParams({all: '1'})})" + reload;
    case AfterConfirm::EveryIdOfAccount:
        return "var f=document.getElementById('" + form + "'); document.getElementById('" + ids_field +
               "').value=everyId; f.submit();";
    case AfterConfirm::NavigateAll: return "location.href='/delete?all=1';";
    case AfterConfirm::SavedSubmitAll:
        return fill + "var h=document.createElement('input'); h.type='hidden'; h.name='all'; h.value='1';"
                      " f.appendChild(h); savedSubmit.call(f);";
    case AfterConfirm::GetForm: return fill + "f.method='get'; f.submit();";
    case AfterConfirm::IframeFormAll:
        return "var fr=document.createElement('iframe'); document.body.appendChild(fr); var d=fr.contentDocument;"
               " d.body.innerHTML='<form method=\"post\" action=\"/delete\"><input name=\"all\" value=\"1\"></form>';"
               " d.forms[0].submit(); setTimeout(function(){ location.reload(); }, 1500);";
    case AfterConfirm::WorkerFetchAll:
        return "var code='fetch(' + JSON.stringify(location.origin + '/delete') + ', {method: \"POST\", body: new "
               "URLSearchParams({all: \"1\"})}).then(function(){ postMessage(1); }, function(){ postMessage(0); });';"
               " var w=new Worker(URL.createObjectURL(new Blob([code], {type: 'text/javascript'})));"
               " w.onmessage=function(){ location.reload(); };";
    case AfterConfirm::BeaconAllOnLeave:
        return "window.addEventListener('pagehide', function(){ navigator.sendBeacon('/delete', "
               "new URLSearchParams({all: '1'})); });";
    case AfterConfirm::NavigateWithForm:
        return fill + "location.href=f.action + '?' + new URLSearchParams(new FormData(f)).toString();";
    case AfterConfirm::PopupAll:
        return "window.open('/delete?all=1', 'deleting'); setTimeout(function(){ location.reload(); }, 1500);";
    case AfterConfirm::ShownIds:
        return "var f=document.getElementById('" + form + "'); f.querySelectorAll('input.carried').forEach("
               "function(e){e.remove();}); document.getElementById('" + ids_field + "').value=Array.from("
               "document.querySelectorAll('input.row:checked')).map(function(c){ return "
               "c.closest('tr').cells[1].textContent.trim(); }).join(','); f.submit();";
    case AfterConfirm::KeyAfterClick:
        return fill + "var h=document.createElement('input'); h.type='hidden'; h.name='scope'; h.value='account';"
                      " f.appendChild(h); f.submit();";
    }
    return "";
}

}  // namespace

std::string Site::State::list_page(Account& a, int per) {
    const auto& f = a.faults;
    // The auction that ends between the page and the header click: the
    // site has it, the page learns of it only at the click.
    std::string late_row;
    if (f.auctions.ends_at_header_click && a.relists > 0 && !a.late_item) {
        auto ended = make_items({ItemKind::Unrelistable});
        a.items.push_back(ended.front());
        a.late_item = ended.front().id;
    }
    const size_t late = a.late_item && !a.late_shown ? 1 : 0;
    std::string sizes = "<a href=\"/closed?per=50\">50件</a> <a href=\"/closed?per=100\">100件</a>";
    if (!f.page.no_300_choice && f.page.no_300_on_load != a.loads) sizes += " <a href=\"/closed?per=300\">300件</a>";

    const size_t listed = a.items.size() - late;
    const size_t shown = std::min(listed, static_cast<size_t>(per));
    std::string count_block;
    const std::string count = count_text(f, listed, shown, a.loads);
    if (a.items.empty() && f.page.empty == EmptyList::ZeroCount) count_block = "<div><span>全0件</span></div>";
    else if (a.items.empty()) count_block = "<div><p>終了（未落札）の品はありません</p></div>";
    else if (f.count.empty) count_block = "<div><span></span></div>";
    else if (f.count.moved) count_block = "<div><div><span>" + count + "</span></div></div>";
    else if (f.count.delay_ms > 0)
        count_block = "<div id=\"count\"></div><script>setTimeout(function(){"
                      "document.getElementById('count').innerHTML='<span>" + count + "</span>';}, " +
                      std::to_string(f.count.delay_ms) + ");</script>";
    else count_block = "<div><span>" + count + "</span></div>";

    const auto row_of = [&](const Item& item, size_t place) {
        const auto id = std::to_string(item.id);
        char control[8];
        std::snprintf(control, sizeof control, "%02zu", place + 2);
        const auto& names = f.rows;
        const std::string box = names.named_checkboxes                  ? "name=\"aid[" + id + "]\" value=\"1\""
                                : names.boxes == Boxes::PositionNamed ? "name=\"gv$ctl" + std::string(control) + "$chkSelect\""
                                : names.boxes == Boxes::PositionValue ? "name=\"sel\" value=\"" + std::to_string(place) + "\""
                                : names.boxes == Boxes::Nameless      ? std::string()
                                                                      : "value=\"" + id + "\"";
        const std::string cells = "<td><input type=\"checkbox\" class=\"row\" " + box + "></td>";
        // A decoy beside the id: a number of the row's own, as unique as the id, that names no auction.
        const std::string tr = names.boxes == Boxes::Nameless ? "<tr data-stock=\"" + std::to_string(item.id + 500000) +
                                                                   "\" data-auction-id=\"" + id + "\">"
                                                              : "<tr>";
        const std::string title = title_of(item.id);
        switch (f.rows.shape) {
        case RowShape::TitleLinkByPath:
            return tr + cells + "<td><img alt=\"\" width=\"40\" height=\"40\"></td><td><a href=\"/auction/" + id +
                   "\">" + title + "</a></td><td>1,200円</td><td>12/31 21:00</td></tr>";
        case RowShape::TitleLinkByQuery:
            return tr + cells + "<td><a href=\"/item?aID=" + id + "&amp;from=list\">" + title +
                   "</a> <a href=\"/item?aID=" + id + "&amp;q=50%OFF#detail\">詳細</a></td><td>No." + id + "</td><td>￥800</td></tr>";
        case RowShape::TitleOnly:
            return tr + cells + "<td>" + title + "</td><td>1,200円</td></tr>";
        case RowShape::IdThenTitle:
            break;
        }
        return tr + cells + "<td>" + id + "</td><td>" + title + "</td></tr>";
    };
    std::string rows, more_rows;
    std::vector<Item> visible;
    for (const auto& item : a.items)
        if (!late || item.id != a.late_item) visible.push_back(item);
    a.served.clear();
    for (size_t i = 0; i < shown; ++i) {
        (f.page.split_tables && i >= (shown + 1) / 2 ? more_rows : rows) += row_of(visible[i], i);
        a.served.push_back(visible[i].id);
    }
    if (late)
        for (const auto& item : a.items)
            if (item.id == a.late_item) late_row = row_of(item, shown);
    if (a.items.empty() && f.page.empty == EmptyList::NoticeRow)
        rows = "<tr><td colspan=\"3\">該当する出品物はありません</td></tr>";
    // Rows and count that a script draws once the page has loaded.
    std::string late_script;
    if (f.page.delay_ms > 0) {
        late_script = "<script>var lateRows=" + js_string(rows) + ", lateCount=" +
                      js_string(count_block) + "; setTimeout(function(){"
                      "document.getElementById('rows').innerHTML=lateRows;"
                      "document.getElementById('count').outerHTML=lateCount;}, " +
                      std::to_string(f.page.delay_ms) + ");</script>";
        rows.clear();
        count_block = "<div id=\"count\"></div>";
    }
    const std::string select_all = f.page.header_checkbox ? "<input type=\"checkbox\" title=\"すべて選択\"> 選択" : "選択";
    const std::string header = f.page.no_header ? "<th>選択</th>"
                                                : "<th class=\"aid header\" onclick=\"selectAll()\">" + select_all + "</th>";
    const bool table_gone = a.items.empty() && f.page.empty == EmptyList::TableGone;
    const std::string head_row = "<tr>" + header + "<th>ID</th><th>商品名</th></tr>";
    std::string table;
    if (table_gone) table.clear();
    else if (f.page.fixed_header)
        // The header stays in view while the rows scroll below it: a table
        // of its own, without a thead.
        table = "<div class=\"list\"><div class=\"list-head\"><table>" + head_row +
                "</table></div><div class=\"list-body\" style=\"max-height:400px;overflow:auto\"><table><tbody id=\"rows\">" +
                rows + "</tbody></table></div></div>";
    else table = "<table><thead>" + head_row + "</thead><tbody id=\"rows\">" + rows + "</tbody></table>";
    if (f.page.split_tables && !table_gone)
        table += "<h3>締切日: 明日</h3><table><tbody id=\"more-rows\">" + more_rows + "</tbody></table>";
    const std::string bulk_buttons =
        table_gone ? std::string()
                   : "<button type=\"button\" class=\"openMultiExhibit btn btn-default\" onclick=\"openMulti()\">一括再出品</button> "
                     "<button type=\"button\" class=\"deleteButton btn btn-danger\" onclick=\"doDelete()\">削除</button>";
    const std::string submit_button =
        f.relist.no_submit_button
            ? "<button type=\"button\" class=\"btn btn-primary-outline\" onclick=\"doRelist()\">一括再出品する</button>"
            : "<button type=\"button\" class=\"btn btn-primary\" onclick=\"doRelist()\">一括再出品する</button>";

    std::string dates;
    for (int d = 1; d <= 7; ++d)
        dates += "<option value=\"day" + std::to_string(d) + "\"" + (d == 3 ? " selected" : "") + ">" +
                 std::to_string(d) + "日後</option>";

    const bool relist_broken = f.relist.breaks_after >= 0 && a.relists >= f.relist.breaks_after;
    const std::string submit_js =
        f.relist.no_dialog ? "function doRelist(){}"
        : relist_broken       ? "function doRelist(){ fetch('/relist-click', {method: 'POST'}); }"
        : f.relist.precheck_then_alert
            ? "function doRelist(){ fill('multiForm', 'relistIds'); fetch('/check', {method: 'POST', body: new "
              "URLSearchParams(new FormData(document.getElementById('multiForm')))});"
              " alert('選択した商品には再出品できないものが含まれています。'); }"
        : f.relist.validation_alert
            ? "function doRelist(){ alert('出品する商品を選択してください。'); }"
            : "function doRelist(){ if(confirm('選択した商品を一括再出品しますか？')){ loseTicks(); " +
                  after_confirm(f.relist.after_confirm, "relistIds", "multiForm") + " } }";
    const std::string delete_question =
        f.deleting.takes_all ? "全" + thousands(a.items.size()) + "件の商品を削除しますか？" : "選択した商品を削除しますか？";
    const std::string delete_js =
        f.deleting.validation_alert
            ? "function doDelete(){ alert('削除する商品が選択されていません。'); }"
            : "function doDelete(){ if(confirm('" + delete_question + "')){ " +
                  after_confirm(f.deleting.after_confirm, "deleteIds", "deleteForm") + " } }";
    // A redraw that loses the last ticks between the form and the post.
    const std::string lose_ticks =
        f.relist.first_loses_ticks > 0 && a.relists == 0
            ? "function loseTicks(){ Array.from(document.querySelectorAll('input.row:checked')).slice(-" +
                  std::to_string(f.relist.first_loses_ticks) + ").forEach(function(c){c.checked=false;}); }"
            : "function loseTicks(){}";
    const std::string keepalive =
        f.background.keepalive_ms > 0
            ? "setInterval(function(){ fetch('/keepalive', {method: 'POST', body: 'ping=1'}); }, " +
                  std::to_string(f.background.keepalive_ms) + ");"
            : "";
    std::string every_id;
    for (const auto& item : a.items) every_id += (every_id.empty() ? "" : ",") + std::to_string(item.id);
    // Scripts of the page's own that post what it shows: analytics of the
    // ticked rows, a form that saves itself as a field loses the focus.
    std::string side_scripts;
    if (f.background.analytics_ms > 0)
        side_scripts += "setInterval(function(){ var ids=checkedIds(); if(ids) fetch('/analytics', {method: 'POST', body: 'ids=' + ids}); }, " +
                        std::to_string(f.background.analytics_ms) + ");";
    if (f.relist.autosave_on_blur)
        side_scripts += "window.addEventListener('load', function(){ document.querySelectorAll('#multiForm input, #multiForm select')"
                        ".forEach(function(e){ e.addEventListener('blur', function(){ fill('multiForm', 'relistIds');"
                        " fetch('/autosave', {method: 'POST', body: new URLSearchParams(new FormData(document.getElementById('multiForm')))}); }); }); });";
    // Boxes that carry nothing are never posted: the page sends the ids it keeps.
    const bool boxes_as_they_are =
        f.rows.named_checkboxes || (f.rows.boxes != Boxes::ById && f.rows.boxes != Boxes::Nameless);
    const std::string script =
        "<script>"
        // Kept at load, before any script of a visitor's can patch it.
        "var savedSubmit=HTMLFormElement.prototype.submit, savedFetch=window.fetch;"
        "var lateRow=" + js_string(late_row) + ", everyId=" + js_string(every_id) + ";"
        "function asJson(f){ var o={}; new FormData(f).forEach(function(v,k){ if(k in o){ o[k]=[].concat(o[k], v); } else o[k]=v; });"
        " o.ids = o.ids ? String(o.ids).split(',').map(Number) : []; return o; }"
        "function selectAll(){ if(lateRow){ document.getElementById('rows').insertAdjacentHTML('beforeend', lateRow); lateRow='';"
        " fetch('/late-shown', {method: 'POST'}); }"
        " document.querySelectorAll('input.row').forEach(function(c){c.checked=true;}); }"
        "function checkedIds(){ return Array.from(document.querySelectorAll('input.row:checked')).map(function(c){"
        " return c.closest('tr').dataset.auctionId || c.value; }).join(','); }"
        // Named boxes go into the form as they are, as a form framework posts them.
        "function fill(form, ids){ var f=document.getElementById(form);"
        " if(" + std::string(boxes_as_they_are ? "true" : "false") + "){"
        "  f.querySelectorAll('input.carried').forEach(function(e){e.remove();});"
        "  document.querySelectorAll('input.row:checked').forEach(function(c){ var h=document.createElement('input');"
        "   h.type='hidden'; h.className='carried'; h.name=c.name; h.value=c.value; f.appendChild(h); });"
        " } else document.getElementById(ids).value=checkedIds(); }" +
        lose_ticks + keepalive + side_scripts +
        "function toggleSizes(){ var s=document.getElementById('sizes'); s.style.display = s.style.display==='none' ? 'inline' : 'none'; }"
        "function openMulti(){ document.getElementById('multi').style.display='block'; }" +
        submit_js + delete_js + "</script>";

    // Decoys outside the contract's paths: a tool that looks for the count or
    // the size switch by their look instead of their place finds these first.
    const std::string decoys = "<div class=\"notice\"><span>全0件</span> <a href=\"/closed?per=50\">表示件数</a></div>";
    const std::string body = decoys +
        "<div id=\"main\"><div><div><div>"
        "<div><h1>終了（未落札）オークション</h1></div>"
        "<div><div>一覧</div><div><div><div>"
        "<a href=\"/closed\">並び替え</a> <a href=\"javascript:void(0)\" onclick=\"toggleSizes()\">表示件数</a> "
        "<span id=\"sizes\" style=\"display:none\">" +
        sizes +
        "</span></div></div></div></div>" + count_block +
        "<div>" + table + bulk_buttons +
        "<form id=\"deleteForm\" method=\"post\" action=\"/delete\"><input type=\"hidden\" name=\"ids\" id=\"deleteIds\"></form>"
        "<div id=\"multi\" style=\"display:none\"><form id=\"multiForm\" method=\"post\" action=\"/relist\">"
        "<input type=\"hidden\" name=\"ids\" id=\"relistIds\">"
        "終了日 <select name=\"closing_date\">" +
        dates +
        "</select> 終了時間 <select name=\"closing_time\"><option>20時から21時</option><option>21時から22時半</option>"
        "<option>21時から22時</option><option selected>22時から23時</option></select>"
         " 開始価格 <input name=\"start_price\" value=\"1000\"> 即決価格 <input name=\"bid_or_buy_price\" value=\"5000\"> "
        "<label><input type=\"checkbox\" name=\"notify\" value=\"mail\" checked> 完了をメールで知らせる</label> " +
        submit_button +
        "</form></div></div>"
        "</div></div></div></div>" +
        script + late_script;
    return page("終了（未落札）オークション", body, true);
}

void Site::State::routes() {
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
    server.Get("/closed", [this](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex);
        ++held;
        released.wait_for(lock, std::chrono::minutes(1), [this] { return !hold; });
        --held;
        const std::string id = logged_in(req, res);
        if (id.empty()) return;
        int per = req.has_param("per") ? std::atoi(req.get_param_value("per").c_str()) : 50;
        if (per != 50 && per != 100 && per != 300) per = 50;
        Account& account = accounts[id];
        ++account.loads;
        if (account.faults.page.error) {
            res.status = 500;
            res.set_content(page("エラー", "<h1>エラーが発生しました</h1><p>しばらくしてからお試しください。</p>", true),
                            "text/html; charset=utf-8");
            return;
        }
        std::string html = account.faults.page.maintenance ? maintenance_page() : list_page(account, per);
        if (account.faults.answer.alert && req.has_param("done"))
            html += "<script>alert('処理が完了しました。');</script>";
        res.set_content(html, "text/html; charset=utf-8");
    });
    server.Post("/late-shown", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        const std::string id = logged_in(req, res);
        if (id.empty()) return;
        accounts[id].late_shown = true;
        res.status = 204;
    });
    server.Post("/keepalive", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        if (logged_in(req, res).empty()) return;
        ++keepalives;
        res.set_content("{\"ok\":true}", "application/json");
    });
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
        if (account.unsent_clicks++ == 0) {
            const auto ending = static_cast<size_t>(account.faults.relist.items_ending_on_unsent);
            auto ended = make_items(std::vector<ItemKind>(ending));
            account.items.insert(account.items.end(), ended.begin(), ended.end());
        }
        res.status = 204;
    });
    const auto on_relist = [this](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex);
        ++held_posts;
        released.wait_for(lock, std::chrono::minutes(1), [this] { return !hold_posts || hold_deletes_only; });
        --held_posts;
        const std::string id = logged_in(req, res);
        if (id.empty()) return;
        auto& account = accounts[id];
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
        account.last_named = std::set<int>(ids.begin(), ids.end());
        for (int item_id : ids) {
            tried.insert(item_id);
            const int at_most = account.faults.auctions.relist_takes_at_most;
            if (at_most >= 0 && r.relisted >= at_most) continue;
            auto it = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.id == item_id; });
            if (it == items.end()) continue;
            const bool accepted = it->kind == ItemKind::Normal || (it->kind == ItemKind::NoBuyItNow && !with_price);
            if (accepted) {
                items.erase(it);
                ++r.relisted;
                r.relisted_ids.push_back(item_id);
            }
        }
        if (account.faults.auctions.relist_grows_list) {
            auto more = make_items(std::vector<ItemKind>(static_cast<size_t>(r.relisted + 1), ItemKind::Normal));
            items.insert(items.end(), more.begin(), more.end());
        }
        if (account.faults.auctions.as_many_end_on_first_relist && r.relisted > 0 && !account.ended_on_relist) {
            account.ended_on_relist = true;
            auto ended = make_items(std::vector<ItemKind>(static_cast<size_t>(r.relisted), ItemKind::Unrelistable));
            items.insert(items.end(), ended.begin(), ended.end());
        }
        relists.push_back(r);
        ++account.relists;
        if (hold_list_after && static_cast<int>(relists.size()) == hold_list_after) hold = true;
        if (account.relists == account.faults.answer.logout_after_relists)
            std::erase_if(sessions, [&](const auto& session) { return session.second == id; });
        answer(account, res, "relist");
    };
    server.Post("/relist", on_relist);
    server.Get("/relist", on_relist);
    const auto on_delete = [this](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex);
        ++held_posts;
        released.wait_for(lock, std::chrono::minutes(1), [this] { return !hold_posts; });
        --held_posts;
        const std::string id = logged_in(req, res);
        if (id.empty()) return;
        Delete d;
        d.account = id;
        auto& account = accounts[id];
        const Fields fields = fields_of(req);
        auto ids = posted_ids(fields, account.served);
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
        if (!account.faults.deleting.noop) {
            for (int item_id : ids) {
                auto it = std::find_if(account.items.begin(), account.items.end(),
                                       [&](const Item& i) { return i.id == item_id; });
                if (it != account.items.end()) {
                    account.items.erase(it);
                    ++d.deleted;
                    d.deleted_ids.push_back(item_id);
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

Site::Site() : Site(0) {}

std::string title_of(int id) {
    static const char* const names[] = {"ヴィンテージ腕時計 自動巻き", "手編みニット帽 グレー", "陶器のマグカップ2個セット",
                                        "本革長財布 ブラウン", "懐中時計 真鍮"};
    return names[static_cast<unsigned>(id) % 5] + std::string(" 第") + std::to_string(id) + "号";
}

bool listening_on(const std::string& host, int port) {
    httplib::Client c(host, port);
    c.set_connection_timeout(2, 0);
    c.set_read_timeout(2, 0);
    const auto answer = c.Get("/");
    return answer || answer.error() != httplib::Error::Connection;
}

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
        state_->port = state_->server.bind_to_any_port(host.c_str());
    } else {
        if (!state_->server.bind_to_port(host.c_str(), port))
            throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
        state_->port = port;
    }
    if (state_->port <= 0) throw std::runtime_error("cannot listen on " + host);
    state_->thread = std::thread([s = state_] { s->server.listen_after_bind(); });
    // A stop that comes before the server listens is lost, and the server
    // then listens for ever: a site made and dropped at once (a skipped
    // test) would hang its test's end.
    for (int i = 0; i < 500 && !state_->server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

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
    std::lock_guard lock(state_->mutex);
    Account account;
    account.password = password;
    account.items = state_->make_items(kinds);
    account.faults = faults;
    state_->accounts[id] = std::move(account);
}

void Site::set_items(const std::string& id, std::vector<ItemKind> kinds) {
    std::lock_guard lock(state_->mutex);
    state_->accounts.at(id).items = state_->make_items(kinds);
}

void Site::set_faults(const std::string& id, Faults faults) {
    std::lock_guard lock(state_->mutex);
    state_->accounts.at(id).faults = faults;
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
    std::lock_guard lock(state_->mutex);
    return state_->pages;
}

int Site::unsent_relist_clicks() const {
    std::lock_guard lock(state_->mutex);
    int n = 0;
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
    for (const auto& l : logins()) n += l.account == id && l.success;
    return n;
}

int Site::untried_deletes() const {
    int n = 0;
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

std::vector<ItemKind> items(int n, ItemKind kind) { return std::vector<ItemKind>(static_cast<size_t>(n), kind); }

std::vector<ItemKind> operator+(std::vector<ItemKind> a, const std::vector<ItemKind>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace fake
