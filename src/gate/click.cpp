// The click of a confirmed bulk action: the watch armed, the hold opened,
// the click, its dialog, and the looks at the page until settle answers.
#include "gate/gate.h"

#include "gate/action_hold.h"

#include "common_data.h"
#include "page_scripts.h"
#include "common_func.h"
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

// What the page shows now; no note while a dialog the page opened next is
// in the way (the driver closes it as it answers), so that it is asked
// again.
PageLook look_at_page(wd::Session& s, const wd::Element& button, const RelistFacts* relist) {
    PageLook look;
    look.gone = unless_dialog([&] { return wd::element_gone(s, button); }, false);
    try {
        look.note = read_note(wd::execute_script(s, page::read_post,
                                                 wd::json::array({relist ? wd::json(site::relist_fields)
                                                                         : wd::json(nullptr)})),
                              relist);
    } catch (const wd::WebDriverError& e) {
        if (e.code != wd::ErrorCode::UnexpectedAlertOpen) throw;
    }
    return look;
}

// After the dialog was accepted: was the action's own request sent and
// answered — for a relist, judged: an answer that shows the relist form
// again is a refusal — and which rows did it carry? A post starts within
// the click's own handling; its answer comes within the page-load bound.
// Prints what went wrong.
Sent await_post(wd::Session& s, const wd::Element& button, const std::string& dialog, const RelistFacts* relisting,
                const ActionHold* hold) {
    using clock = std::chrono::steady_clock;
    const auto accepted = clock::now();
    pacing::Backoff backoff(accepted + std::max(common_data.timing.page_load, common_data.timing.implicit_wait),
                            common_data.timing.dialog_poll);
    for (;;) {
        const PageLook page = look_at_page(s, button, relisting);
        const Waits waits{std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - accepted),
                          common_data.timing.page_load, common_data.timing.implicit_wait};
        const std::optional<HoldLook> held = hold ? std::optional(hold->look()) : std::nullopt;
        if (const auto settled = settle(page, held ? &*held : nullptr, relisting != nullptr, waits)) {
            if (const std::string line = settled_line(*settled, dialog); !line.empty()) print_line(line);
            return settled->sent;
        }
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

// The relist's facts as the page holds them at the click: the ticked rows
// and the values the tool set in the form.
RelistFacts relist_facts(wd::Session& s, const std::vector<TickedRow>& ticked) {
    return RelistFacts{ticked, pairs_from(wd::execute_script(s, page::form_fills, wd::json::array({site::relist_fields})))};
}

// The delete's facts, with what the page's forms hold at the click.
DeleteFacts delete_facts(wd::Session& s, DeleteFacts facts) {
    for (auto& p : pairs_from(wd::execute_script(s, page::held_pairs))) facts.held.insert(std::move(p));
    return facts;
}

// Loads the page anew while the hold still judges: nothing of the old
// page (a timer, a worker slow to start) outlives the hold.
void reload_under(wd::Session& s, ActionHold& hold) {
    const auto here = wd::execute_script(s, "return location.href;");
    if (!here.is_string()) return;
    hold.leave();
    wd::navigate(s, here.get<std::string>());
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
        if (relist) relisting = relist_facts(s, ticked_rows);
        std::unique_ptr<ActionHold> gate;
        if (socket) {
            try {
                if (deleting) {
                    gate = std::make_unique<ActionHold>(*socket, wd::window_handle(s), delete_facts(s, *deleting),
                                                        common_data.timing.implicit_wait);
                } else {
                    gate = std::make_unique<ActionHold>(*socket, wd::window_handle(s), *relisting,
                                                        common_data.timing.implicit_wait);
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
                reload_under(s, *gate);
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

Rehearsing::Rehearsing(wd::Session& s) : s_(s) {
    const auto socket = wd::devtools_socket_url(s, common_data.timing.implicit_wait);
    if (!socket) throw NoDeleteGate();
    hold_ = std::make_unique<ActionHold>(*socket, wd::window_handle(s), common_data.timing.implicit_wait);
}

// The page is left under the hold: what it sends as it goes (a beacon on
// leaving) is judged and refused like the rest.
Rehearsing::~Rehearsing() {
    try {
        hold_->leave();
        wd::navigate(s_, "about:blank");
    } catch (const wd::Error&) {
        // The hold's own end stops whatever comes after.
    }
}

int Rehearsing::refused() const { return hold_->refused_total(); }

Rehearsal Rehearsing::relist(const std::vector<TickedRow>& ticked) {
    hold_->judge_as(relist_facts(s_, ticked));
    return click(site::css_submit);
}

Rehearsal Rehearsing::remove(const std::vector<TickedRow>& listed, const std::set<std::string>& named) {
    hold_->judge_as(delete_facts(s_, DeleteFacts{listed, named, {}}));
    return click(site::css_delete);
}

// The click and its confirmation; what the hold kept from the site once
// the requests have stopped coming, at most the implicit wait after the
// dialog; then the page loaded anew under the hold.
Rehearsal Rehearsing::click(const char* css) {
    Rehearsal out;
    wd::click(s_, wd::find_element(s_, wd::by_css(css)));
    try {
        out.dialog = wd::wait_for_alert(s_, common_data.timing.implicit_wait, common_data.timing.dialog_poll, pause_for);
        wd::accept_alert(s_);
    } catch (const wd::WebDriverError& e) {
        if (e.code != wd::ErrorCode::Timeout) throw;
    }
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + common_data.timing.implicit_wait;
    int seen = -1;
    auto quiet_since = clock::now();
    while (clock::now() < until) {
        const int now = hold_->look().refused;
        if (now != seen) {
            seen = now;
            quiet_since = clock::now();
        } else if (now > 0 && clock::now() - quiet_since >= std::chrono::seconds(1)) {
            break;
        }
        pause_for(std::chrono::milliseconds(100));
    }
    out.seen = hold_->look();
    // The page's own dialog after the click ("nothing selected") is closed
    // as the driver answers; the page is loaded anew whatever it shows.
    for (int tries = 0;; ++tries) {
        try {
            reload_under(s_, *hold_);
            break;
        } catch (const wd::WebDriverError& e) {
            if (e.code != wd::ErrorCode::UnexpectedAlertOpen || tries >= 3) throw;
        }
    }
    return out;
}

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
