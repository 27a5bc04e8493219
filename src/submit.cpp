// Sending the two confirmed bulk actions and knowing whether they were
// really sent, and for which rows: apart from the pass, since "sent" is
// what every delete rests on and is read from the action's own request,
// not from the button or from whatever else the page sends.
#include "submit.h"

#include "common_data.h"
#include "common_func.h"
#include "site.h"

#include <functional>
#include <optional>

namespace {

// Put into the page right before the button is clicked, with the ticked
// rows (identity, checkbox name, value, whether the value alone tells the
// rows apart). It notes in the tab's session storage, which outlives the
// page, each request that carries any of those rows: the submission of a
// posting form (its submit not cancelled), or a request in the background,
// and how the site answered the latter. Whatever else the page sends — a
// keep-alive, analytics, an autosave — carries none of them and says
// nothing. A refusal or a lost answer stays: a later answer never covers
// it. A button that only went away is no proof that anything was sent.
const char* const watch_posts_script = R"JS(
var key = 'osvenka.post';
try { sessionStorage.setItem(key, JSON.stringify({state: '', carried: [], pending: 0})); } catch (e) { return false; }
window.__osvenkaRows = arguments[0];
if (!window.__osvenkaWatch) {
  window.__osvenkaWatch = true;
  var load = function () {
    try { return JSON.parse(sessionStorage.getItem(key)) || {state: '', carried: [], pending: 0}; }
    catch (e) { return {state: 'failed', carried: [], pending: 0}; }
  };
  var save = function (r) { try { sessionStorage.setItem(key, JSON.stringify(r)); } catch (e) {} };
  var final = function (r) { return r.state === 'failed' || r.state.indexOf('refused') === 0; };
  var add = function (r, rows) { rows.forEach(function (id) { if (r.carried.indexOf(id) < 0) r.carried.push(id); }); };
  var pairsOf = function (body) {
    var pairs = [];
    var take = function (v, k) { if (typeof v === 'string') pairs.push([k, v]); };
    if (body === null || body === undefined) return pairs;
    if (typeof FormData !== 'undefined' && body instanceof FormData) { body.forEach(take); return pairs; }
    if (typeof URLSearchParams !== 'undefined' && body instanceof URLSearchParams) { body.forEach(take); return pairs; }
    if (typeof body === 'string') {
      try { new URLSearchParams(body).forEach(take); } catch (e) {}
      pairs.push(['', body]);
    }
    // A Blob or a stream cannot be read here: it carries nothing that can be seen.
    return pairs;
  };
  var carriedBy = function (pairs) {
    var seen = {}, tokens = {};
    pairs.forEach(function (p) {
      seen[p[0] + '\u0000' + p[1]] = true;
      p[1].split(/[^0-9A-Za-z_.\-]+/).forEach(function (t) { if (t) tokens[t] = true; });
    });
    return (window.__osvenkaRows || []).filter(function (row) {
      return (row[1] !== '' && seen[row[1] + '\u0000' + row[2]]) || (row[3] && tokens[row[2]]);
    }).map(function (row) { return row[0]; });
  };
  var isPost = function (form) { return String(form.method).toLowerCase() === 'post'; };
  var writes = function (m) { m = String(m || 'GET').toUpperCase(); return m !== 'GET' && m !== 'HEAD'; };
  var noteForm = function (form, submitter) {
    if (!isPost(form)) return;
    var data;
    try { data = submitter ? new FormData(form, submitter) : new FormData(form); } catch (e) { data = new FormData(form); }
    var rows = carriedBy(pairsOf(data));
    if (!rows.length) return;
    var r = load();
    if (final(r)) return;
    add(r, rows);
    r.state = 'form';
    save(r);
  };
  var sending = function (rows) {
    if (!rows.length) return null;
    var r = load();
    r.pending += 1;
    save(r);
    return function (status) {
      var r = load();
      r.pending = Math.max(0, r.pending - 1);
      if (!final(r)) {
        if (status >= 200 && status < 400) { add(r, rows); if (r.state !== 'form') r.state = 'answered'; }
        else r.state = status ? 'refused ' + status : 'failed';
      }
      save(r);
    };
  };
  var submit = HTMLFormElement.prototype.submit;
  HTMLFormElement.prototype.submit = function () {
    noteForm(this, null);
    return submit.apply(this, arguments);
  };
  window.addEventListener('submit', function (ev) {
    if (!ev.defaultPrevented && ev.target) noteForm(ev.target, ev.submitter);
  });
  if (window.fetch) {
    var fetch0 = window.fetch;
    window.fetch = function (input, init) {
      var method = (init && init.method) || (input && input.method);
      var done = writes(method) ? sending(carriedBy(pairsOf(init && init.body))) : null;
      var answer = fetch0.apply(this, arguments);
      if (done) answer.then(function (res) { done(res.status); }, function () { done(0); });
      return answer;
    };
  }
  var open0 = XMLHttpRequest.prototype.open, send0 = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.open = function (method) {
    this.__osvenkaMethod = method;
    return open0.apply(this, arguments);
  };
  XMLHttpRequest.prototype.send = function (body) {
    var done = writes(this.__osvenkaMethod) ? sending(carriedBy(pairsOf(body))) : null;
    if (done) this.addEventListener('loadend', function () { done(this.status); });
    return send0.apply(this, arguments);
  };
}
return true;
)JS";

