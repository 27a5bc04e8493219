// Put into every frame of the tab before the page's own scripts run (and,
// where the browser would not take it so, into the page as the tool is
// about to click): it notes which requests the tool's own click caused —
// those that start within the handling of that click, the confirmation
// the tool accepted or the submission they started, never in a timer or a
// later event (a request after an await is not the click's: the safe
// side) —, what each carried as the page handed it over, how each was
// answered, and the one-button dialogs the page opened. It judges
// nothing: the tool does, from this note and from what left the browser.
// The note lives in the tab's session storage, which outlives the page.
(function () {
  //@include _note.js
  if (window[osvenkaNote.watch]) return;
  window[osvenkaNote.watch] = true;
  var key = osvenkaNote.key;
  // The action (the button the tool clicks, and that click) lives in the
  // tab's top window; a frame of the same site reads it there.
  var act = function () {
    try { return window.top[osvenkaNote.action] || null; } catch (e) { return null; }
  };
  var edit = function (change) {
    var n;
    try { n = JSON.parse(sessionStorage.getItem(key)); } catch (e) { return -1; }
    if (!n || !Array.isArray(n.events)) return -1;
    var at = change(n.events);
    try { sessionStorage.setItem(key, JSON.stringify(n)); } catch (e) {}
    return at;
  };
  var add = function (entry) {
    if (!act()) return -1;
    return edit(function (events) { events.push(entry); return events.length - 1; });
  };
  var set = function (at, fields) {
    if (at < 0) return;
    edit(function (events) {
      if (events[at]) Object.keys(fields).forEach(function (k) { events[at][k] = fields[k]; });
    });
  };

  window.addEventListener('click', function (ev) {
    var a = act();
    if (!a || !ev.isTrusted || !a.button || !(ev.target === a.button || a.button.contains(ev.target))) return;
    a.click = ev;
    a.clickTask = true;
    setTimeout(function () { a.clickTask = false; }, 0);
  }, true);
  var caused = function () { return osvenkaNote.caused(act(), window.event); };

  var alert0 = window.alert;
  window.alert = function () {
    quietly(function () { return add({kind: 'alert', caused: caused()}); });
    return alert0.apply(this, arguments);
  };

  // A body as text the tool can read, with the type it goes as; `known`
  // false where the page handed over something that cannot be read here.
  var encoded = function (entries) {
    var out = new URLSearchParams();
    entries.forEach(function (v, k) { out.append(k, typeof v === 'string' ? v : ''); });
    return out.toString();
  };
  var form_type = 'application/x-www-form-urlencoded';
  var bodyOf = function (body, type) {
    if (body === null || body === undefined) return {b: '', ct: type || '', known: true};
    if (typeof body === 'string') return {b: body, ct: type || 'text/plain', known: true};
    if (body instanceof URLSearchParams) return {b: body.toString(), ct: form_type, known: true};
    if (body instanceof FormData) return {b: encoded(body), ct: form_type, known: true};
    if (body instanceof Blob) {
      return body.text().then(function (t) { return {b: t, ct: type || body.type, known: true}; },
                              function () { return {b: '', ct: '', known: false}; });
    }
    if (body instanceof ArrayBuffer || ArrayBuffer.isView(body)) {
      try { return {b: new TextDecoder().decode(body), ct: type || '', known: true}; } catch (e) {}
    }
    return {b: '', ct: '', known: false};
  };
  var absolute = function (url) {
    try { return new URL(String(url), document.baseURI).href; } catch (e) { return String(url); }
  };
  // Notes a request the click caused; `body` may be a promise of its
  // reading. Returns where its answer is to be noted.
  var request = function (method, url, type, body, navigates) {
    if (!caused()) return -1;
    var at = add({kind: 'request', method: String(method || 'GET').toUpperCase(), url: absolute(url), type: type,
                  navigates: !!navigates, read: false, status: null});
    var read = function (b) { set(at, {body: b.b, contentType: b.ct, known: b.known, read: true}); };
    if (body && typeof body.then === 'function') body.then(read);
    else read(body);
    return at;
  };
  var answered = function (at, status) { set(at, {status: status}); };
  // The page's own call goes on whatever becomes of the note.
  var quietly = function (note) {
    try { return note(); } catch (e) { return -1; }
  };

  // A form's submission, however it is started: its handlers done, a
  // navigation a task later, answered by the page that replaces this one.
  var formData = function (form, submitter) {
    try { return submitter ? new FormData(form, submitter) : new FormData(form); } catch (e) { return new FormData(form); }
  };
  var submitted = function (form, submitter) {
    var data = formData(form, submitter), method = String(form.method || 'get').toUpperCase();
    var target = (submitter && submitter.getAttribute('formaction')) || form.action;
    if (method !== 'POST') {
      var address = new URL(absolute(target));
      address.search = encoded(data);
      return request('GET', address.href, 'Document', bodyOf(null), true);
    }
    return request('POST', target, 'Document', {b: encoded(data), ct: form_type, known: true}, true);
  };
  var submit0 = HTMLFormElement.prototype.submit;
  HTMLFormElement.prototype.submit = function () {
    var form = this;
    quietly(function () { return submitted(form, null); });
    return submit0.apply(this, arguments);
  };
  window.addEventListener('submit', function (ev) {
    if (!ev.defaultPrevented && ev.target) quietly(function () { return submitted(ev.target, ev.submitter); });
  });
  // Any other navigation the click caused — a link, an address set by a
  // script —, as the browser starts it.
  if (window.navigation && typeof navigation.addEventListener === 'function') {
    navigation.addEventListener('navigate', function (ev) {
      if (ev.formData || !ev.destination) return;
      quietly(function () { return request('GET', ev.destination.url, 'Document', bodyOf(null), true); });
    });
  }

  var typeOf = function (headers) {
    try { return new Headers(headers || {}).get('content-type') || ''; } catch (e) { return ''; }
  };
  if (window.fetch) {
    var fetch0 = window.fetch;
    window.fetch = function (input, init) {
      var at = quietly(function () {
        var isRequest = typeof Request !== 'undefined' && input instanceof Request;
        var method = (init && init.method) || (isRequest ? input.method : 'GET');
        var url = isRequest ? input.url : input;
        var type = typeOf(init && init.headers) || (isRequest ? input.headers.get('content-type') || '' : '');
        var body = init && 'body' in init ? bodyOf(init.body, type)
                 : isRequest ? input.clone().text().then(function (t) { return {b: t, ct: type, known: true}; },
                                                          function () { return {b: '', ct: '', known: false}; })
                 : bodyOf(null);
        return request(method, url, 'Fetch', body, false);
      });
      var answer = fetch0.apply(this, arguments);
      if (at >= 0) answer.then(function (res) { answered(at, res.status); }, function () { answered(at, 0); });
      return answer;
    };
  }
  var open0 = XMLHttpRequest.prototype.open, send0 = XMLHttpRequest.prototype.send;
  var header0 = XMLHttpRequest.prototype.setRequestHeader;
  XMLHttpRequest.prototype.open = function (method, url) {
    this.__osvenka = {method: method, url: url, type: ''};
    return open0.apply(this, arguments);
  };
  XMLHttpRequest.prototype.setRequestHeader = function (name, value) {
    if (this.__osvenka && String(name).toLowerCase() === 'content-type') this.__osvenka.type = String(value);
    return header0.apply(this, arguments);
  };
  XMLHttpRequest.prototype.send = function (body) {
    var xhr = this, o = xhr.__osvenka || {method: 'GET', url: '', type: ''};
    var at = quietly(function () { return request(o.method, o.url, 'XHR', bodyOf(body, o.type), false); });
    if (at >= 0) xhr.addEventListener('loadend', function () { answered(at, xhr.status); });
    return send0.apply(xhr, arguments);
  };
  if (navigator.sendBeacon) {
    var beacon0 = navigator.sendBeacon;
    // A beacon is never answered to the page.
    navigator.sendBeacon = function (url, data) {
      quietly(function () { return request('POST', url, 'Ping', bodyOf(data), false); });
      return beacon0.apply(this, arguments);
    };
  }
})();
