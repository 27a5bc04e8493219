// A stand-in for the outside listing-management site, served on loopback:
// the two-step login, the top page, the list of ended, unsold auctions with
// its page-size switch, count, bulk-relist form and delete button, each bulk
// action behind a confirm() dialog. Tests set the items and faults of each
// account and read back what the site received. Passwords are checked,
// never recorded.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace fake {

// How an item answers a bulk relist.
enum class ItemKind {
    Normal,         // relisted with or without a buy-it-now price
    NoBuyItNow,     // refused while a buy-it-now price is given
    Unrelistable,   // refused always; only deleting removes it
};

// What the list shows once it is empty. Real sites differ: the tool may
// rely on none of these shapes.
enum class EmptyList {
    NoticeRow,   // the table stays, its header with the select-all control and one notice row
    HeaderOnly,  // the table stays with its header and no body rows
    TableGone,   // no table and no bulk buttons; the page-size switch stays
    ZeroCount,   // the table stays with its header, and the count shows 「全0件」
};

// How the count text is written.
enum class CountShape {
    Total,           // 「全1,500件」
    Range,           // 「1～300件を表示（全 1,500 件）」
    Stamped,         // 「22:01現在 全1,500件」
    FullWidth,       // 「全１，５００件」
    NoDigits,        // 「終了した出品物の一覧」: no number at all
    NoDigitsMoving,  // no number, and a text that is new at every load
    Clock,           // 「22:01:07現在 全1,500件」, the time new at every load
    TotalThenRange,  // 「1,500件中 1～300件を表示」
    StampAfter,      // 「300件 (22:01:07更新)」, the time new at every load
};

// How the rows' checkboxes are named. Real pages differ: the tool may rely
// on none of these.
enum class Boxes {
    ById,           // value="1001", no name
    PositionNamed,  // name="gv$ctl02$chkSelect", value "on": by the row's place on the page
    PositionValue,  // name="sel", value "0" to "299": by the row's place on the page
    // Neither name nor value: the page keeps the selection in its script,
    // each row's id in a data-auction-id attribute of the row.
    Nameless,
};

// What a row shows of its auction. Real pages differ: the tool may rely
// on none of these.
enum class RowShape {
    IdThenTitle,      // a cell with the id, then a cell with the title
    TitleLinkByPath,  // a picture, the title as a link to /auction/ID, a price and an end time; no id shown
    // The title as a link to /item?aID=ID beside a 「詳細」 link whose query
    // holds a stray % (「50%OFF」), then 「No.ID」 and a price.
    TitleLinkByQuery,
    TitleOnly,  // the title and a price, no link: the id only where the page keeps it
};

// What a bulk button's script does once its dialog is confirmed.
enum class AfterConfirm {
    Post,         // posts its form
    FetchReload,  // posts in the background, then reloads the list
    Reload,       // only reloads the page: nothing is sent
    Redraw,       // draws the list anew in place: nothing is sent
    FetchJson,    // posts the form's values and the ids as JSON by fetch, then reloads
    // FetchJson through the fetch the page kept at load, before anyone
    // else's script could patch it.
    SavedFetchJson,
    RequestBlob,  // fetch of a Request whose body is a Blob of that JSON, then reloads
    BuiltForm,    // builds a form of hidden inputs from the form's values and submits it
    AwaitThenPost,  // awaits a check of its own on the site, then posts its form
    CheckOnly,      // posts the ticked ids to a check of the site's, then only reloads the list
    SelectAllFlag,  // posts "all=1" and no rows; the site then deletes every row of the account
    SelectAllByFetch,  // the same, posted by fetch in the background, then reloads
    EveryIdOfAccount,  // posts the ids of every auction of the account, listed on the page or not
    // Shapes that go around any watch inside the page. Each but GetForm
    // makes the site delete every row of the account.
    NavigateAll,      // only navigates: location.href = '/delete?all=1', a GET that deletes
    SavedSubmitAll,   // adds "all=1" to its form and submits it through the submit() the page saved at load
    GetForm,          // its form is sent with method="get": the ids in the query, nothing else
    IframeFormAll,    // a form the page writes into an <iframe> of its own posts "all=1"
    WorkerFetchAll,   // a worker the page starts posts "all=1" by fetch, then the page reloads
    // Sends nothing at once; as the page is left, a beacon posts "all=1":
    // a delete the click armed that leaves after the tool took it for unsent.
    BeaconAllOnLeave,
    KeyAfterClick,    // posts its form with the ids and a "scope=account" the script adds after the click
    NavigateWithForm, // sets the address to the form's action with its values as the query
    PopupAll,         // opens a window of its own on '/delete?all=1', then reloads
    // Names the rows by the id each row shows, in "ids", not by their
    // boxes (which go nowhere): the tool may not rely on the boxes alone.
    ShownIds,
};

