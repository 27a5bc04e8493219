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
  // by a value that no other box of the page has, or by the auction id
  // that the row alone shows.
  var isFill = function (k) { return act().fills.some(function (f) { return keyIs(k, f[0]); }); };
  var carriedBy = function (pairs, rows) {
    var seen = {}, tokens = {};
    pairs.forEach(function (p) {
      seen[p[0] + '\u0000' + p[1]] = true;
      // A closing time 「21時から22時」 names no rows 21 and 22.
      if (!isFill(p[0])) tokensOf(p[1]).forEach(function (t) { tokens[t] = true; });
    });
    return rows.filter(function (row) {
      return (row[1] !== '' && seen[row[1] + '\u0000' + row[2]]) || (row[3] && tokens[row[2]]) ||
        (row[4] && tokens[row[4]]);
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
      if (allowed[row[0]] && row[4]) allowedValues[row[4]] = true;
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
  // A navigation the click caused, however it was started — a link, an
  // address set by a script, a form sent by GET (its navigation comes a
  // task later, so it is noted as it is submitted) or through a submit()
  // the page kept: what it carried is read where it leaves the browser.
  var noteNavigation = function () {
    if (!caused()) return;
    var r = load();
    if (final(r) || r.state) return;
    r.state = 'navigated';
    save(r);
  };
  if (window.navigation && typeof navigation.addEventListener === 'function')
    navigation.addEventListener('navigate', noteNavigation);
  var submit0 = HTMLFormElement.prototype.submit;
  HTMLFormElement.prototype.submit = function () {
    var j = formJudgement(this, null);
    if (!j.go) { block(j.why); return; }
    noteForm(j);
    if (!isPost(this)) noteNavigation();
    return submit0.apply(this, arguments);
  };
  window.addEventListener('submit', function (ev) {
    var j = ev.target ? formJudgement(ev.target, ev.submitter) : {go: true};
    if (!j.go) { block(j.why); ev.preventDefault(); ev.stopImmediatePropagation(); }
  }, true);
  window.addEventListener('submit', function (ev) {
    if (ev.defaultPrevented || !ev.target) return;
    noteForm(formJudgement(ev.target, ev.submitter));
    if (!isPost(ev.target)) noteNavigation();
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
