// Sending the two confirmed bulk actions and knowing whether they were
// really sent, and for which rows: apart from the pass, since "sent" is
// what every delete rests on and is read from the action's own request,
// not from the button or from whatever else the page sends.
#include "submit.h"

#include "common_data.h"
#include "page_scripts.h"
#include "common_func.h"
#include "request_judge.h"
#include "site.h"
#include "platform/devtools_hold.h"
#include "platform/pacing.h"
#include "platform/webdriver_endpoint.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>

namespace {

struct PostState : ClickReading {
    int status = 0;        // of the page now shown
    bool handled = false;  // the page is done with the click, on the same page
    std::optional<std::string> again;  // what a page showing the relist form again says
};

// A dialog the page opens next is closed by the driver as it answers; the
// page is then asked again.
bool unless_dialog(const std::function<bool()>& f, bool otherwise) {
    try {
        return f();
    } catch (const wd::WebDriverError& e) {
        if (e.code == wd::ErrorCode::UnexpectedAlertOpen) return otherwise;
        throw;
    }
}

// One request or dialog as the page noted it.
PageEvent page_event(const wd::json& e) {
    PageEvent out;
    const auto text = [&](const char* key) {
        return e.contains(key) && e[key].is_string() ? e[key].get<std::string>() : std::string();
    };
    out.alert = text("kind") == "alert";
    out.caused = e.value("caused", false);
    out.request = {text("method"), text("url"), text("type"), text("contentType"), text("body"), e.value("known", false)};
    out.read = e.value("read", false);
    out.navigates = e.value("form", false);
    if (e.contains("status") && e["status"].is_number_integer()) out.status = e["status"].get<int>();
    return out;
}

// What the page noted; nullopt while a dialog the page opened next is in
// the way (the driver closes it as it answers), so that it is asked again.
// A note that cannot be read is a page that took no note.
std::optional<PostState> post_state(wd::Session& s, const RelistFacts* relist) {
    wd::json v;
    try {
        v = wd::execute_script(s, page::read_post,
                               wd::json::array({relist ? wd::json(site::relist_fields) : wd::json(nullptr)}));
    } catch (const wd::WebDriverError& e) {
        if (e.code == wd::ErrorCode::UnexpectedAlertOpen) return std::nullopt;
        throw;
    }
    PostState state;
    if (!v.is_array() || v.size() != 4 || !v[0].is_string() || !v[1].is_number_integer() || !v[2].is_boolean())
        return state;
    state.status = v[1].get<int>();
    state.handled = v[2].get<bool>();
    if (v[3].is_string()) state.again = v[3].get<std::string>();
    const auto note = wd::json::parse(v[0].get<std::string>(), nullptr, false);
    if (!note.is_object() || !note.contains("events") || !note["events"].is_array()) return state;
    std::vector<PageEvent> events;
    for (const auto& e : note["events"])
        if (e.is_object()) events.push_back(page_event(e));
    static_cast<ClickReading&>(state) = read_click(events, relist);
    return state;
}

// Why a delete was stopped before it left, for the console.
std::string stopped_because(const std::string& why, const std::string& key = {}) {
    if (why == "extra")
        return "削除の送信に、一覧のフォームになかった指定（" + key + "）が含まれていたため、送信を止めました。";
    if (why == "unnamed") return "削除の送信に、直前の再出品で送っていない行が含まれていたため、送信を止めました。";
    if (why == "norows") return "削除の送信に行の指定がなかった（すべて選択などの指定だけでした）ため、送信を止めました。";
    if (why == "unreadable") return "削除の送信内容を読み取れなかったため、送信を止めました。";
    return "削除の送信を止めました（" + why + "）。";
}

// A bulk action read where it leaves the browser, whatever the page's own
// scripts do: from the tool's click until the answer has been read, every
// request the tab sends waits at the network layer. A delete goes only
// when it carries named rows and nothing else; a relist always goes. What
// left carrying the action's rows (a relist's with the form's values as
// the tool set them) is what the action sent; which request the click
// caused, only the page knows.
class ActionGate {
public:
    ActionGate(const std::string& socket_url, const std::string& tab, DeleteFacts facts)
        : record_(std::make_shared<Record>()) {
        record_->deleting = std::move(facts);
        record_->tab = tab;
        hold(socket_url, tab);
    }