// What the page noted, and the HTTP status of the page now shown (0 where
// the browser does not tell).
const char* const read_post_script = R"JS(
var v = null;
try { v = sessionStorage.getItem('osvenka.post'); } catch (e) {}
var nav = performance.getEntriesByType('navigation')[0];
return [v || '', nav && typeof nav.responseStatus === 'number' ? nav.responseStatus : 0];
)JS";

struct PostState {
    std::string state;  // "", "form", "answered", "refused <status>", "failed"
    std::set<std::string> carried;
    int pending = 0;
    int status = 0;     // of the page now shown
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

// What the page noted; nullopt while a dialog the page opened next is in
// the way (the driver closes it as it answers), so that it is asked again.
// A note that cannot be read is a page that took no note.
std::optional<PostState> post_state(wd::Session& s) {
    wd::json v;
    try {
        v = wd::execute_script(s, read_post_script);
    } catch (const wd::WebDriverError& e) {
        if (e.code == wd::ErrorCode::UnexpectedAlertOpen) return std::nullopt;
        throw;
    }
    PostState state;
    if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_number_integer()) return state;
    state.status = v[1].get<int>();
    const auto note = wd::json::parse(v[0].get<std::string>(), nullptr, false);
    if (!note.is_object() || !note.contains("state") || !note["state"].is_string()) return state;
    state.state = note["state"].get<std::string>();
    if (note.contains("pending") && note["pending"].is_number_integer()) state.pending = note["pending"].get<int>();
    if (note.contains("carried") && note["carried"].is_array())
        for (const auto& id : note["carried"])
            if (id.is_string()) state.carried.insert(id.get<std::string>());
    return state;
}

