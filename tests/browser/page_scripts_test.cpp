// The scripts the tool runs in the site's pages, each on a small page of
// its own in the real Chromium: what the list's rows read as, and the
// note of the tool's click as the page's watch keeps it and the tool
// reads it back.
#include "test_env.h"

#include "account_browser.h"
#include "gate/page_note.h"
#include "list_page.h"
#include "page_scripts.h"
#include "site.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A server of fixed pages, one a path, and a recorder of what was posted.
class PageScripts : public testenv::ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        server.Get(R"(/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            const auto it = pages.find(req.matches[1]);
            if (it == pages.end()) res.status = 404;
            else res.set_content(it->second, "text/html; charset=utf-8");
        });
        server.Post(R"(/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            posted.push_back(req.path + " " + req.body);
            res.set_content("<!DOCTYPE html><title>done</title><p>done</p>", "text/html; charset=utf-8");
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        testenv::wait_until([this] { return server.is_running(); }, 10s);
        set_driver(0);
    }
    void TearDown() override {
        quit_session(0);
        server.stop();
        if (thread.joinable()) thread.join();
        ToolTest::TearDown();
    }
    wd::Session& browser() { return session_of(0)->session(); }
    void open(const std::string& name, const std::string& body) {
        {
            std::lock_guard lock(mutex);
            pages[name] = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + name + "</title></head><body>" +
                          body + "</body></html>";
        }
        wd::navigate(browser(), "http://127.0.0.1:" + std::to_string(port) + "/" + name);
    }
    // Arms the watch on `css`, clicks it, and reads the note until `done`.
    // `before`, where given, holds before each read.
    PageNote click_and_read(const char* css, const std::function<bool(const PageNote&)>& done,
                            bool accept_dialog = false, const std::function<bool()>& before = {}) {
        auto& s = browser();
        const auto button = wd::find_element(s, wd::by_css(css));
        EXPECT_EQ(wd::execute_script(s, page::arm_watch, wd::json::array({wd::element_arg(button)})), true);
        wd::click(s, button);
        if (accept_dialog) {
            wd::wait_for_alert(s, 5s, 50ms, [](auto d) { std::this_thread::sleep_for(d); });
            wd::accept_alert(s);
        }
        PageNote note;
        testenv::wait_until(
            [&] {
                if (before && !before()) return false;
                try {
                    note = read_note(wd::execute_script(s, page::read_post, wd::json::array({nullptr})), nullptr);
                } catch (const wd::WebDriverError& e) {
                    if (e.code != wd::ErrorCode::UnexpectedAlertOpen) throw;
                    return false;
                }
                return done(note);
            },
            30s);
        return note;
    }
    std::vector<std::string> posts() {
        std::lock_guard lock(mutex);
        return posted;
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex mutex;
    std::map<std::string, std::string> pages;
    std::vector<std::string> posted;
};

// Rows by their parts: a named box, a nameless one whose row keeps its id
// in a data- attribute, a row without a box; a ticked box outside the
// rows is a stray; a header control outside any table gives no rows.
TEST_F(PageScripts, TheListsRowsAsTheirPartsTellThem) {
    open("list",
         "<div id=\"main\"><table><tr><th class=\"aid header\">選択</th><th>ID</th></tr>"
         "<tr><td><input type=\"checkbox\" name=\"aid[1001]\" value=\"1\" checked></td><td>1001 時計</td></tr>"
         "<tr data-auction-id=\"1002\"><td><input type=\"checkbox\"></td><td>帽子</td></tr>"
         "<tr><td>お知らせ</td><td>在庫なし</td></tr></table>"
         "<input type=\"checkbox\" name=\"all\" checked></div>");
    const auto rows = read_rows(browser());
    ASSERT_TRUE(rows);
    const std::string named = row_key({"1001 時計", true, "aid[1001]", "1"});
    const std::string nameless = row_key({"帽子", true, "", "on"});
    EXPECT_EQ(rows->listed, (std::set<std::string>{named, nameless, row_key({"お知らせ在庫なし", false, "", ""})}));
    EXPECT_EQ(rows->ticked, std::set<std::string>{named});
    EXPECT_EQ(rows->stray_ticks, std::set<std::string>{"all=on"});
    ASSERT_EQ(rows->boxes.size(), 2u);
    EXPECT_EQ(rows->boxes[1].tagged, std::vector<std::string>{"1002"}) << "the id the row keeps";
    EXPECT_FALSE(rows->ambiguous);

    open("outside", "<div id=\"main\"><span class=\"aid header\">選択</span><table><tr><td>1</td><td>2</td></tr></table></div>");
    EXPECT_FALSE(read_rows(browser())) << "a header control outside any table";
}

