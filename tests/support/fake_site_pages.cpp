// The pages the stand-in site serves: the list of ended auctions in each
// of its shapes, with the scripts of its bulk buttons, and the pages that
// answer a bulk post.
#include "fake_site_state.h"
#include "site_scripts.h"

namespace fake {

// Works one byte at a time, so an ampersand it has just written is not escaped again, and the
// bytes of multi-byte UTF-8 characters match no case and pass through unchanged. Both quote marks
// are covered because the login page puts the result inside an attribute value as well as in text.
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

// The title and body go in as they are, so text taken from a request has to pass through escape
// first, as the login step does with the id. logged_in decides only whether the navigation header
// appears; no session is checked here.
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

// Returns a complete JavaScript literal with its quotes, so callers must not add their own. The
// less-than sign becomes \x3c because the HTML parser ends a script at a closing script tag even
// inside a string; a row's "</td>" is written as "\x3c/td>" and reads the same once the script
// runs.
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

// A comma goes before a digit when the number of digits left, that one included, is a multiple of
// three. For 1500 that is true at i = 1, where 4 - 1 = 3, giving "1,500"; the i > 0 test keeps 300
// from becoming ",300".
std::string thousands(size_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// A relist answered by its form again: a confirmation step, or a
// validation error answered 200.
std::string Site::State::form_again_page() {
    // The form has no ids field, so a post of it names no rows: posted_ids returns an empty list
    // for it.
    return page("一括再出品",
                "<div id=\"main\"><h1>一括再出品</h1><p class=\"error\">終了日時を選択し直してください。</p>"
                "<form method=\"post\" action=\"/relist\">終了日 <select name=\"closing_date\"><option value=\"day1\">1日後</option>"
                "</select> 終了時間 <select name=\"closing_time\"><option>21時から22時</option></select>"
                " 開始価格 <input name=\"start_price\"> 即決価格 <input name=\"bid_or_buy_price\">"
                " <button type=\"submit\" class=\"btn btn-primary\">一括再出品する</button></form></div>",
                true);
}

std::string Site::State::maintenance_page() {
    // Has neither a table nor a count, and the /closed handler sends it without setting an error
    // status, so a client can tell it from the list only by its content.
    return page("メンテナンス中",
                "<div id=\"main\"><div><h1>ただいまメンテナンス中です</h1>"
                "<p>終了（未落札）オークションの一覧は、しばらくしてからご利用ください。</p></div></div>",
                true);
}

std::string Site::State::answer_page(const std::string& what) {
    // Only the exact word "relist" gives the relist heading; any other word gives the one for a
    // deletion.
    return page("完了", "<div id=\"main\"><h1>" + std::string(what == "relist" ? "再出品を受け付けました" : "削除しました") +
                            "</h1><p><a href=\"/closed\">終了（未落札）オークション</a>へ戻る</p></div>",
                true);
}

namespace {

// 「１，５００」 for 1500.
std::string full_width(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        // The full-width digits are the UTF-8 bytes EF BC 90 to EF BC 99, so only the last byte
        // varies: '5' gives 0x90 + 5 = 0x95. The full-width comma shares the first two bytes.
        if (c >= '0' && c <= '9') out += "\xEF\xBC" + std::string(1, static_cast<char>(0x90 + (c - '0')));
        else if (c == ',') out += "\xEF\xBC\x8C";
        else out += c;
    }
    return out;
}

// items is the whole number listed, shown the rows on this page, and load the account's running
// count of list requests. With 1500 items and 50 shown, the Range shape reads "1～50件を表示（全 1,500
// 件）". Only the total gets thousands commas; shown is at most 300 as /closed calls it.
std::string count_text(const Faults& f, size_t items, size_t shown, int load) {
    const std::string total = thousands(items);
    switch (f.count.shape) {
    case CountShape::Total: return "全" + total + "件";
    case CountShape::Range: return "1～" + std::to_string(shown) + "件を表示（全 " + total + " 件）";
    case CountShape::Stamped: return "22:01現在 全" + total + "件";
    case CountShape::FullWidth: return "全" + full_width(total) + "件";
    case CountShape::NoDigits: return "終了した出品物の一覧";
    // The load number is used as seconds, so load 75 is stamped 22:01:15 and the next 22:01:16.
    // The text therefore changes between loads even when the total does not, and digits that are
    // not the count stand in front of it.
    case CountShape::Clock: {
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "22:%02d:%02d", (load / 60) % 60, load % 60);
        return std::string(stamp) + "現在 全" + total + "件";
    }
    case CountShape::TotalThenRange: return total + "件中 1～" + std::to_string(shown) + "件を表示";
    // The same moving stamp as in Clock, but behind the total, so here the first number in the
    // text is the count.
    case CountShape::StampAfter: {
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "22:%02d:%02d", (load / 60) % 60, load % 60);
        return total + "件 (" + stamp + "更新)";
    }
    // One more dot is added per load, so the text moves while never holding a digit.
    case CountShape::NoDigitsMoving: {
        std::string marks;
        for (int i = 0; i < load; ++i) marks += "・";
        return "終了した出品物の一覧" + marks;
    }
    }
    // Every case above returns, so this is reached only by a shape value that has no case.
    return total;
}

