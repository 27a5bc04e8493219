/*
 * Checks how the requests that leave a page are read and judged around two clicks, a delete and a
 * relist. A delete request is set against the rows the page shows, the rows named for deletion and
 * the fields the form held, and may go, is set aside as unrelated, or is stopped with a reason. A
 * relist is recognised by its ticked rows together with the form values as set, and a list of page
 * events is then read as one outcome of the click. The inputs are plain values built by small
 * helpers, so no browser or server runs. The tables share those facts, and changing a row there
 * changes what many cases mean.
 */
#include "gate/page_note.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using Kind = Judgement::Kind;
using Rows = std::set<std::string>;

// Rows 1001 and 1002 named by the relist before, 1003 listed and not
// named; rows known by their box's value, two boxes known by name whose
// rows show the auction ids x7007 and x7008, and two rows whose boxes
// carry nothing, known by the ids 55009 and 55010 of their data- attributes.
DeleteFacts facts(std::set<Pair> held = {{"ids", ""}, {"_token", "abc"}}) {
    DeleteFacts f;
    // By position: the row, its box's name, the box's value, whether that value alone tells the
    // row, the id the row shows, and the ids in its data- attributes. The flag is false for r7 and
    // r8, whose value is the same "1", and for r9 and r10, which have none.
    f.known = {{"r1001", "", "1001", true, "", {}},
               {"r1002", "", "1002", true, "", {}},
               {"r1003", "", "1003", true, "", {}},
               {"r7", "aid[7]", "1", false, "x7007", {}},
               {"r8", "aid[8]", "1", false, "x7008", {}},
               {"r9", "", "", false, "", {"55009"}},
               {"r10", "", "", false, "", {"55010"}}};
    // Each way of knowing a row has one that is named and one that is not: r1001 and r1003, r7 and
    // r8, r9 and r10. A stop in the table thus comes from the naming, not from a row that could
    // not be recognised.
    f.named = {"r1001", "r1002", "r7", "r9"};
    // Fields the form holds anyway. A request may carry them unchanged: _token=abc goes along with
    // the rows, while _token=xyz stops it.
    f.held = std::move(held);
    return f;
}

OutgoingRequest post(std::string body, std::string type = "application/x-www-form-urlencoded",
                     std::string url = "http://site/delete") {
    // The last value says that the body could be read. The cases with a body the browser keeps
    // write the request out by hand with false there.
    return {"POST", std::move(url), "Document", std::move(type), std::move(body), true};
}

OutgoingRequest get(std::string url, std::string resource = "Document") {
    // The resource type matters as much as the address: with a query, an Image is set aside and a
    // Document is judged.
    return {"GET", std::move(url), std::move(resource), "", "", true};
}

struct JudgeCase {
    const char* name;
    OutgoingRequest request;
    Kind kind;
    // Filled only for Go. A stop reports no rows, even when some of those in the request were
    // named.
    Rows rows = {};
    StopReason why = StopReason::None;
    // The field that caused a stop for Extra; empty for the other outcomes.
    const char* key = "";
};

inline void PrintTo(const JudgeCase& c, std::ostream* os) { *os << c.name; }

class DeleteRequests : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(DeleteRequests, GoOnlyWithNamedRowsAndNothingElse) {
    const auto& c = GetParam();
    const Judgement j = judge_delete_request(c.request, facts());
    EXPECT_EQ(j.kind, c.kind) << static_cast<int>(j.why);
    EXPECT_EQ(j.rows, c.rows);
    EXPECT_EQ(j.why, c.why);
    EXPECT_EQ(j.key, c.key);
}

// Two parts, the box aid[7] with value 1 and the held _token. In the body each boundary has two
// dashes before it and the last one two more after it, while the case that uses this text gives
// the boundary in quotes in its content type.
const std::string multipart =
    "--XyZ\r\nContent-Disposition: form-data; name=\"aid[7]\"\r\n\r\n1\r\n"
    "--XyZ\r\nContent-Disposition: form-data; name=\"_token\"\r\n\r\nabc\r\n--XyZ--\r\n";