// A list drawn as an ARIA grid: rows split into parts (a pinned column of
// boxes, the rest) are one row each by their aria-rowindex, header rows
// aside; a row is ticked by its box or, boxless, by aria-selected; its
// row-id tells it; the grid says how many rows it has.
TEST_F(PageScripts, AGridsRowsAreReadAsOneRowEach) {
    const std::string header_row = "<div role=\"row\" aria-rowindex=\"1\"><div role=\"columnheader\" class=\"aid header\">選択</div>"
                                   "<div role=\"columnheader\">ID</div></div>";
    const auto part = [](int index, const std::string& attributes, const std::string& cells) {
        return "<div role=\"row\" aria-rowindex=\"" + std::to_string(index) + "\" " + attributes + ">" + cells + "</div>";
    };
    open("grid",
         "<div id=\"main\"><div role=\"grid\" aria-rowcount=\"4\">" + header_row +
             "<div class=\"pinned\">" +
             part(2, "row-id=\"a7001\"", "<div role=\"gridcell\"><input type=\"checkbox\" checked></div>") +
             part(3, "row-id=\"a7002\"", "<div role=\"gridcell\"><input type=\"checkbox\"></div>") +
             "</div><div class=\"center\">" +
             part(2, "row-id=\"a7001\"", "<div role=\"gridcell\">7001</div><div role=\"gridcell\">腕時計</div>") +
             part(3, "row-id=\"a7002\"", "<div role=\"gridcell\">7002</div><div role=\"gridcell\">帽子</div>") +
             part(4, "row-id=\"a7003\" aria-selected=\"true\"",
                  "<div role=\"gridcell\">7003</div><div role=\"gridcell\">手袋</div>") +
             "</div></div></div>");
    const auto rows = read_rows(browser());
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->listed.size(), 3u) << "a row in two parts is one row";
    ASSERT_TRUE(rows->grid);
    EXPECT_EQ(rows->grid->said, 3) << "aria-rowcount, less the header row";
    EXPECT_EQ(rows->grid->read, 3);
    EXPECT_FALSE(rows->rows_missing());
    EXPECT_EQ(rows->ticked.size(), 2u) << "by its box, and by aria-selected";
    ASSERT_EQ(rows->boxes.size(), 3u);
    std::set<std::string> ids, tags;
    for (const auto& box : rows->boxes) {
        ids.insert(rows->auctions.at(box.id).id);
        for (const auto& tag : box.tagged) tags.insert(tag);
    }
    EXPECT_EQ(ids, (std::set<std::string>{"7001", "7002", "7003"}));
    EXPECT_EQ(tags, (std::set<std::string>{"a7001", "a7002", "a7003"})) << "the row-id each row keeps";
    EXPECT_EQ(rows->auctions.at(rows->boxes[0].id).title, "腕時計");

    // A grid that says it has more rows than it shows and cannot scroll.
    open("short", "<div id=\"main\"><div role=\"grid\" aria-rowcount=\"10\">" + header_row +
                      part(2, "row-id=\"a7001\"", "<div role=\"gridcell\"><input type=\"checkbox\"></div>"
                                                  "<div role=\"gridcell\">7001</div>") +
                      "</div></div>");
    const auto short_rows = read_rows(browser());
    ASSERT_TRUE(short_rows && short_rows->grid);
    EXPECT_TRUE(short_rows->rows_missing()) << "1 row read of the 9 it says";

    // A grid that scrolls but leaves its viewport unfilled past the wait
    // (two short rows in a tall viewport, the rest never drawn): the read
    // ends there, short, rather than waiting out every place down the list.
    open("unfilled",
         "<div id=\"main\"><div role=\"grid\" aria-rowcount=\"301\">" + header_row +
             "<div id=\"viewport\" style=\"height:300px;overflow-y:auto\"><div style=\"height:9000px\">" +
             part(2, "row-id=\"a7001\" style=\"height:20px\"",
                  "<div role=\"gridcell\"><input type=\"checkbox\"></div><div role=\"gridcell\">7001</div>") +
             part(3, "row-id=\"a7002\" style=\"height:20px\"",
                  "<div role=\"gridcell\"><input type=\"checkbox\"></div><div role=\"gridcell\">7002</div>") +
             "</div></div></div></div>"
             "<script>var furthest = 0; document.getElementById('viewport').addEventListener('scroll', function (e) {"
             " furthest = Math.max(furthest, e.target.scrollTop); });</script>");
    const auto unfilled = read_rows(browser());
    ASSERT_TRUE(unfilled && unfilled->grid);
    EXPECT_TRUE(unfilled->rows_missing());
    EXPECT_EQ(unfilled->grid->read, 2);
    EXPECT_EQ(wd::execute_script(browser(), "return furthest;"), 0) << "it scrolled on past a place it could not read";
}