// The name list_page.js knows a bulk button's shape by.
const char* after_confirm_name(AfterConfirm what) {
    // list_page puts the result between single quotes without escaping it, so a new name must hold
    // neither quotes nor backslashes. It must also match the script's spelling exactly, as nothing
    // here checks the two against each other.
    switch (what) {
    case AfterConfirm::Post: return "Post";
    case AfterConfirm::FetchReload: return "FetchReload";
    case AfterConfirm::Reload: return "Reload";
    case AfterConfirm::Redraw: return "Redraw";
    case AfterConfirm::FetchJson: return "FetchJson";
    case AfterConfirm::SavedFetchJson: return "SavedFetchJson";
    case AfterConfirm::RequestBlob: return "RequestBlob";
    case AfterConfirm::BuiltForm: return "BuiltForm";
    case AfterConfirm::AwaitThenPost: return "AwaitThenPost";
    case AfterConfirm::CheckOnly: return "CheckOnly";
    case AfterConfirm::SelectAllFlag: return "SelectAllFlag";
    case AfterConfirm::SelectAllByFetch: return "SelectAllByFetch";
    case AfterConfirm::EveryIdOfAccount: return "EveryIdOfAccount";
    case AfterConfirm::NavigateAll: return "NavigateAll";
    case AfterConfirm::SavedSubmitAll: return "SavedSubmitAll";
    case AfterConfirm::GetForm: return "GetForm";
    case AfterConfirm::IframeFormAll: return "IframeFormAll";
    case AfterConfirm::WorkerFetchAll: return "WorkerFetchAll";
    case AfterConfirm::BeaconAllOnLeave: return "BeaconAllOnLeave";
    case AfterConfirm::KeyAfterClick: return "KeyAfterClick";
    case AfterConfirm::NavigateWithForm: return "NavigateWithForm";
    case AfterConfirm::PopupAll: return "PopupAll";
    case AfterConfirm::ShownIds: return "ShownIds";
    }
    return "";
}

}  // namespace