// One bad entry stops the whole request: ids=1001,1003 holds the named 1001 but also 1003, so
// nothing goes. ids=1001%2C1002 decodes to a list with a comma and counts as two rows. In
// closed#top?all=1 the question mark belongs to the fragment, so there is no query and the page is
// set aside. An empty content type does not hide JSON: the blob's text is still read as such.
INSTANTIATE_TEST_SUITE_P(
    Table, DeleteRequests,
    ::testing::Values(
        // What fetches nothing the delete is about.
        JudgeCase{"image_with_a_query", get("http://site/pixel.gif?all=1&ids=1003", "Image"), Kind::Aside},
        JudgeCase{"script", get("http://site/app.js?v=3", "Script"), Kind::Aside},
        JudgeCase{"page_without_a_query", get("http://site/closed"), Kind::Aside},
        JudgeCase{"page_with_an_empty_query", get("http://site/closed?"), Kind::Aside},
        JudgeCase{"page_with_only_a_fragment", get("http://site/closed#top?all=1"), Kind::Aside},
        // The delete, however it is written.
        JudgeCase{"form_post", post("ids=1001%2C1002&_token=abc"), Kind::Go, {"r1001", "r1002"}},
        JudgeCase{"get_form", get("http://site/delete?ids=1001,1002"), Kind::Go, {"r1001", "r1002"}},
        JudgeCase{"json_numbers", post(R"({"ids":[1001,1002]})", "application/json", "http://site/api"), Kind::Go,
                  {"r1001", "r1002"}},
        JudgeCase{"json_as_text_of_a_blob", post(R"( [{"id":"1001"}] )", ""), Kind::Go, {"r1001"}},
        JudgeCase{"boxes_by_name_multipart", post(multipart, "multipart/form-data; boundary=\"XyZ\""), Kind::Go, {"r7"}},
        JudgeCase{"beacon_text", post("ids=1002", "text/plain;charset=UTF-8"), Kind::Go, {"r1002"}},
        JudgeCase{"rows_in_brackets", post("ids%5B%5D=1001&ids%5B%5D=1002"), Kind::Go, {"r1001", "r1002"}},
        JudgeCase{"by_the_id_the_row_shows", post("ids=x7007,1001"), Kind::Go, {"r1001", "r7"}},
        JudgeCase{"json_ids_of_data_attributes", post(R"({"ids":[55009,1001]})", "application/json"), Kind::Go,
                  {"r1001", "r9"}},
        JudgeCase{"a_data_attribute_id_not_named", post(R"({"ids":[55009,55010]})", "application/json"), Kind::Stop, {},
                  StopReason::Unnamed},
        // Nothing but a flag: a select-all.
        JudgeCase{"select_all_flag", post("all=1"), Kind::Stop, {}, StopReason::NoRows},
        JudgeCase{"navigation_to_select_all", get("http://site/delete?all=1"), Kind::Stop, {}, StopReason::NoRows},
        JudgeCase{"head_with_a_query", {"HEAD", "http://site/delete?all=1", "Fetch", "", "", true}, Kind::Stop, {},
                  StopReason::NoRows},
        JudgeCase{"keep_alive", post("ping=1", "text/plain"), Kind::Stop, {}, StopReason::NoRows},
        JudgeCase{"empty_post", post(""), Kind::Stop, {}, StopReason::NoRows},
        // Rows it may not carry.
        JudgeCase{"a_listed_row_not_named", post("ids=1001,1003"), Kind::Stop, {}, StopReason::Unnamed},
        JudgeCase{"a_box_not_named", post("aid%5B8%5D=1&ids="), Kind::Stop, {}, StopReason::Unnamed},
        JudgeCase{"a_shown_id_not_named", post("ids=x7007,x7008"), Kind::Stop, {}, StopReason::Unnamed},
        JudgeCase{"an_id_not_on_the_page", post("ids=1001,9999"), Kind::Stop, {}, StopReason::Unnamed},
        JudgeCase{"a_held_field_that_names_a_row_too", post("ids=1001&_token=abc+1002"), Kind::Stop, {}, StopReason::Unnamed},
        // Anything else beside the named rows.
        JudgeCase{"rows_and_a_flag", post("ids=1001,1002&all=1"), Kind::Stop, {}, StopReason::Extra, "all"},
        JudgeCase{"rows_and_a_flag_in_the_query", post("ids=1001", "application/x-www-form-urlencoded",
                                                       "http://site/delete?scope=account"),
                  Kind::Stop, {}, StopReason::Extra, "scope"},
        JudgeCase{"a_held_field_changed", post("ids=1001&_token=xyz"), Kind::Stop, {}, StopReason::Extra, "_token"},
        JudgeCase{"json_with_a_filter", post(R"({"ids":[1001],"filter":"ended"})", "application/json"), Kind::Stop, {},
                  StopReason::Extra, "filter"},
        JudgeCase{"body_the_browser_keeps", {"POST", "http://site/delete", "Fetch", "multipart/form-data", "", false},
                  Kind::Stop, {}, StopReason::Unreadable}),
    testenv::case_name);