// After the dialog was accepted: was the action's own request sent and
// answered, and which rows did it carry? A post starts within moments of
// the dialog; its answer comes within the page-load bound. Prints what
// went wrong.
Sent await_post(wd::Session& s, const wd::Element& button, const std::string& dialog) {
    using clock = std::chrono::steady_clock;
    const auto accepted = clock::now();
    const auto refused = [](std::string line) {
        print_line(line);
        return Sent{Outcome::Refused, {}};
    };
    for (;;) {
        const bool page_gone = unless_dialog([&] { return wd::element_gone(s, button); }, false);
        const auto read = post_state(s);
        const auto waited = clock::now() - accepted;
        if (!read) {
            // A page that keeps opening dialogs still ends within the bound.
            if (waited >= common_data.timing.page_load) {
                print_line("ダイアログ「" + dialog + "」を閉じたあと、ページが次々にダイアログを開くため、送信を確かめられませんでした。");
                return {Outcome::Failed, {}};
            }
            pause_for(common_data.timing.dialog_poll);
            continue;
        }
        const PostState& state = *read;
        if (state.state.rfind("refused", 0) == 0 || state.state == "failed")
            return refused("サイトが送信を受け付けませんでした（" + state.state + "）。");
        if (state.state == "answered" && state.pending == 0) return {Outcome::Posted, state.carried};
        if (state.state == "form" && page_gone && state.pending == 0) {
            if (state.status >= 200 && state.status < 400) return {Outcome::Posted, state.carried};
            if (state.status >= 400)
                return refused("サイトが送信を受け付けませんでした（HTTP " + std::to_string(state.status) + "）。");
            print_line("ダイアログ「" + dialog + "」を閉じて送信しましたが、サイトの応答を確かめられませんでした。");
            return {Outcome::Failed, {}};
        }
        if (state.state.empty() && state.pending == 0) {
            if (page_gone)
                return refused("ダイアログ「" + dialog + "」を閉じたあと、ページは読み込み直されましたが、送信はされませんでした。");
            if (waited >= common_data.timing.implicit_wait)
                return refused("ダイアログ「" + dialog + "」を閉じましたが、ページは送信されませんでした。");
        } else if (waited >= common_data.timing.page_load) {
            print_line("ダイアログ「" + dialog + "」を閉じて送信しましたが、サイトから応答がありませんでした。");
            return {Outcome::Failed, {}};
        }
        pause_for(common_data.timing.dialog_poll);
    }
}

wd::json rows_arg(const std::vector<TickedRow>& ticked) {
    auto rows = wd::json::array();
    for (const auto& r : ticked) rows.push_back({r.id, r.name, r.value, r.value_tells});
    return wd::json::array({rows});
}

// Clicks a button that asks for confirmation, waits for the dialog and
// accepts it; then learns whether the action's own request went out with
// the ticked rows and the site answered it, since a relist that was never
// sent must not lead to a delete. With `cap_rows`, a dialog that names
// more rows than were ticked is dismissed. Any failure prints `failure`.
Sent confirmed_click(wd::Session& s, const std::vector<TickedRow>& ticked, const char* css, bool pause_after_click,
                     bool cap_rows, const char* failure) {
    try {
        const wd::Element button = wd::find_element(s, wd::by_css(css));
        if (wd::execute_script(s, watch_posts_script, rows_arg(ticked)) != true) {
            // Without the watch nothing could prove the action was sent.
            print_line("ページの送信を確かめられないため、送信しませんでした。");
            print_line(failure);
            return {Outcome::Failed, {}};
        }
        wd::click(s, button);
        if (pause_after_click) pause_for(common_data.timing.step_pause);
        wd::wait_for_alert(s, common_data.timing.dialog_wait, common_data.timing.dialog_poll, pause_for);
        const std::string dialog = wd::alert_text(s).value_or("");
        pause_for(common_data.timing.step_pause);
        if (const auto named = rows_named_in_dialog(dialog);
            cap_rows && named && *named > static_cast<long long>(ticked.size())) {
            wd::dismiss_alert(s);
            print_line("確認のダイアログ「" + dialog + "」が、選択した" + std::to_string(ticked.size()) +
                       "件より多い行を対象にしているため、キャンセルしました。");
            print_line(failure);
            return {Outcome::Refused, {}};
        }
        wd::accept_alert(s);
        pause_for(common_data.timing.step_pause);
        Sent sent = await_post(s, button, dialog);
        if (sent.outcome != Outcome::Posted) print_line(failure);
        return sent;
    } catch (const wd::Error&) {
        // A browser quit because the tool is closing is no failure to report.
        if (!common_data.flag_closing) print_line(failure);
        return {Outcome::Failed, {}};
    }
}

}  // namespace

Sent submit(wd::Session& s, const std::vector<TickedRow>& ticked) {
    return confirmed_click(s, ticked, site::css_submit, true, false, "一括再出品ボタンのクリックに失敗しました。");
}

Sent delete_rows(wd::Session& s, const std::vector<TickedRow>& ticked) {
    return confirmed_click(s, ticked, site::css_delete, false, true, "削除ボタンのクリックに失敗しました。");
}
