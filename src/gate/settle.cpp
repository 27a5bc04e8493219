#include "gate/settle.h"

#include <algorithm>
#include <iterator>

namespace {

Settled outcome(Outcome o, Because because, std::set<std::string> carried = {}) {
    Settled s;
    s.sent = Sent{o, std::move(carried)};
    s.because = because;
    return s;
}

// The delete as the network layer saw it. Before the page is done
// (`page_done` false) only a stop is final. Then nullopt while nothing
// carrying rows has left or what left is not answered. A relist is never
// known without the page's word.
std::optional<Settled> hold_settled(const HoldLook& h, bool page_done) {
    if (h.relisting) return std::nullopt;
    if (h.poisoned || (page_done && h.carried.empty() && h.stopped != StopReason::None)) {
        Settled s = outcome(Outcome::Refused, Because::DeleteStopped);
        s.stopped = h.stopped;
        s.key = h.key;
        return s;
    }
    if (!page_done || h.carried.empty() || h.going > 0) return std::nullopt;
    if (h.unanswered) return outcome(Outcome::Failed, Because::DeleteUnanswered);
    if (h.status >= 400) {
        Settled s = outcome(Outcome::Refused, Because::DeleteRefused);
        s.status = h.status;
        return s;
    }
    return outcome(Outcome::Posted, Because::Posted, h.carried);
}

// What the page tells, where the network layer has its word first: a
// request it held is what was sent, whatever the page saw of it.
std::optional<Settled> finish(Settled page, const HoldLook* hold, bool relist) {
    if (!hold) return page;
    if (auto seen = hold_settled(*hold, true)) return seen;
    const bool posted = page.sent.outcome == Outcome::Posted;
    // The page holding the answer is the answer; the rows are those that
    // left — of a relist, those that the click's own requests carried too.
    std::set<std::string> rows;
    if (relist)
        std::set_intersection(page.sent.carried.begin(), page.sent.carried.end(), hold->carried.begin(),
                              hold->carried.end(), std::inserter(rows, rows.end()));
    else
        rows = hold->carried;
    if (posted && !rows.empty()) return outcome(Outcome::Posted, Because::Posted, rows);
    if (posted && relist) return outcome(Outcome::Refused, Because::RowsNeverLeft);
    // A delete whose requests left is known from their answers.
    if (posted || (!relist && !hold->carried.empty())) return std::nullopt;
    return page;
}

std::optional<Settled> from_page(const PageLook& page, const HoldLook* hold, bool relist, const Waits& w) {
    if (!page.note) return std::nullopt;
    const PageNote& n = *page.note;
    const auto refused = [&](Because because, int status = 0) {
        Settled s = outcome(Outcome::Refused, because);
        s.status = status;
        return finish(s, hold, relist);
    };
    switch (n.state) {
    case ClickState::Alert: {
        // The relist form's own answer; a delete's is judged on at the
        // network layer, where its requests were held.
        Settled s = outcome(relist ? Outcome::Declined : Outcome::Refused, Because::PageSaidNo);
        return finish(s, hold, relist);
    }
    case ClickState::Refused:
    case ClickState::Failed:
        return refused(Because::SiteRefused, n.status);
    case ClickState::Answered:
        if (n.pending > 0) return std::nullopt;
        return finish(outcome(Outcome::Posted, Because::Posted, n.carried), hold, relist);
    case ClickState::Navigates:
        // A navigation the hold kept from the site leaves the page as it is.
        if (!page.gone && hold && !relist) return hold_settled(*hold, true);
        if (!page.gone || n.pending > 0) return std::nullopt;
        if (n.page_status >= 400) return refused(Because::PageRefused, n.page_status);
        if (n.page_status < 200) return finish(outcome(Outcome::Failed, Because::PageUnknown), hold, relist);
        if (n.again) {
            Settled s = outcome(Outcome::Refused, Because::FormAgain);
            s.again = *n.again;
            return finish(s, hold, relist);
        }
        return finish(outcome(Outcome::Posted, Because::Posted, n.carried), hold, relist);
    case ClickState::Nothing:
        if (n.pending > 0) return std::nullopt;
        if (page.gone) return refused(Because::ReloadedUnsent);
        // Nothing the click's handling started was the action, and nothing
        // after it can be.
        if (n.handled || w.waited >= w.implicit_wait) return refused(Because::NotSent);
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Settled> settle(const PageLook& page, const HoldLook* hold, bool relist, const Waits& waits) {
    if (hold)
        if (auto seen = hold_settled(*hold, false)) return seen;
    if (auto done = from_page(page, hold, relist, waits)) return done;
    // The one bound on every wait: a page that keeps opening dialogs, an
    // answer that never comes. The hold's word on what left still counts.
    if (waits.waited < waits.page_load) return std::nullopt;
    if (auto held = finish(outcome(Outcome::Failed, page.note ? Because::NoAnswer : Because::DialogsKeepOpening),
                           hold, relist))
        return held;
    return outcome(Outcome::Failed, Because::NoAnswer);
}

std::string settled_line(const Settled& s, const std::string& dialog) {
    const std::string closed = "ダイアログ「" + dialog + "」を閉じ";
    switch (s.because) {
    case Because::Posted:
        return {};
    case Because::DeleteStopped:
        switch (s.stopped) {
        case StopReason::Extra:
            return "削除の送信に、一覧のフォームになかった指定（" + s.key + "）が含まれていたため、送信を止めました。";
        case StopReason::Unnamed:
            return "削除の送信に、直前の再出品で送っていない行が含まれていたため、送信を止めました。";
        case StopReason::NoRows:
            return "削除の送信に行の指定がなかった（すべて選択などの指定だけでした）ため、送信を止めました。";
        case StopReason::Unreadable:
        case StopReason::None:
            break;
        }
        return "削除の送信内容を読み取れなかったため、送信を止めました。";
    case Because::DeleteUnanswered:
        return "削除を送信しましたが、サイトの応答を確かめられませんでした。";
    case Because::DeleteRefused:
        return "サイトが削除を受け付けませんでした（HTTP " + std::to_string(s.status) + "）。";
    case Because::NoAnswer:
        return closed + "て送信しましたが、サイトから応答がありませんでした。";
    case Because::DialogsKeepOpening:
        return closed + "たあと、ページが次々にダイアログを開くため、送信を確かめられませんでした。";
    case Because::NotSent:
    case Because::PageSaidNo:
        return closed + "ましたが、ページは送信されませんでした。";
    case Because::SiteRefused:
        if (s.status == 0) return "送信がサイトに届きませんでした（通信が途中で切れました）。";
        return "サイトが送信を受け付けませんでした（HTTP " + std::to_string(s.status) + "）。";
    case Because::PageRefused:
        return "サイトが送信を受け付けませんでした（HTTP " + std::to_string(s.status) + "）。";
    case Because::PageUnknown:
        return closed + "て送信しましたが、サイトの応答を確かめられませんでした。";
    case Because::FormAgain:
        return "サイトは再出品を受け付けず、一括再出品のフォームをもう一度表示しました（「" + s.again + "」）。";
    case Because::ReloadedUnsent:
        return closed + "たあと、ページは読み込み直されましたが、送信されたことを確かめられませんでした。";
    case Because::RowsNeverLeft:
        return "ページは送信したと伝えましたが、選択した行と入力した値を運ぶ送信はブラウザーから出ていませんでした。";
    }
    return {};
}