// This does more than build HTML: it can add an auction to the account and it rewrites a.served,
// which later bulk posts are resolved against. The /closed handler calls it with the mutex held
// and after raising a.loads, which the moving count texts and the 300 choice depend on.
std::string Site::State::list_page(Account& a, int per) {
    const auto& f = a.faults;
    // The auction that ends between the page and the header click: the
    // site has it, the page learns of it only at the click.
    std::string late_row;
    // Happens once per account, and not before a relist has been counted: the nonzero late_item
    // then blocks a second round. The auction is in a.items from here on, although the page still
    // leaves it out.
    if (f.auctions.ends_at_header_click && a.relists > 0 && !a.late_item) {
        auto ended = make_items({ItemKind::Unrelistable});
        a.items.push_back(ended.front());
        a.late_item = ended.front().id;
    }
    // Stays 1 until the page posts to /late-shown; after that the auction is listed and counted
    // like the others.
    const size_t late = a.late_item && !a.late_shown ? 1 : 0;
    std::string sizes = "<a href=\"/closed?per=50\">50件</a> <a href=\"/closed?per=100\">100件</a>";
    // no_300_on_load takes the choice away on the single load with that number, while
    // no_300_choice takes it away on all of them.
    if (!f.page.no_300_choice && f.page.no_300_on_load != a.loads) sizes += " <a href=\"/closed?per=300\">300件</a>";

    const size_t listed = a.items.size() - late;
    // The late auction is left out of both figures. With 121 auctions of which one is late, and
    // per = 50, listed is 120 and shown is 50.
    const size_t shown = std::min(listed, static_cast<size_t>(per));
    std::string count_block;
    const std::string count = count_text(f, listed, shown, a.loads);
    if (a.items.empty() && f.page.empty == EmptyList::ZeroCount) count_block = "<div><span>全0件</span></div>";
    else if (a.items.empty()) count_block = "<div><p>終了（未落札）の品はありません</p></div>";
    else if (f.count.empty) count_block = "<div><span></span></div>";
    else if (f.count.moved) count_block = "<div><div><span>" + count + "</span></div></div>";
    else count_block = "<div><span>" + count + "</span></div>";
    // What the page's script draws once the page has loaded, this long after
    // it: the count alone, or the rows and the count.
    std::string drawn_late = "null";
    // The comparison limits the delay to a count standing in its usual place. A moved count, an
    // empty span or the empty-list paragraph differs from that text and stays in the page at once.
    // The rows are given as null because they are already in the HTML.
    if (f.count.delay_ms > 0 && count_block == "<div><span>" + count + "</span></div>") {
        drawn_late = "{rows: null, count: " + js_string(count_block) + ", ms: " + std::to_string(f.count.delay_ms) + "}";
        count_block = "<div id=\"count\"></div>";
    }

    // place counts from zero over the whole page, across both tables when they are split, and must
    // be the index the row has in a.served.
    const auto row_of = [&](const Item& item, size_t place) {
        const auto id = std::to_string(item.id);
        char control[8];
        // Control numbers start at 02, so place 0 becomes "02" and place 10 becomes "12";
        // posted_ids takes the 2 off again. The two have to change together.
        std::snprintf(control, sizeof control, "%02zu", place + 2);
        const auto& names = f.rows;
        // named_checkboxes is tested first and overrides boxes. A position-named box has no value
        // attribute, so a browser posts it as "on", which is what posted_ids expects. The last
        // form has a value but no name, and a browser leaves nameless boxes out of a form post.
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
        // The detail link's query holds "50%OFF", where the percent sign is not followed by two
        // hex digits, and a fragment comes after it. Code that reads the id from such a link has
        // to cope with both.
        case RowShape::TitleLinkByQuery:
            return tr + cells + "<td><a href=\"/item?aID=" + id + "&amp;from=list\">" + title +
                   "</a> <a href=\"/item?aID=" + id + "&amp;q=50%OFF#detail\">詳細</a></td><td>No." + id + "</td><td>￥800</td></tr>";
        // The id is in none of the visible text here; it can be had only from the checkbox or the
        // row's attributes, if those carry it.
        case RowShape::TitleOnly:
            return tr + cells + "<td>" + title + "</td><td>1,200円</td></tr>";
        case RowShape::IdThenTitle:
            // Leaves the switch for the shared return below, which also catches a shape value
            // without a case.
            break;
        }
        return tr + cells + "<td>" + id + "</td><td>" + title + "</td></tr>";
    };
    std::string rows, more_rows;
    std::vector<Item> visible;
    for (const auto& item : a.items)
        if (!late || item.id != a.late_item) visible.push_back(item);
    // Replaced on each list page, so a box named by its place means the row at that place on the
    // page served last, even if auctions have since left the list.
    a.served.clear();
    // With split tables the first takes the larger half: of 5 rows, places 0 to 2 go to rows and 3
    // and 4 to more_rows. Each id is stored in the same step as its row, which keeps place and id
    // together.
    for (size_t i = 0; i < shown; ++i) {
        (f.page.split_tables && i >= (shown + 1) / 2 ? more_rows : rows) += row_of(visible[i], i);
        a.served.push_back(visible[i].id);
    }
    // The row is built as if it followed the last one shown, but it goes to the script as lateRow
    // and not into the table.
    if (late)
        for (const auto& item : a.items)
            if (item.id == a.late_item) late_row = row_of(item, shown);
    if (a.items.empty() && f.page.empty == EmptyList::NoticeRow)
        rows = "<tr><td colspan=\"3\">該当する出品物はありません</td></tr>";
    // Replaces whatever the count delay put in drawn_late, since one object now brings both rows
    // and count. Only the first table waits: more_rows stays in the HTML.
    if (f.page.delay_ms > 0) {
        drawn_late = "{rows: " + js_string(rows) + ", count: " + js_string(count_block) + ", ms: " +
               std::to_string(f.page.delay_ms) + "}";
        rows.clear();
        count_block = "<div id=\"count\"></div>";
    }
    const std::string select_all = f.page.header_checkbox ? "<input type=\"checkbox\" title=\"すべて選択\"> 選択" : "選択";
    const std::string header = f.page.no_header ? "<th>選択</th>"
                                                : "<th class=\"aid header\" onclick=\"selectAll()\">" + select_all + "</th>";
    const bool table_gone = a.items.empty() && f.page.empty == EmptyList::TableGone;
    const std::string head_row = "<tr>" + header + "<th>ID</th><th>商品名</th></tr>";
    std::string table;
    // The order settles what happens when several settings are on: a missing table comes first,
    // then the fixed header, then the grid. In the grid form the rows built above are not part of
    // the table's HTML; the grid's data comes from grid_rows.
    if (table_gone) table.clear();
    else if (f.page.fixed_header)
        // The header stays in view while the rows scroll below it: a table
        // of its own, without a thead.
        table = "<div class=\"list\"><div class=\"list-head\"><table>" + head_row +
                "</table></div><div class=\"list-body\" style=\"max-height:400px;overflow:auto\"><table><tbody id=\"rows\">" +
                rows + "</tbody></table></div></div>";
    else if (f.page.grid)
        // The grid draws itself into this once its library has loaded.
        table = "<div id=\"grid\" style=\"height:480px;width:860px\"></div>";
    else table = "<table><thead>" + head_row + "</thead><tbody id=\"rows\">" + rows + "</tbody></table>";
    if (f.page.split_tables && !table_gone)
        table += "<h3>締切日: 明日</h3><table><tbody id=\"more-rows\">" + more_rows + "</tbody></table>";
    const std::string bulk_buttons =
        table_gone ? std::string()
                   : "<button type=\"button\" class=\"openMultiExhibit btn btn-default\" onclick=\"openMulti()\">一括再出品</button> "
                     "<button type=\"button\" class=\"deleteButton btn btn-danger\" onclick=\"doDelete()\">削除</button>";
    // Both buttons have the same text and call doRelist. They differ in class, so a search for
    // btn-primary does not find the outline one.
    const std::string submit_button =
        f.relist.no_submit_button
            ? "<button type=\"button\" class=\"btn btn-primary-outline\" onclick=\"doRelist()\">一括再出品する</button>"
            : "<button type=\"button\" class=\"btn btn-primary\" onclick=\"doRelist()\">一括再出品する</button>";

    // Day 3 is preselected, so a form left untouched posts "day3".
    std::string dates;
    for (int d = 1; d <= 7; ++d)
        dates += "<option value=\"day" + std::to_string(d) + "\"" + (d == 3 ? " selected" : "") + ">" +
                 std::to_string(d) + "日後</option>";

    // A negative breaks_after means never, 0 means from the start, and 2 means once two relists
    // have been counted.
    const bool relist_broken = f.relist.breaks_after >= 0 && a.relists >= f.relist.breaks_after;
    // The first setting that holds wins, so no_dialog hides a broken relist, and a broken one
    // hides the two alerts.
    const char* relist_kind = f.relist.no_dialog             ? "none"
                              : relist_broken                 ? "broken"
                              : f.relist.precheck_then_alert ? "precheck"
                              : f.relist.validation_alert    ? "validation"
                                                             : "confirm";
    // The takes-all question counts a.items, not the rows shown, so it includes auctions beyond
    // this page and one still held back as late.
    const std::string delete_question =
        f.deleting.takes_all ? "全" + thousands(a.items.size()) + "件の商品を削除しますか？" : "選択した商品を削除しますか？";
    // The grid's rows as its data: the id and the title of each.
    std::string grid_rows = "null";
    if (f.page.grid) {
        grid_rows = "[";
        for (size_t i = 0; i < shown; ++i)
            grid_rows += std::string(i ? "," : "") + "{id: " + std::to_string(visible[i].id) +
                         ", title: " + js_string(title_of(visible[i].id)) + "}";
        grid_rows += "]";
    }
    // Joins the ids of all the account's auctions, shown or not, with commas, the form posted_ids
    // splits an "ids" field by.
    std::string every_id;
    for (const auto& item : a.items) every_id += (every_id.empty() ? "" : ",") + std::to_string(item.id);
    // Boxes that carry nothing are never posted: the page sends the ids it keeps.
    const bool boxes_as_they_are =
        f.rows.named_checkboxes || (f.rows.boxes != Boxes::ById && f.rows.boxes != Boxes::Nameless);
    const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    // The site object has to come before the page's script, which follows it in the same element,
    // and the grid library gets an earlier element so that it has run by then. loseTicks falls to
    // 0 once a relist has been counted.
    const std::string script =
        std::string(f.page.grid ? "<script src=\"/assets/grid.js\"></script>" : "") + "<script>var site={lateRow: " + js_string(late_row) + ", everyId: " + js_string(every_id) +
        ", boxesAsTheyAre: " + flag(boxes_as_they_are) +
        ", loseTicks: " + std::to_string(f.relist.first_loses_ticks > 0 && a.relists == 0 ? f.relist.first_loses_ticks : 0) +
        ", relist: {kind: '" + relist_kind + "', after: '" + after_confirm_name(f.relist.after_confirm) + "'}" +
        ", deleting: {kind: '" + std::string(f.deleting.validation_alert ? "validation" : "confirm") +
        "', question: " + js_string(delete_question) + ", after: '" + after_confirm_name(f.deleting.after_confirm) + "'}" +
        ", keepaliveMs: " + std::to_string(f.background.keepalive_ms) +
        ", analyticsMs: " + std::to_string(f.background.analytics_ms) + ", autosave: " + flag(f.relist.autosave_on_blur) +
        ", late: " + drawn_late + ", grid: " + grid_rows + ", gridUnnumbered: " + flag(f.page.grid_unnumbered) +
        "};\n" + site_js::list_page + (f.page.grid ? site_js::grid_list : "") + "</script>";

    // Decoys outside the contract's paths: a tool that looks for the count or
    // the size switch by their look instead of their place finds these first.
    const std::string decoys = "<div class=\"notice\"><span>全0件</span> <a href=\"/closed?per=50\">表示件数</a></div>";
    // Puts the password in the page twice, as an input's value and as an attribute, so a saved
    // copy of the HTML would hold both.
    const std::string kept_password =
        f.page.keeps_password ? "<form class=\"again\">確認のためパスワード <input type=\"password\" name=\"again\" value=\"" +
                                    a.password + "\"></form><div data-session=\"" + a.password + "\"></div>"
                              : std::string();
    // The nesting of the divs fixes where the count and table stand, so one more wrapper moves
    // them for a client that goes by place. In the time choices "21時から22時半" comes before
    // "21時から22時" and begins with its text, so a match on the beginning picks the wrong one. The
    // preselected time and the prices 1000 and 5000 are what an untouched form posts.
    const std::string body = decoys + kept_password +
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
        script;
    return page("終了（未落札）オークション", body, true);
}

}  // namespace fake
