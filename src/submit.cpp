// Sending the two confirmed bulk actions and knowing whether they were
// really sent, and for which rows: apart from the pass, since "sent" is
// what every delete rests on and is read from the action's own request,
// not from the button or from whatever else the page sends.
#include "submit.h"

#include "common_data.h"
#include "common_func.h"
#include "request_judge.h"
#include "site.h"
#include "platform/devtools.h"
#include "platform/pacing.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace {

// Put into the page right before the button is clicked, with what the
// action may and must carry. A request is the action only when the tool's
// own click caused it — it starts within the handling of that click, the
// confirmation the tool accepted or the submission they started, never in
// a timer or a later event (a request after an await counts as unsent:
// the safe side) — and only when it carries the ticked rows and, for the
// relist, the values the tool set in the form, however it goes: a form's
// submission, fetch or XHR with any readable body, a beacon. Analytics, a
// pre-check, an autosave say nothing. A one-button dialog is the page
// refusing. A delete's request is judged before it leaves: one that
// carries a row the relist before did not name, no row at all, or a body
// that cannot be read is stopped, never sent. The note lives in the tab's
// session storage, which outlives the page; a refusal or a stop stays.
const char* const watch_posts_script = R"JS(
var cfg = arguments[0], button = arguments[1], key = 'osvenka.post';
try { sessionStorage.setItem(key, JSON.stringify({state: '', carried: [], pending: 0})); } catch (e) { return false; }
// What this action is: its rows, the values the tool set in its form (as
// the form holds them now), the button the tool clicks.
var fills = (cfg.fields || []).map(function (name) {
  var el = document.querySelector('[name="' + name.replace(/["\\]/g, '\\$&') + '"]');
  return [name, el ? String(el.value) : ''];
});
window.__osvenkaAction = {rows: cfg.rows, known: cfg.known || cfg.rows, allowed: cfg.allowed || null, fills: fills,
                          button: button, click: null, clickTask: false};
if (!window.__osvenkaWatch) {
  window.__osvenkaWatch = true;
  var act = function () { return window.__osvenkaAction; };
  var load = function () {
    try { return JSON.parse(sessionStorage.getItem(key)) || {state: 'failed', carried: [], pending: 0}; }
    catch (e) { return {state: 'failed', carried: [], pending: 0}; }
  };
  var save = function (r) { try { sessionStorage.setItem(key, JSON.stringify(r)); } catch (e) {} };
  var final = function (r) { return r.state === 'failed' || r.state === 'alert' || /^(refused|blocked)/.test(r.state); };
  var add = function (r, rows) { rows.forEach(function (id) { if (r.carried.indexOf(id) < 0) r.carried.push(id); }); };

  // Caused by the tool's own click: within the handling of that click (a
  // confirm() inside it included), or of the submission it started.
  // A timer, an interval or another event that fires later is not.
  window.addEventListener('click', function (ev) {
    var a = act();
    if (!ev.isTrusted || !a.button || !(ev.target === a.button || a.button.contains(ev.target))) return;
    a.click = ev;
    a.clickTask = true;
    setTimeout(function () { a.clickTask = false; }, 0);
  }, true);
  var caused = function () {
    var a = act(), e = window.event;
    if (!a.click) return false;
    if (a.click.eventPhase !== 0) return true;
    return !!(a.clickTask && e && e.type === 'submit');
  };
  // Over once the click's handling is: nothing after it is caused by it.
  var handled = function () { var a = act(); return !!a.click && a.click.eventPhase === 0 && !a.clickTask; };

  // A one-button dialog is the page refusing; nothing after it is the action.
  var alert0 = window.alert;
  window.alert = function () {
    var r = load();
    if (!final(r)) {
      r.alerted = true;
      if (caused()) r.state = 'alert';
      save(r);
    }
    return alert0.apply(window, arguments);
  };

  // A body as the pairs it carries, or a promise of them; null where it
  // cannot be read.
  var flatten = function (v, k, pairs) {
    if (v === null || v === undefined) return;
    if (Array.isArray(v)) { v.forEach(function (x) { flatten(x, k, pairs); }); return; }
    if (typeof v === 'object') { Object.keys(v).forEach(function (n) { flatten(v[n], n, pairs); }); return; }
    pairs.push([k, String(v)]);
  };
  var fromText = function (text) {
    var pairs = [], t = String(text).trim();
    if (t.charAt(0) === '{' || t.charAt(0) === '[') {
      try { flatten(JSON.parse(t), '', pairs); return pairs; } catch (e) {}
    }
    if (t.indexOf('=') >= 0) {
      try { new URLSearchParams(t).forEach(function (v, k) { pairs.push([k, v]); }); return pairs; } catch (e) {}
    }
    pairs.push(['', t]);
    return pairs;
  };
  var fromEntries = function (body) {
    var pairs = [];
    body.forEach(function (v, k) { pairs.push([k, typeof v === 'string' ? v : '']); });
    return pairs;
  };
  var bodyPairs = function (body) {
    if (body === null || body === undefined) return [];
    if (typeof body === 'string') return fromText(body);
    if (body instanceof FormData || body instanceof URLSearchParams) return fromEntries(body);
    if (body instanceof Blob) return body.text().then(fromText, function () { return null; });
    if (body instanceof ArrayBuffer || ArrayBuffer.isView(body)) {
      try { return fromText(new TextDecoder().decode(body)); } catch (e) { return null; }
    }
    return null;
  };
  var keyIs = function (k, name) {
    return k === name || k.slice(-name.length - 2) === '[' + name + ']' || k.slice(-name.length - 1) === '.' + name;
  };
  var tokensOf = function (v) { return v.split(/[^0-9A-Za-z_.\-]+/).filter(function (t) { return t; }); };
  // The rows of `rows` that the pairs carry: a box by its name and value,
  // or by a value that no other box of the page has.
  var isFill = function (k) { return act().fills.some(function (f) { return keyIs(k, f[0]); }); };
  var carriedBy = function (pairs, rows) {
    var seen = {}, tokens = {};
    pairs.forEach(function (p) {
      seen[p[0] + '\u0000' + p[1]] = true;
      // A closing time 「21時から22時」 names no rows 21 and 22.
      if (!isFill(p[0])) tokensOf(p[1]).forEach(function (t) { tokens[t] = true; });
    });
    return rows.filter(function (row) {
      return (row[1] !== '' && seen[row[1] + '\u0000' + row[2]]) || (row[3] && tokens[row[2]]);
    }).map(function (row) { return row[0]; });
  };
  // The values the tool set, each as it set it: a value it chose or typed
  // is carried as it is, a field it left empty is empty or left out.
  var carriesFills = function (pairs) {
    return act().fills.every(function (f) {
      var found = pairs.filter(function (p) { return keyIs(p[0], f[0]); });
      if (f[1] === '') return found.every(function (p) { return p[1] === ''; });
      return found.length > 0 && found.every(function (p) { return p[1] === f[1]; });
    });
  };
  // Why a delete may not go: a row the relist before did not name, a
  // box like the rows' that is no row of the list, a field that carries
  // rows and something else, or no row at all (a select-all flag).
  var shape = function (name) { return name.replace(/[0-9]+/g, '#'); };
  var deleteProblem = function (pairs) {
    var a = act(), allowed = {}, allowedValues = {}, names = {}, boxes = {};
    a.allowed.forEach(function (id) { allowed[id] = true; });
    a.known.forEach(function (row) {
      if (row[1] !== '') { names[shape(row[1])] = true; boxes[row[1] + '\u0000' + row[2]] = row[0]; }
      if (allowed[row[0]] && row[3]) allowedValues[row[2]] = true;
    });
    var rows = carriedBy(pairs, a.known);
    if (!rows.length) return 'norows';
    if (rows.some(function (id) { return !allowed[id]; })) return 'unnamed';
    var rowKeys = {};
    pairs.forEach(function (p) {
      if (tokensOf(p[1]).some(function (t) { return allowedValues[t]; })) rowKeys[p[0]] = true;
    });
    var stray = pairs.some(function (p) {
      var box = boxes[p[0] + '\u0000' + p[1]];
      if (p[0] !== '' && names[shape(p[0])] && p[1] !== '' && !(box !== undefined && allowed[box])) return true;
      return rowKeys[p[0]] && tokensOf(p[1]).some(function (t) { return !allowedValues[t]; });
    });
    return stray ? 'unnamed' : '';
  };

  // What a request the page sends is to this action: the action itself
  // (tracked to its answer), nothing, or, for a delete, stopped.
  var relistMode = function () { return act().allowed === null; };
  var judge = function (pairs, wasCaused) {
    var a = act(), r = load();
    if (relistMode()) {
      if (pairs === null || !wasCaused || r.alerted || final(r)) return {go: true};
      var rows = carriedBy(pairs, a.rows);
      return rows.length && carriesFills(pairs) ? {go: true, rows: rows} : {go: true};
    }
    if (pairs === null) return wasCaused ? {go: false, why: 'unreadable'} : {go: true};
    var carries = carriedBy(pairs, a.known).length > 0;
    if (!wasCaused) return carries ? {go: false, why: 'uncaused'} : {go: true};
    if (r.alerted) return {go: false, why: 'alerted'};
    var problem = deleteProblem(pairs);
    return problem ? {go: false, why: problem} : {go: true, rows: carriedBy(pairs, a.known)};
  };
  var block = function (why) {
    var r = load();
    if (!final(r)) r.state = 'blocked ' + why;
    save(r);
  };
  var hold = function () { var r = load(); r.pending += 1; save(r); };
  var release = function () { var r = load(); r.pending = Math.max(0, r.pending - 1); save(r); };
  // An action request on its way: its rows count once it is answered below 400.
  var answered = function (rows) {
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
  var writes = function (m) { m = String(m || 'GET').toUpperCase(); return m !== 'GET' && m !== 'HEAD'; };
  // Reads a body (at once, or once a Blob or a Request is read), judges
  // it, and sends it only where the judgement lets it go. `send` starts
  // the request and hands its status to the callback it is given.
  var route = function (body, wasCaused, send, stopped) {
    var go = function (pairs) {
      var j = judge(pairs, wasCaused);
      if (!j.go) { block(j.why); return stopped(); }
      if (j.rows && j.rows.length) { hold(); return send(answered(j.rows)); }
      return send(null);
    };
    if (body && typeof body.then === 'function') {
      hold();
      return body.then(function (pairs) { release(); return go(pairs); });
    }
    return go(body);
  };

  // Submissions of a posting form: checked first, noted once no handler
  // stopped them.
  var isPost = function (form) { return String(form.method).toLowerCase() === 'post'; };
  var formPairs = function (form, submitter) {
    var data;
    try { data = submitter ? new FormData(form, submitter) : new FormData(form); } catch (e) { data = new FormData(form); }
    return fromEntries(data);
  };
  var formJudgement = function (form, submitter) {
    return isPost(form) ? judge(formPairs(form, submitter), caused()) : {go: true};
  };
  var noteForm = function (j) {
    if (!j.rows || !j.rows.length) return;
    var r = load();
    if (final(r)) return;
    add(r, j.rows);
    r.state = 'form';
    save(r);
  };
  var submit0 = HTMLFormElement.prototype.submit;
  HTMLFormElement.prototype.submit = function () {
    var j = formJudgement(this, null);
    if (!j.go) { block(j.why); return; }
    noteForm(j);
    return submit0.apply(this, arguments);
  };
  window.addEventListener('submit', function (ev) {
    var j = ev.target ? formJudgement(ev.target, ev.submitter) : {go: true};
    if (!j.go) { block(j.why); ev.preventDefault(); ev.stopImmediatePropagation(); }
  }, true);
  window.addEventListener('submit', function (ev) {
    if (!ev.defaultPrevented && ev.target) noteForm(formJudgement(ev.target, ev.submitter));
  });

  if (window.fetch) {
    var fetch0 = window.fetch;
    window.fetch = function (input, init) {
      var self = this, args = arguments, isRequest = typeof Request !== 'undefined' && input instanceof Request;
      var method = (init && init.method) || (isRequest ? input.method : 'GET');
      if (!writes(method)) return fetch0.apply(self, args);
      var body = init && 'body' in init ? bodyPairs(init.body)
               : isRequest ? input.clone().text().then(fromText, function () { return null; }) : [];
      return route(body, caused(), function (done) {
        var answer = fetch0.apply(self, args);
        if (done) answer.then(function (res) { done(res.status); }, function () { done(0); });
        return answer;
      }, function () { return Promise.reject(new TypeError('Failed to fetch')); });
    };
  }
  var open0 = XMLHttpRequest.prototype.open, send0 = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.open = function (method) {
    this.__osvenkaMethod = method;
    return open0.apply(this, arguments);
  };
  XMLHttpRequest.prototype.send = function (body) {
    var xhr = this, args = arguments;
    if (!writes(xhr.__osvenkaMethod)) return send0.apply(xhr, args);
    route(bodyPairs(body), caused(), function (done) {
      if (done) xhr.addEventListener('loadend', function () { done(xhr.status); });
      return send0.apply(xhr, args);
    }, function () {});
  };
  if (navigator.sendBeacon) {
    var beacon0 = navigator.sendBeacon;
    // A beacon is never answered to the page: it is never a relist the
    // site judged, and a delete's goes out only as the others do.
    navigator.sendBeacon = function (url, data) {
      var nav = this, args = arguments, judged = route(bodyPairs(data), caused(), function (done) {
        if (done) release();
        return beacon0.apply(nav, args);
      }, function () { return false; });
      return typeof judged === 'boolean' ? judged : true;
    };
  }
}
return true;
)JS";

// What the page noted, the HTTP status of the page now shown (0 where the
// browser does not tell), whether the page is done handling the tool's
// click (false where the page changed or never saw the click), and, given
// the relist form's field names, whether the page shows that form again,
// as a confirmation step or a validation error answered 200 would: then
// what it says, its first error text or its heading; else null.
const char* const read_post_script = R"JS(
var v = null;
try { v = sessionStorage.getItem('osvenka.post'); } catch (e) {}
var nav = performance.getEntriesByType('navigation')[0];
var a = window.__osvenkaAction;
var again = null;
if (arguments[0]) {
  var shown = function (e) { return e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden'; };
  var text = function (e) { return e.textContent.replace(/\s+/g, ' ').trim(); };
  if (arguments[0].some(function (name) { return Array.prototype.some.call(document.getElementsByName(name), shown); })) {
    var said = Array.prototype.filter.call(
      document.querySelectorAll('.error, .errors, .alert, .text-danger, .invalid-feedback, .has-error, [role=alert]'),
      function (e) { return shown(e) && text(e); });
    var heading = Array.prototype.filter.call(document.querySelectorAll('h1, h2, h3'),
                                              function (e) { return shown(e) && text(e); });
    again = said.length ? text(said[0]) : heading.length ? text(heading[0]) : document.title;
  }
}
return [v || '', nav && typeof nav.responseStatus === 'number' ? nav.responseStatus : 0,
        !!(a && a.click && a.click.eventPhase === 0 && !a.clickTask), again];
)JS";

struct PostState {
    // "", "form", "answered", "refused <status>", "failed", "alert",
    // "blocked <why>"
    std::string state;
    std::set<std::string> carried;
    int pending = 0;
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

// What the page noted; nullopt while a dialog the page opened next is in
// the way (the driver closes it as it answers), so that it is asked again.
// A note that cannot be read is a page that took no note.
std::optional<PostState> post_state(wd::Session& s, bool relist) {
    wd::json v;
    try {
        v = wd::execute_script(s, read_post_script,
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
    if (!note.is_object() || !note.contains("state") || !note["state"].is_string()) return state;
    state.state = note["state"].get<std::string>();
    if (note.contains("pending") && note["pending"].is_number_integer()) state.pending = note["pending"].get<int>();
    if (note.contains("carried") && note["carried"].is_array())
        for (const auto& id : note["carried"])
            if (id.is_string()) state.carried.insert(id.get<std::string>());
    return state;
}

// Why a delete was stopped before it left, for the console.
std::string stopped_because(const std::string& why, const std::string& key = {}) {
    if (why == "extra")
        return "削除の送信に、一覧のフォームになかった指定（" + key + "）が含まれていたため、送信を止めました。";
    if (why == "unnamed") return "削除の送信に、直前の再出品で送っていない行が含まれていたため、送信を止めました。";
    if (why == "norows") return "削除の送信に行の指定がなかった（すべて選択などの指定だけでした）ため、送信を止めました。";
    if (why == "unreadable") return "削除の送信内容を読み取れなかったため、送信を止めました。";
    if (why == "uncaused") return "削除ボタンのクリックによらない送信に一覧の行が含まれていたため、送信を止めました。";
    if (why == "alerted") return "ページが削除を受け付けないと伝えたあとの送信だったため、送信を止めました。";
    return "削除の送信を止めました（" + why + "）。";
}

// What the page's forms hold when the tool clicks: a delete may carry
// these besides its rows, and nothing else.
const char* const held_pairs_script = R"JS(
var out = [];
Array.prototype.forEach.call(document.forms, function (form) {
  Array.prototype.forEach.call(form.elements, function (e) {
    if (!e.name || e.disabled) return;
    var type = String(e.type || '').toLowerCase();
    if ((type === 'checkbox' || type === 'radio') && !e.checked) return;
    if (type === 'submit' || type === 'button' || type === 'reset' || type === 'file') return;
    if (e.options && e.multiple) {
      Array.prototype.forEach.call(e.options, function (o) { if (o.selected) out.push([e.name, o.value]); });
      return;
    }
    out.push([e.name, String(e.value)]);
  });
});
return out;
)JS";

// A delete judged where it leaves the browser, whatever the page's own
// scripts do: from the tool's click until the answer has been read, every
// request the tab sends waits at the network layer and goes only when it
// carries named rows and nothing else. What went, and its answer, is what
// the delete sent.
class DeleteGate {
public:
    DeleteGate(const std::string& socket_url, const std::string& tab, DeleteFacts facts)
        : record_(std::make_shared<Record>()) {
        record_->facts = std::move(facts);
        auto record = record_;
        devtools::HoldHooks hooks;
        hooks.judge = [record](const devtools::Request& r) { return record->judge(r); };
        hooks.answered = [record](const devtools::Request& r, int status) { record->answered(r, status); };
        hold_ = std::make_unique<devtools::RequestHold>(socket_url, tab, std::move(hooks), common_data.timing.implicit_wait);
    }

    // The delete as the network layer saw it. Before the page is done
    // (`page_done` false) only a stop is final: which request the click
    // caused, only the page knows. Then nullopt while nothing carrying
    // rows has left or what left is not answered.
    std::optional<Sent> settled(bool page_done) const {
        std::lock_guard lock(record_->mutex);
        const Record& r = *record_;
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

    // The rows of the requests that left; empty while none has.
    std::set<std::string> rows_went() const {
        std::lock_guard lock(record_->mutex);
        return record_->carried;
    }

private:
    struct Record {
        DeleteFacts facts;
        mutable std::mutex mutex;
        std::set<std::string> carried;  // rows of the requests that went
        int going = 0;                  // of those, not answered yet
        int status = 0;                 // the worst answer
        bool unanswered = false;        // one of them failed on its way
        std::string stopped, key;       // why the first request was stopped
        // A request carried a row it may not: nothing more of the round goes.
        bool poisoned = false;

        devtools::Verdict judge(const devtools::Request& r) {
            const Judgement j = judge_delete_request(outgoing(r), facts);
            std::lock_guard lock(mutex);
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
    std::shared_ptr<Record> record_;
    std::unique_ptr<devtools::RequestHold> hold_;
};

// After the dialog was accepted: was the action's own request sent and
// answered — for a relist, judged: an answer that shows the relist form
// again is a refusal — and which rows did it carry? A post starts within
// the click's own handling; its answer comes within the page-load bound.
// Prints what went wrong.
Sent await_post(wd::Session& s, const wd::Element& button, const std::string& dialog, bool relist,
                const DeleteGate* gate) {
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
            // that left.
            if (page.outcome == Outcome::Posted && !went.empty()) return Sent{Outcome::Posted, went};
            if (page.outcome == Outcome::Posted || !went.empty()) return std::nullopt;
        }
        print_line(line);
        return page;
    };
    const auto refused = [&](const std::string& line) { return finish({Outcome::Refused, {}}, line); };
    const auto failed = [&](const std::string& line) { return finish({Outcome::Failed, {}}, line); };
    for (;;) {
        const bool page_gone = unless_dialog([&] { return wd::element_gone(s, button); }, false);
        const auto read = post_state(s, relist);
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
        } else if (state.state.rfind("blocked ", 0) == 0) {
            // Stopped in the page, before it could leave.
            print_line(stopped_because(state.state.substr(8)));
            return {Outcome::Refused, {}};
        } else if (state.state.rfind("refused", 0) == 0 || state.state == "failed") {
            done = refused("サイトが送信を受け付けませんでした（" + state.state + "）。");
        } else if (state.state == "answered" && state.pending == 0) {
            done = finish({Outcome::Posted, state.carried}, "");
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

wd::json rows_json(const std::vector<TickedRow>& rows) {
    auto out = wd::json::array();
    for (const auto& r : rows) out.push_back({r.id, r.name, r.value, r.value_tells});
    return out;
}

// Clicks a button that asks for confirmation, waits for the dialog and
// accepts it; then learns whether the action's own request went out with
// the ticked rows and the site answered it, since a relist that was never
// sent must not lead to a delete. `action` is what the page's watch is
// given. With `cap_rows`, a dialog that names more rows than were ticked
// is dismissed. Any failure prints `failure`.
Sent confirmed_click(wd::Session& s, const wd::json& action, size_t ticked, const char* css,
                     const DeleteFacts* deleting, const char* failure) {
    const bool relist = deleting == nullptr;
    // Nothing may be deleted that nobody judged where it leaves.
    std::optional<std::string> socket;
    if (deleting) {
        socket = wd::devtools_socket_url(s, common_data.timing.implicit_wait);
        if (!socket) throw NoDeleteGate();
    }
    try {
        const wd::Element button = wd::find_element(s, wd::by_css(css));
        if (wd::execute_script(s, watch_posts_script, wd::json::array({action, wd::element_arg(button)})) != true) {
            // Without the watch nothing could prove the action was sent.
            print_line("ページの送信を確かめられないため、送信しませんでした。");
            print_line(failure);
            return {Outcome::Failed, {}};
        }
        std::unique_ptr<DeleteGate> gate;
        if (deleting) {
            DeleteFacts facts = *deleting;
            const wd::json held = wd::execute_script(s, held_pairs_script);
            if (held.is_array())
                for (const auto& p : held)
                    if (p.is_array() && p.size() == 2 && p[0].is_string() && p[1].is_string())
                        facts.held.insert({p[0].get<std::string>(), p[1].get<std::string>()});
            try {
                gate = std::make_unique<DeleteGate>(*socket, wd::window_handle(s), std::move(facts));
            } catch (const devtools::Error&) {
                print_line("削除の送信をブラウザーの中で確かめる接続を開けなかったため、送信しませんでした。");
                print_line(failure);
                return {Outcome::Failed, {}};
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
        Sent sent = await_post(s, button, dialog, relist, gate.get());
        if (sent.outcome != Outcome::Posted) print_line(failure);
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

Sent submit(wd::Session& s, const std::vector<TickedRow>& ticked) {
    const wd::json action{{"rows", rows_json(ticked)}, {"fields", site::relist_fields}};
    return confirmed_click(s, action, ticked.size(), site::css_submit, nullptr,
                           "一括再出品ボタンのクリックに失敗しました。");
}

Sent delete_rows(wd::Session& s, const std::vector<TickedRow>& ticked, const std::vector<TickedRow>& listed,
                 const std::set<std::string>& named) {
    const wd::json action{{"rows", rows_json(ticked)}, {"known", rows_json(listed)}, {"allowed", named}};
    const DeleteFacts facts{listed, named, {}};
    return confirmed_click(s, action, ticked.size(), site::css_delete, &facts, "削除ボタンのクリックに失敗しました。");
}