// What a page of an account's does, in families: a test names a page in one
// line (`{.rows = {.boxes = Boxes::PositionNamed}, .deleting = {.noop =
// true}}`), and a new shape is one more field of one family.

// How the list page is drawn and loaded.
struct ListPage {
    EmptyList empty = EmptyList::NoticeRow;
    bool no_300_choice = false;   // the page-size menu lacks "300件"
    // The page-size menu lacks "300件" on this list load of the account
    // (1: the first; 0: never). Every request for the list is a load.
    int no_300_on_load = 0;
    bool no_header = false;        // the list header control is missing
    bool header_checkbox = false;  // the header cell holds a select-all checkbox
    bool fixed_header = false;     // the header is a table of its own, the rows another
    // The rows stand in two tables, one below the other, under the one
    // header (grouped by closing date).
    bool split_tables = false;
    bool maintenance = false;  // the list link leads to a logged-in maintenance page
    int delay_ms = 0;          // the count and the rows are drawn this long after the page
    bool error = false;        // the list is answered with HTTP 500 (the site's error page)
    // The page holds the account's password: a field to confirm it, filled
    // in, and an attribute of the page's own.
    bool keeps_password = false;
    // The list is drawn by a data-grid library (Site::set_grid_library):
    // rows of div[role=row] whose boxes carry nothing, only those in view
    // in the page, the selection in the grid's own model; the header
    // control is the grid's header cell of its selection column.
    bool grid = false;
    bool grid_unnumbered = false;  // the grid's rows carry no aria-rowindex
};

// How the rows name their auctions.
struct RowNaming {
    Boxes boxes = Boxes::ById;
    // The rows' checkboxes carry the id in their name (aid[1001]) and all
    // have the value "1"; the forms post them as they are.
    bool named_checkboxes = false;
    RowShape shape = RowShape::IdThenTitle;
};

// How the count is written.
struct CountText {
    CountShape shape = CountShape::Total;
    bool empty = false;  // the count element is there but empty
    bool moved = false;  // the count sits one element deeper than its locator
    int delay_ms = 0;    // the count is drawn by a script this long after the page
};

// How the relist is sent, or why it is not.
struct RelistSend {
    AfterConfirm after_confirm = AfterConfirm::Post;
    bool no_dialog = false;         // the relist button does nothing
    bool no_submit_button = false;  // the form's submit button has lost its class
    bool validation_alert = false;  // the relist button only alerts that something is missing
    // The button posts its form, rows and values, to a check of the site's,
    // then refuses with its own alert.
    bool precheck_then_alert = false;
    // The form saves itself, rows and values, whenever a field of it loses
    // the focus.
    bool autosave_on_blur = false;
    // The first relist loses this many of its ticks to a redraw before it
    // posts (the last rows'); the site takes what was posted.
    int first_loses_ticks = 0;
    // After this many relists the button stops working: it tells the site
    // it was pressed, and nothing is sent (-1: never).
    int breaks_after = -1;
    // Auctions that end (join the list) when the broken button is first
    // pressed.
    int items_ending_on_unsent = 0;
};

// How the delete is sent, and what it does.
struct DeleteSend {
    AfterConfirm after_confirm = AfterConfirm::Post;
    bool validation_alert = false;  // the delete button only alerts that something is missing
    bool noop = false;              // deleting removes nothing
    // The dialog names every row of the account, and the delete takes them
    // all, ticked or not (a select-all across the site).
    bool takes_all = false;
};

// What answers a bulk post.
struct Answer {
    bool own_page = false;  // a page of its own, not the list
    bool error = false;     // HTTP 500, and nothing done
    bool alert = false;     // the answering page opens a dialog of its own
    // A relist post is answered 200 by the form again, with an error, and
    // nothing relisted.
    bool relist_shows_form = false;
    // The site ends the account's logins once it has taken this many
    // relist posts (0: never), as an expired login would.
    int logout_after_relists = 0;
};

// What the account's auctions do meanwhile.
struct Auctions {
    bool relist_grows_list = false;  // each relist takes the rows and lists more new ones
    // The first relist post that takes rows is followed by as many new
    // auctions ending: the count stays, the rows do not.
    bool as_many_end_on_first_relist = false;
    int relist_takes_at_most = -1;  // a relist post takes at most this many rows (-1: all it can)
    // On the first list load after a relist, an auction ends between the
    // page's drawing and the header click: its row appears, ticked, as the
    // header is clicked; the count does not show it yet.
    bool ends_at_header_click = false;
};