// What the click caused is noted, and nothing a timer sends later; the
// tool reads the note back as the action's requests and their answers.
TEST_F(PageScripts, TheNoteHoldsWhatTheClickCausedAndNothingLater) {
    open("fetching",
         "<button id=\"go\" onclick=\"fetch('/relist', {method: 'POST', body: 'ids=1001'});"
         " setTimeout(function(){ fetch('/later', {method: 'POST', body: 'ids=1002'}); }, 50);\">再出品</button>");
    const PageNote note = click_and_read("#go", [](const PageNote& n) { return n.state == ClickState::Answered; });
    EXPECT_EQ(note.state, ClickState::Answered);
    EXPECT_EQ(note.pending, 0);
    EXPECT_TRUE(note.handled) << "the click's task is over";
    testenv::wait_until([&] { return posts().size() == 2; }, 10s);
    EXPECT_EQ(posts().size(), 2u) << "both reached the server";
    // Only the click's own request is in the note: the timer's is not.
    const auto answer = wd::execute_script(browser(), page::read_post, wd::json::array({nullptr}));
    ASSERT_TRUE(answer.is_object() && answer["note"].is_string()) << answer.dump();
    const auto events = wd::json::parse(answer["note"].get<std::string>())["events"];
    ASSERT_EQ(events.size(), 1u) << events.dump();
    EXPECT_EQ(events[0]["url"], "http://127.0.0.1:" + std::to_string(port) + "/relist");
    EXPECT_EQ(events[0]["body"], "ids=1001");
    EXPECT_EQ(events[0]["navigates"], false);
    EXPECT_EQ(events[0]["status"], 200);
}

TEST_F(PageScripts, ThePagesOwnDialogIsNotedAsItsRefusal) {
    open("refusing", "<button id=\"go\" onclick=\"alert('出品する商品を選択してください。');\">再出品</button>");
    const PageNote note =
        click_and_read("#go", [](const PageNote& n) { return n.state == ClickState::Alert; }, true);
    EXPECT_EQ(note.state, ClickState::Alert);
    EXPECT_TRUE(posts().empty());
}

// A form's submission is noted as a navigation, and the note outlives the
// page: the next page reads it.
TEST_F(PageScripts, ASubmissionIsNotedAsANavigationThatTheNextPageAnswers) {
    open("form",
         "<form id=\"f\" method=\"post\" action=\"/relist\"><input name=\"ids\" value=\"1001\"></form>"
         "<button id=\"go\" onclick=\"document.getElementById('f').submit();\">再出品</button>");
    // Read once the answer page shows: a note read on the form's page as it
    // goes is the form page's own.
    const PageNote note = click_and_read(
        "#go", [](const PageNote& n) { return n.state == ClickState::Navigates; }, false,
        [this] { return !posts().empty() && wd::execute_script(browser(), "return document.title;") == "done"; });
    EXPECT_EQ(note.state, ClickState::Navigates);
    EXPECT_EQ(note.page_status, 200) << "the answer page";
    EXPECT_FALSE(note.handled) << "a new page never saw the click";
    EXPECT_EQ(posts(), std::vector<std::string>{"/relist ids=1001"});
}

}  // namespace

namespace {

// The page as kept where a step went wrong: its address and its HTML,
// every password field of the copy emptied (typed in, or in the page's own
// markup, whatever the type's case), the page itself untouched.
TEST_F(PageScripts, ThePageAsKeptHoldsNoPasswordFieldsValue) {
    open("kept", "<form><input type=\"password\" name=\"a\" value=\"in-markup-51\">"
                 "<input type=\"PassWord\" name=\"b\" value=\"upper-88\"><input name=\"c\" value=\"plain-73\"></form>");
    wd::send_keys(browser(), wd::find_element(browser(), wd::by_name("b")), "typed-62");
    const auto page = wd::execute_script(browser(), page::page_as_seen);
    ASSERT_TRUE(page.is_object()) << page.dump();
    EXPECT_EQ(page.value("address", ""), "http://127.0.0.1:" + std::to_string(port) + "/kept");
    const std::string html = page.value("html", "");
    EXPECT_TRUE(html.starts_with("<!DOCTYPE html>\n<html>")) << html;
    EXPECT_NE(html.find("name=\"a\""), std::string::npos) << html;
    EXPECT_EQ(html.find("in-markup-51"), std::string::npos) << html;
    EXPECT_EQ(html.find("typed-62"), std::string::npos) << html;
    EXPECT_EQ(html.find("upper-88"), std::string::npos) << html;
    EXPECT_NE(html.find("plain-73"), std::string::npos) << "other fields are kept as they are";
    EXPECT_EQ(wd::execute_script(browser(), "return document.querySelector('[name=a]').value").get<std::string>(),
              "in-markup-51")
        << "the page itself is left as it was";
}

}  // namespace