// The ticked rows 1001, 1002 and the box aid[7]; a row whose value is 22,
// as a closing time's hour might read; the form as the tool set it.
RelistFacts relist_facts() {
    RelistFacts f;
    // The closing time below ends in 22, and r22 has the value 22. The cases that carry this time
    // do not expect r22, so a number inside a form value must not be taken for a row.
    f.ticked = {{"r1001", "", "1001", true, "", {}}, {"r1002", "", "1002", true, "", {}},
                {"r7", "aid[7]", "1", false, "x7007", {}}, {"r22", "", "22", true, "", {}},
                {"r9", "", "", false, "", {"55009"}}};
    // start_price was emptied: a request may send it empty or leave it out, but start_price=1000
    // means this is not the relist as set.
    f.fills = {{"closing_date", "day1"}, {"closing_time", "21時から22時"}, {"start_price", ""}, {"bid_or_buy_price", "800"}};
    return f;
}

// The same values as in relist_facts, with the closing time percent-encoded as UTF-8; the two must
// change together. start_price is left out so that each case can add it empty, add it full or omit
// it.
const std::string fills_query = "closing_date=day1&closing_time=21%E6%99%82%E3%81%8B%E3%82%8922%E6%99%82&bid_or_buy_price=800";

struct RelistCase {
    const char* name;
    OutgoingRequest request;
    // Empty means that the request is not taken for the relist at all.
    Rows rows;
};

inline void PrintTo(const RelistCase& c, std::ostream* os) { *os << c.name; }

class RelistRequests : public ::testing::TestWithParam<RelistCase> {};

TEST_P(RelistRequests, CarryTheTickedRowsWithTheValuesAsSet) {
    const auto& c = GetParam();
    EXPECT_EQ(relist_rows_carried(c.request, relist_facts()), c.rows);
}

// Field names are matched inside wrappers too: f[closing_date], f.closing_time and the members of
// a nested JSON object all count as the plain names. Both halves are needed: ids=1001,1002 without
// the form's values gives no rows, and neither do the values without ids.
INSTANTIATE_TEST_SUITE_P(
    Table, RelistRequests,
    ::testing::Values(
        RelistCase{"form_post", post("ids=1001,1002&start_price=&" + fills_query), {"r1001", "r1002"}},
        RelistCase{"get_navigation", get("http://site/relist?ids=1001&" + fills_query), {"r1001"}},
        RelistCase{"empty_field_left_out", post("ids=1002&" + fills_query), {"r1002"}},
        RelistCase{"by_the_id_the_row_shows", post("item=x7007&" + fills_query), {"r7"}},
        // Boxes that carry nothing: the page posts the ids its rows keep.
        RelistCase{"json_ids_of_data_attributes",
                   post(R"({"ids":[55009,1002],"closing_date":"day1","closing_time":"21時から22時","bid_or_buy_price":"800"})",
                        "application/json"),
                   {"r1002", "r9"}},
        RelistCase{"fields_in_brackets_and_a_box",
                   post(R"({"form":{"closing_date":"day1","closing_time":"21時から22時","bid_or_buy_price":"800"},"aid[7]":"1"})",
                        "application/json"),
                   {"r7"}},
        RelistCase{"framework_keys", post("ids=1001&f%5Bclosing_date%5D=day1&f.closing_time=21%E6%99%82%E3%81%8B%E3%82%8922%E6%99%82"
                                          "&bid_or_buy_price=800"),
                   {"r1001"}},
        // Not the relist as the tool set it.
        RelistCase{"another_price", post("ids=1001&closing_date=day1&closing_time=x&bid_or_buy_price=900"), {}},
        RelistCase{"a_value_set_missing", post("ids=1001&closing_date=day1&bid_or_buy_price=800"), {}},
        RelistCase{"an_emptied_field_carried_full", post("ids=1001&start_price=1000&" + fills_query), {}},
        RelistCase{"rows_without_the_form", post("ids=1001,1002"), {}},
        RelistCase{"the_form_without_rows", post(fills_query), {}},
        RelistCase{"an_image_of_it", get("http://site/p.gif?ids=1001&" + fills_query, "Image"), {}},
        RelistCase{"a_body_the_browser_keeps", {"POST", "http://site/relist", "XHR", "", "", false}, {}}),
    testenv::case_name);