    // The tool is about to load the tab's page anew: that one navigation
    // of the main frame goes, whatever its query; everything else is
    // judged as before, until the old page, its timers and its workers are gone.
    void leave() {
        std::lock_guard lock(record_->mutex);
        record_->leaving = true;
    }
    ActionGate(const std::string& socket_url, const std::string& tab, RelistFacts facts)
        : record_(std::make_shared<Record>()) {
        record_->relisting = std::move(facts);
        hold(socket_url, tab);
    }

    // The delete as the network layer saw it. Before the page is done
    // (`page_done` false) only a stop is final. Then nullopt while nothing
    // carrying rows has left or what left is not answered. A relist is
    // never known without the page's word.
    std::optional<Sent> settled(bool page_done) const {
        std::lock_guard lock(record_->mutex);
        const Record& r = *record_;
        if (r.relisting) return std::nullopt;
        if (r.poisoned || (page_done && r.carried.empty() && !r.stopped.empty())) {
            print_line(stopped_because(r.stopped, r.key));
            return Sent{Outcome::Refused, {}};
        }
        if (!page_done || r.carried.empty() || r.going > 0) return std::nullopt;
        if (r.unanswered) {
            print_line("削除を送信しましたが、サイトの応答を確かめられませんでした。");
            return Sent{Outcome::Failed, {}};
        }
        if (r.status >= 400) {
            print_line("サイトが削除を受け付けませんでした（HTTP " + std::to_string(r.status) + "）。");
            return Sent{Outcome::Refused, {}};
        }
        return Sent{Outcome::Posted, r.carried};
    }

    // The rows of the requests that left carrying the action; empty while
    // none has.
    std::set<std::string> rows_went() const {
        std::lock_guard lock(record_->mutex);
        return record_->carried;
    }

private:
    struct Record {
        std::optional<DeleteFacts> deleting;
        std::optional<RelistFacts> relisting;
        mutable std::mutex mutex;
        std::set<std::string> carried;  // rows of the requests that went
        int going = 0;                  // of those, not answered yet
        int status = 0;                 // the worst answer
        bool unanswered = false;        // one of them failed on its way
        std::string stopped, key;       // why the first request was stopped
        // A request carried a row it may not: nothing more of the round goes.
        bool poisoned = false;
        std::string tab;       // the tab's target id, its main frame's id
        bool leaving = false;  // see leave()

        devtools::Verdict judge(const devtools::Request& r) {
            if (relisting) {
                const auto rows = relist_rows_carried(outgoing(r), *relisting);
                if (rows.empty()) return devtools::Verdict::Go;
                std::lock_guard lock(mutex);
                carried.insert(rows.begin(), rows.end());
                ++going;
                return devtools::Verdict::Watch;
            }
            const Judgement j = judge_delete_request(outgoing(r), *deleting);
            std::lock_guard lock(mutex);
            if (leaving && r.method == "GET" && r.resource_type == "Document" && r.frame_id == tab)
                return devtools::Verdict::Go;
            if (j.kind == Judgement::Kind::Aside) return devtools::Verdict::Go;
            if (j.kind == Judgement::Kind::Go) {
                if (poisoned) return devtools::Verdict::Stop;
                carried.insert(j.rows.begin(), j.rows.end());
                ++going;
                return devtools::Verdict::Watch;
            }
            if (stopped.empty() || stopped == "norows") {
                stopped = j.why;
                key = j.key;
            }
            // A request of the page's own that names no row (a keep-alive)
            // is kept from the site, and the delete may still go; one that
            // carries a row it may not ends the round's sending.
            if (j.why != "norows") poisoned = true;
            return devtools::Verdict::Stop;
        }