// What the page sends on its own, in the background.
struct Background {
    int keepalive_ms = 0;  // a keep-alive post, answered 200, carrying no row, this often; 0: never
    int analytics_ms = 0;  // an analytics post of the ticked rows' ids this often; 0: never
};

struct Faults {
    ListPage page{};
    RowNaming rows{};
    CountText count{};
    RelistSend relist{};
    DeleteSend deleting{};
    Answer answer{};
    Auctions auctions{};
    Background background{};
};

// A login page that lacks one of its elements.
enum class LoginFault { None, NoUsername, NoNextButton, NoPassword, NoLoginButton };

struct Relist {
    std::string account;  // login ID
    int rows = 0;         // rows sent
    int relisted = 0;     // rows that left the list
    std::string closing_date;
    std::string closing_time;
    std::string start_price;
    std::string bid_or_buy_price;
    std::vector<int> relisted_ids;  // the rows that left the list, in the order posted
};

struct Delete {
    std::string account;
    int rows = 0;
    int deleted = 0;
    int untried = 0;  // rows deleted that no relist post had ever named
    int unnamed = 0;  // rows the delete posted that the account's last relist post did not name
    std::vector<int> deleted_ids;
};

// Rows that a delete posted, over every site of this process, that the
// account's relist post before it did not name: what every test must
// leave as it found it.
int unnamed_rows_posted_in_process();

struct Login {
    std::string account;
    bool success = false;
};

class Site {
public:
    Site();                         // on a free loopback port
    // On that port, alone: throws std::runtime_error naming the port where
    // another server holds it.
    explicit Site(int port, const std::string& host = "127.0.0.1");
    ~Site();
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    std::string origin() const;     // http://127.0.0.1:PORT
    int port() const;

    void add_account(const std::string& id, const std::string& password, std::vector<ItemKind> items = {},
                     Faults faults = {});
    void set_items(const std::string& id, std::vector<ItemKind> items);
    void set_faults(const std::string& id, Faults faults);
    // The data-grid library's browser bundle, served to the grid-drawn
    // lists; without it they cannot be drawn.
    void set_grid_library(const std::string& path);
    void set_login_fault(LoginFault fault);
    // Ends every login session at once, as a site does when logins expire;
    // the browsers keep their windows and cookies.
    void end_sessions();
    // While held, every request for the list waits (at most a minute), so a
    // test can keep a pass busy as long as it needs.
    void hold_list(bool held);
    int held_requests() const;
    // The list is held as by hold_list(true) from the moment the site has
    // taken this many relist posts: a pass stopped right after an answer.
    void hold_list_after_relists(int relists);
    // The same for the bulk posts (relist and delete, or deletes only): a
    // pass held right after it has sent one, before the site answers.
    void hold_posts(bool held, bool deletes_only = false);
    int held_posts() const;

    int remaining(const std::string& id) const;
    std::vector<Login> logins() const;
    std::vector<Relist> relists() const;
    std::vector<Delete> deletes() const;
    int successful_logins(const std::string& id) const;
    // Rows deleted, over every account, that no relist post had ever named.
    int untried_deletes() const;
    // Rows posted for deletion, over every account, that the relist post
    // right before the delete did not name, whether the site removed them
    // or not.
    int unnamed_deletes() const;
    // Keep-alive posts the site answered.
    int keepalives() const;
    // Posts of the page's own scripts that carried rows: analytics, checks, autosaves.
    int side_posts() const;
    // Loads of the list page served to the account.
    int list_loads(const std::string& id) const;
    // Presses of a relist button that sent nothing, as the site was told of them.
    int unsent_relist_clicks() const;
    // Every request served, as "GET /closed" (path without the query).
    std::vector<std::string> pages() const;
    // Value of the first option of the closing-date list.
    static std::string first_closing_date();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The title the list shows for an auction: Japanese, not split by spaces
// the way a search would need.
std::string title_of(int id);

// True when something answers on host:port: a server of any kind
// listens there.
bool listening_on(const std::string& host, int port);

// n items of one kind.
std::vector<ItemKind> items(int n, ItemKind kind = ItemKind::Normal);
std::vector<ItemKind> operator+(std::vector<ItemKind> a, const std::vector<ItemKind>& b);

}  // namespace fake