// What the page noted of the click, read as the action it was: events as
// the page's watch writes them, in order.
PageEvent sent(OutgoingRequest r, std::optional<int> status, bool navigates = false, bool read = true) {
    PageEvent e;
    // An empty status means no answer yet, and 0 means that the request failed. With navigates the
    // page itself is leaving, so the action is read from the request without waiting for a status.
    // read is false while the body is still being fetched.
    e.request = std::move(r);
    e.status = status;
    e.navigates = navigates;
    e.read = read;
    return e;
}
PageEvent dialog(bool caused) {
    PageEvent e;
    // caused tells whether the click opened the dialog. Only then is it reported as an alert, but
    // either kind ends the search for the relist.
    e.alert = true;
    e.caused = caused;
    return e;
}
const OutgoingRequest relist_post = post("ids=1001,1002&" + fills_query);
// The same rows as relist_post without the form's values, as a page might send to check them
// first. This alone keeps it from being read as the relist.
const OutgoingRequest check_post = post("ids=1001,1002");

struct ClickCase {
    const char* name;
    // Chooses what read_click is given: the relist's facts, or a null pointer for a delete.
    bool relist;
    std::vector<PageEvent> events;
    ClickState state;
    // Expected only where a relist was answered or navigates. A delete carries none here, since
    // its rows are judged elsewhere.
    Rows carried = {};
    // Requests that may yet turn out to be the relist: one without an answer, or one whose body is
    // still being read. It tells "nothing yet" from "nothing at all", which share the state
    // Nothing.
    int pending = 0;
    // Expected only with Refused, as with 500 and 403; an answer of 200 leaves it 0.
    int status = 0;
};

inline void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class ClickReadings : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ClickReadings, TellTheActionFromWhatElseTheClickCaused) {
    const auto& c = GetParam();
    // Kept in a local variable because read_click takes a pointer, which has to stay valid during
    // the call.
    const RelistFacts facts = relist_facts();
    const ClickReading r = read_click(c.events, c.relist ? &facts : nullptr);
    EXPECT_EQ(r.state, c.state);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.carried, c.carried);
    EXPECT_EQ(r.pending, c.pending);
}