        void answered(const devtools::Request&, int answer) {
            std::lock_guard lock(mutex);
            going = std::max(0, going - 1);
            if (answer == 0) unanswered = true;
            status = std::max(status, answer);
        }

        static OutgoingRequest outgoing(const devtools::Request& r) {
            return {r.method, r.url, r.resource_type, r.content_type, r.body, r.body_known};
        }
    };

    void hold(const std::string& socket_url, const std::string& tab) {
        auto record = record_;
        devtools::HoldHooks hooks;
        hooks.judge = [record](const devtools::Request& r) { return record->judge(r); };
        hooks.answered = [record](const devtools::Request& r, int status) { record->answered(r, status); };
        hold_ = std::make_unique<devtools::RequestHold>(socket_url, tab, std::move(hooks), common_data.timing.implicit_wait);
    }

    std::shared_ptr<Record> record_;
    std::unique_ptr<devtools::RequestHold> hold_;
};

// After the dialog was accepted: was the action's own request sent and
// answered — for a relist, judged: an answer that shows the relist form
// again is a refusal — and which rows did it carry? A post starts within
// the click's own handling; its answer comes within the page-load bound.
// Prints what went wrong.
Sent await_post(wd::Session& s, const wd::Element& button, const std::string& dialog, const RelistFacts* relisting,
                const ActionGate* gate) {
    const bool relist = relisting != nullptr;
    using clock = std::chrono::steady_clock;
    const auto accepted = clock::now();
    pacing::Backoff backoff(accepted + std::max(common_data.timing.page_load, common_data.timing.implicit_wait),
                            common_data.timing.dialog_poll);
    const std::string unsent = "ダイアログ「" + dialog + "」を閉じましたが、ページは送信されませんでした。";
    // What the page tells, where the network layer has its word first: a
    // request it held is what was sent, whatever the page saw of it.
    const auto finish = [&](Sent page, const std::string& line) -> std::optional<Sent> {
        if (gate) {
            if (auto seen = gate->settled(true)) return seen;
            const auto went = gate->rows_went();
            // The page holding the answer is the answer; the rows are those
            // that left — of a relist, those that the click's own requests
            // carried too.
            std::set<std::string> rows;
            if (relist)
                std::set_intersection(page.carried.begin(), page.carried.end(), went.begin(), went.end(),
                                      std::inserter(rows, rows.end()));
            else
                rows = went;
            if (page.outcome == Outcome::Posted && !rows.empty()) return Sent{Outcome::Posted, rows};
            if (page.outcome == Outcome::Posted && relist) {
                print_line("ページは送信したと伝えましたが、選択した行と入力した値を運ぶ送信はブラウザーから出ていませんでした。");
                return Sent{Outcome::Refused, {}};
            }
            if (page.outcome == Outcome::Posted || (!relist && !went.empty())) return std::nullopt;
        }
        print_line(line);
        return page;
    };
    const auto refused = [&](const std::string& line) { return finish({Outcome::Refused, {}}, line); };
    const auto failed = [&](const std::string& line) { return finish({Outcome::Failed, {}}, line); };
    for (;;) {
        const bool page_gone = unless_dialog([&] { return wd::element_gone(s, button); }, false);
        const auto read = post_state(s, relisting);
        const auto waited = clock::now() - accepted;
        if (gate) {
            if (auto seen = gate->settled(false)) return *seen;
            if (waited >= common_data.timing.page_load) {
                print_line("ダイアログ「" + dialog + "」を閉じて送信しましたが、サイトから応答がありませんでした。");
                return {Outcome::Failed, {}};
            }
        }
        std::optional<Sent> done;
        if (!read) {
            // A page that keeps opening dialogs still ends within the bound.
            if (waited >= common_data.timing.page_load)
                done = failed("ダイアログ「" + dialog + "」を閉じたあと、ページが次々にダイアログを開くため、送信を確かめられませんでした。");
        } else if (const PostState& state = *read; state.state == "alert") {
            done = refused(unsent);
        } else if (state.state.rfind("refused", 0) == 0 || state.state == "failed") {
            done = refused("サイトが送信を受け付けませんでした（" + state.state + "）。");
        } else if (state.state == "answered" && state.pending == 0) {
            done = finish({Outcome::Posted, state.carried}, "");
        } else if (state.state == "form" && !page_gone && gate && !relist) {
            // A navigation the hold kept from the site leaves the page as it is.
            if (auto seen = gate->settled(true)) return *seen;
            if (waited >= common_data.timing.page_load)
                done = failed("ダイアログ「" + dialog + "」を閉じて送信しましたが、サイトから応答がありませんでした。");
        } else if (state.state == "form" && page_gone && state.pending == 0) {
            if (state.status >= 400)
                done = refused("サイトが送信を受け付けませんでした（HTTP " + std::to_string(state.status) + "）。");
            else if (state.status < 200)
                done = failed("ダイアログ「" + dialog + "」を閉じて送信しましたが、サイトの応答を確かめられませんでした。");
            else if (state.again)
                done = refused("サイトは再出品を受け付けず、一括再出品のフォームをもう一度表示しました（「" + *state.again + "」）。");
            else
                done = finish({Outcome::Posted, state.carried}, "");
        } else if (state.state.empty() && state.pending == 0) {
            if (page_gone)
                done = refused("ダイアログ「" + dialog + "」を閉じたあと、ページは読み込み直されましたが、送信されたことを確かめられませんでした。");
            // Nothing the click's handling started was the action, and
            // nothing after it can be.
            else if (state.handled || waited >= common_data.timing.implicit_wait)
                done = refused(unsent);
        } else if (waited >= common_data.timing.page_load) {
            done = failed("ダイアログ「" + dialog + "」を閉じて送信しましたが、サイトから応答がありませんでした。");
        }
        if (done) return *done;
        pause_for(backoff.next());
    }
}

// Pairs of a script's [[name, value], …] answer.
std::vector<Pair> pairs_from(const wd::json& v) {
    std::vector<Pair> out;
    if (v.is_array())
        for (const auto& p : v)
            if (p.is_array() && p.size() == 2 && p[0].is_string() && p[1].is_string())
                out.push_back({p[0].get<std::string>(), p[1].get<std::string>()});
    return out;
}

// Arms the page's watch for a click on `button`; the watch is put into
// the page first where it is not there from the page's start (an endpoint
// that would not take it so, a page loaded before).
bool arm_watch(wd::Session& s, const wd::Element& button) {
    const auto arm = wd::json::array({wd::element_arg(button)});
    if (wd::execute_script(s, page::arm_watch, arm) == true) return true;
    wd::execute_script(s, page::watch_posts);
    return wd::execute_script(s, page::arm_watch, arm) == true;
}

// Clicks a button that asks for confirmation, waits for the dialog and
// accepts it; then learns whether the action's own request went out with
// the ticked rows and the site answered it, since a relist that was never
// sent must not lead to a delete. A delete (`deleting` given) is held at
// the browser's network layer and judged there, and its dialog is
// dismissed where it names more rows than `ticked`. Any failure prints
// `failure`.
Sent confirmed_click(wd::Session& s, size_t ticked, const char* css, const DeleteFacts* deleting,
                     const std::vector<TickedRow>& ticked_rows, const char* failure) {
    const bool relist = deleting == nullptr;
    // Nothing may be deleted that nobody judged where it leaves; a relist
    // without the network's word is read from the page alone.
    const std::optional<std::string> socket = wd::devtools_socket_url(s, common_data.timing.implicit_wait);
    if (deleting && !socket) throw NoDeleteGate();
    try {
        const wd::Element button = wd::find_element(s, wd::by_css(css));
        if (!arm_watch(s, button)) {
            // Without the watch nothing could prove the action was sent.
            print_line("ページの送信を確かめられないため、送信しませんでした。");
            print_line(failure);
            return {Outcome::Failed, {}};
        }
        std::optional<RelistFacts> relisting;
        if (relist)
            relisting = RelistFacts{ticked_rows, pairs_from(wd::execute_script(s, page::form_fills,
                                                                               wd::json::array({site::relist_fields})))};
        std::unique_ptr<ActionGate> gate;
        if (socket) {
            try {
                if (deleting) {
                    DeleteFacts facts = *deleting;
                    for (auto& p : pairs_from(wd::execute_script(s, page::held_pairs))) facts.held.insert(std::move(p));
                    gate = std::make_unique<ActionGate>(*socket, wd::window_handle(s), std::move(facts));
                } else {
                    gate = std::make_unique<ActionGate>(*socket, wd::window_handle(s), *relisting);
                }
            } catch (const devtools::Error&) {
                if (deleting) {
                    print_line("削除の送信をブラウザーの中で確かめる接続を開けなかったため、送信しませんでした。");
                    print_line(failure);
                    return {Outcome::Failed, {}};
                }
            }
        }
        wd::click(s, button);
        if (relist) pause_for(common_data.timing.step_pause);
        const std::string dialog =
            wd::wait_for_alert(s, common_data.timing.dialog_wait, common_data.timing.dialog_poll, pause_for);
        pause_for(common_data.timing.step_pause);
        if (const auto named = rows_named_in_dialog(dialog);
            !relist && named && *named > static_cast<long long>(ticked)) {
            wd::dismiss_alert(s);
            print_line("確認のダイアログ「" + dialog + "」が、選択した" + std::to_string(ticked) +
                       "件より多い行を対象にしているため、キャンセルしました。");
            print_line(failure);
            return {Outcome::Refused, {}};
        }
        wd::accept_alert(s);
        pause_for(common_data.timing.step_pause);
        Sent sent = await_post(s, button, dialog, relisting ? &*relisting : nullptr, gate.get());
        if (sent.outcome != Outcome::Posted) print_line(failure);
        // A delete that came to nothing leaves a page whose scripts may
        // still send one (a worker slow to start, a timer): the page is
        // loaded anew while the hold still judges what it sends, so that
        // nothing of the old page outlives the hold.
        if (deleting && gate && sent.outcome != Outcome::Posted) {
            try {
                const auto here = wd::execute_script(s, "return location.href;");
                if (here.is_string()) {
                    gate->leave();
                    wd::navigate(s, here.get<std::string>());
                }
            } catch (const wd::Error&) {
                // The next round opens the list from wherever the tab is.
            }
        }
        return sent;
    } catch (const wd::Error&) {
        // A browser quit because the tool is closing is no failure to report.
        if (!common_data.flag_closing) print_line(failure);
        return {Outcome::Failed, {}};
    }
}

}  // namespace

NoDeleteGate::NoDeleteGate()
    : std::runtime_error("the WebDriver endpoint gives no DevTools connection to hold the delete's requests") {}

void watch_from_page_start(wd::Session& s) {
    try {
        wd::add_script_on_new_document(s, page::watch_posts);
    } catch (const wd::WebDriverError&) {
        // An endpoint without the browser's own commands: the watch goes
        // into each page as the tool is about to click.
    }
}

Sent submit(wd::Session& s, const std::vector<TickedRow>& ticked) {
    return confirmed_click(s, ticked.size(), site::css_submit, nullptr, ticked,
                           "一括再出品ボタンのクリックに失敗しました。");
}

Sent delete_rows(wd::Session& s, const std::vector<TickedRow>& ticked, const std::vector<TickedRow>& listed,
                 const std::set<std::string>& named) {
    const DeleteFacts facts{listed, named, {}};
    return confirmed_click(s, ticked.size(), site::css_delete, &facts, ticked,
                           "削除ボタンのクリックに失敗しました。");
}