// Order decides. A check answered with 200 is passed over and the relist after it counts, but a
// relist after a dialog does not. A refusal stands even when a dialog follows. The beacon has the
// same body as the relist, yet its type Ping rules it out, and it is not counted as pending
// either. For a delete, all=1 answered with 200 is Answered, while a reload without a query or an
// image is Nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, ClickReadings,
    ::testing::Values(
        ClickCase{"relist_answered", true, {sent(relist_post, 200)}, ClickState::Answered, {"r1001", "r1002"}},
        ClickCase{"relist_on_its_way", true, {sent(relist_post, std::nullopt)}, ClickState::Nothing, {}, 1},
        ClickCase{"relist_body_being_read", true, {sent(relist_post, std::nullopt, false, false)}, ClickState::Nothing, {}, 1},
        ClickCase{"relist_refused", true, {sent(relist_post, 500)}, ClickState::Refused, {}, 0, 500},
        ClickCase{"relist_lost_on_its_way", true, {sent(relist_post, 0)}, ClickState::Failed},
        ClickCase{"relist_as_a_form", true, {sent(relist_post, std::nullopt, true)}, ClickState::Navigates, {"r1001", "r1002"}},
        ClickCase{"relist_as_a_navigation",
                  true,
                  {sent(get("http://site/relist?ids=1001&" + fills_query), std::nullopt, true)},
                  ClickState::Navigates,
                  {"r1001"}},
        // A check of the rows without the form's values says nothing; the
        // post after it is the relist.
        ClickCase{"a_check_then_the_relist", true, {sent(check_post, 200), sent(relist_post, 200)}, ClickState::Answered,
                  {"r1001", "r1002"}},
        ClickCase{"only_a_check", true, {sent(check_post, 200)}, ClickState::Nothing},
        ClickCase{"a_check_then_the_pages_alert", true, {sent(check_post, 200), dialog(true)}, ClickState::Alert},
        // After a dialog nothing is the relist, whoever opened it.
        ClickCase{"a_post_after_a_dialog", true, {dialog(false), sent(relist_post, 200)}, ClickState::Nothing},
        ClickCase{"a_refusal_is_final", true, {sent(relist_post, 403), dialog(true)}, ClickState::Refused, {}, 0, 403},
        ClickCase{"a_beacon_of_the_relist", true, {sent({"POST", "http://site/relist", "Ping", "", relist_post.body, true}, std::nullopt)},
                  ClickState::Nothing},
        ClickCase{"a_body_the_page_cannot_read", true,
                  {sent({"POST", "http://site/relist", "Fetch", "", "", false}, 200)}, ClickState::Nothing},
        // A delete's requests are judged where they leave: the page tells
        // only that the click caused one and how it was answered.
        ClickCase{"delete_answered", false, {sent(post("all=1"), 200)}, ClickState::Answered},
        ClickCase{"delete_as_a_form", false, {sent(post("ids=1001"), std::nullopt, true)}, ClickState::Navigates},
        ClickCase{"delete_stopped", false, {sent(post("ids=1001"), 0)}, ClickState::Failed},
        ClickCase{"delete_page_reloaded", false, {sent(get("http://site/closed"), std::nullopt, true)}, ClickState::Nothing},
        ClickCase{"delete_and_an_image", false, {sent(get("http://site/p.gif?x=1", "Image"), std::nullopt)}, ClickState::Nothing}),
    testenv::case_name);

struct PairsCase {
    const char* name;
    const char* content_type;
    const char* body;
    // Compared as a list, so the order and repeated names count too.
    std::vector<Pair> pairs;
};

inline void PrintTo(const PairsCase& c, std::ostream* os) { *os << c.name; }

class Bodies : public ::testing::TestWithParam<PairsCase> {};

TEST_P(Bodies, ReadAsTheirTypeSays) {
    const auto& c = GetParam();
    EXPECT_EQ(body_pairs(c.content_type, c.body), c.pairs);
}

// In the form encoding, 1+2 becomes "1 2", c without an equals sign gets an empty value, and %zz
// stays as written because it is not hexadecimal. In the JSON, ids loses its outer name x, each
// array element becomes a pair of its own, 8 and true turn into text, and null gives no pair. A
// body that does not parse comes back whole under an empty name, so its text is not lost. The list
// 1001,1002 stays one value here.
INSTANTIATE_TEST_SUITE_P(
    Table, Bodies,
    ::testing::Values(
        PairsCase{"form_encoding", "application/x-www-form-urlencoded", "a=1+2&b=%E5%89%8A&c&d=%zz",
                  {{"a", "1 2"}, {"b", "削"}, {"c", ""}, {"d", "%zz"}}},
        PairsCase{"json_nested", "application/json", R"({"x":{"ids":["7",8]},"ok":true,"n":null})",
                  {{"ok", "true"}, {"ids", "7"}, {"ids", "8"}}},
        PairsCase{"json_that_does_not_parse", "application/json", "{ids:", {{"", "{ids:"}}},
        PairsCase{"plain_text", "text/plain", "delete everything", {{"", "delete everything"}}},
        PairsCase{"multipart_unquoted_boundary", "multipart/form-data; boundary=b1",
                  "--b1\r\nContent-Disposition: form-data; name=\"ids\"\r\n\r\n1001,1002\r\n--b1--\r\n",
                  {{"ids", "1001,1002"}}}),
    testenv::case_name);

}  // namespace
