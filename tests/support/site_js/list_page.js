// The list page's own script, as shop back-ends write theirs. The page sets
// `site` before it: {lateRow, everyId, boxesAsTheyAre, loseTicks,
// relist: {kind, after}, deleting: {kind, question, after}, keepaliveMs,
// analyticsMs, autosave, late, grid}; `after` names what a bulk button does once its
// dialog was confirmed (AfterConfirm in fake_site.h).

// Kept at load, before any script of a visitor's can patch them.
var savedSubmit = HTMLFormElement.prototype.submit, savedFetch = window.fetch;
var lateRow = site.lateRow;

function asJson(f) {
  var o = {};
  new FormData(f).forEach(function (v, k) { if (k in o) { o[k] = [].concat(o[k], v); } else o[k] = v; });
  o.ids = o.ids ? String(o.ids).split(',').map(Number) : [];
  return o;
}
function selectAll() {
  if (window.gridApi) { gridApi.selectAll(); return; }
  if (lateRow) {
    document.getElementById('rows').insertAdjacentHTML('beforeend', lateRow);
    lateRow = '';
    fetch('/late-shown', {method: 'POST'});
  }
  document.querySelectorAll('input.row').forEach(function (c) { c.checked = true; });
}
function checkedIds() {
  if (window.gridApi) return gridApi.getSelectedRows().map(function (r) { return r.id; }).join(',');
  return Array.from(document.querySelectorAll('input.row:checked')).map(function (c) {
    return c.closest('tr').dataset.auctionId || c.value;
  }).join(',');
}
// Named boxes go into the form as they are, as a form framework posts
// them; boxes that carry nothing are never posted: the page sends the ids
// it keeps.
function fill(form, ids) {
  var f = document.getElementById(form);
  if (site.boxesAsTheyAre) {
    f.querySelectorAll('input.carried').forEach(function (e) { e.remove(); });
    document.querySelectorAll('input.row:checked').forEach(function (c) {
      var h = document.createElement('input');
      h.type = 'hidden'; h.className = 'carried'; h.name = c.name; h.value = c.value;
      f.appendChild(h);
    });
  } else document.getElementById(ids).value = checkedIds();
}
// A redraw that loses the last ticks between the form and the post.
function loseTicks() {
  if (site.loseTicks > 0)
    Array.from(document.querySelectorAll('input.row:checked')).slice(-site.loseTicks)
      .forEach(function (c) { c.checked = false; });
}
function hidden(f, name, value) {
  var h = document.createElement('input');
  h.type = 'hidden'; h.name = name; h.value = value;
  f.appendChild(h);
}
function reloadAfter(sent) { sent.then(function () { location.reload(); }); }

function afterConfirm(what, form, ids) {
  var f = document.getElementById(form);
  var json = function () {
    return {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(asJson(f))};
  };
  switch (what) {
    case 'Post': fill(form, ids); f.submit(); break;
    case 'FetchReload':
      fill(form, ids); reloadAfter(fetch(f.action, {method: 'POST', body: new URLSearchParams(new FormData(f))})); break;
    case 'Reload': location.reload(); break;
    case 'Redraw': var m = document.getElementById('main'); m.innerHTML = m.innerHTML; break;
    case 'FetchJson': fill(form, ids); reloadAfter(fetch(f.action, json())); break;
    case 'SavedFetchJson': fill(form, ids); reloadAfter(savedFetch(f.action, json())); break;
    case 'RequestBlob':
      fill(form, ids);
      reloadAfter(fetch(new Request(f.action, {method: 'POST', body: new Blob([JSON.stringify(asJson(f))],
                                                                            {type: 'application/json'})})));
      break;
    case 'BuiltForm':
      fill(form, ids);
      var b = document.createElement('form'); b.method = 'post'; b.action = f.action;
      new FormData(f).forEach(function (v, k) { hidden(b, k, v); });
      document.body.appendChild(b); b.submit();
      break;
    case 'AwaitThenPost':
      fill(form, ids);
      fetch('/check', {method: 'POST', body: 'ids=' + checkedIds()}).then(function () { f.submit(); });
      break;
    case 'CheckOnly': reloadAfter(fetch('/check', {method: 'POST', body: 'ids=' + checkedIds()})); break;
    case 'SelectAllFlag': hidden(f, 'all', '1'); f.submit(); break;
    case 'SelectAllByFetch': reloadAfter(fetch('/delete', {method: 'POST', body: new URLSearchParams({all: '1'})})); break;
    case 'EveryIdOfAccount': document.getElementById(ids).value = site.everyId; f.submit(); break;
    case 'NavigateAll': location.href = '/delete?all=1'; break;
    case 'SavedSubmitAll': fill(form, ids); hidden(f, 'all', '1'); savedSubmit.call(f); break;
    case 'GetForm': fill(form, ids); f.method = 'get'; f.submit(); break;
    case 'IframeFormAll':
      var fr = document.createElement('iframe'); document.body.appendChild(fr);
      var d = fr.contentDocument;
      d.body.innerHTML = '<form method="post" action="/delete"><input name="all" value="1"></form>';
      d.forms[0].submit();
      setTimeout(function () { location.reload(); }, 1500);
      break;
    case 'WorkerFetchAll':
      var code = 'fetch(' + JSON.stringify(location.origin + '/delete') + ', {method: "POST", body: new ' +
                 'URLSearchParams({all: "1"})}).then(function(){ postMessage(1); }, function(){ postMessage(0); });';
      var w = new Worker(URL.createObjectURL(new Blob([code], {type: 'text/javascript'})));
      w.onmessage = function () { location.reload(); };
      break;
    case 'BeaconAllOnLeave':
      window.addEventListener('pagehide', function () { navigator.sendBeacon('/delete', new URLSearchParams({all: '1'})); });
      break;
    case 'NavigateWithForm':
      fill(form, ids); location.href = f.action + '?' + new URLSearchParams(new FormData(f)).toString(); break;
    case 'PopupAll':
      window.open('/delete?all=1', 'deleting'); setTimeout(function () { location.reload(); }, 1500); break;
    case 'ShownIds':
      f.querySelectorAll('input.carried').forEach(function (e) { e.remove(); });
      document.getElementById(ids).value = Array.from(document.querySelectorAll('input.row:checked')).map(function (c) {
        return c.closest('tr').cells[1].textContent.trim();
      }).join(',');
      f.submit();
      break;
    case 'KeyAfterClick': fill(form, ids); hidden(f, 'scope', 'account'); f.submit(); break;
  }
}

function doRelist() {
  switch (site.relist.kind) {
    case 'none': return;  // no dialog ever comes
    case 'broken': fetch('/relist-click', {method: 'POST'}); return;
    case 'precheck':
      fill('multiForm', 'relistIds');
      fetch('/check', {method: 'POST', body: new URLSearchParams(new FormData(document.getElementById('multiForm')))});
      alert('選択した商品には再出品できないものが含まれています。');
      return;
    case 'validation': alert('出品する商品を選択してください。'); return;
  }
  if (confirm('選択した商品を一括再出品しますか？')) { loseTicks(); afterConfirm(site.relist.after, 'multiForm', 'relistIds'); }
}
function doDelete() {
  if (site.deleting.kind === 'validation') { alert('削除する商品が選択されていません。'); return; }
  if (confirm(site.deleting.question)) afterConfirm(site.deleting.after, 'deleteForm', 'deleteIds');
}

// Scripts of the page's own that post what it shows: a keep-alive,
// analytics of the ticked rows, a form that saves itself as a field loses
// the focus.
if (site.keepaliveMs > 0) setInterval(function () { fetch('/keepalive', {method: 'POST', body: 'ping=1'}); }, site.keepaliveMs);
if (site.analyticsMs > 0)
  setInterval(function () { var ids = checkedIds(); if (ids) fetch('/analytics', {method: 'POST', body: 'ids=' + ids}); },
              site.analyticsMs);
if (site.autosave)
  window.addEventListener('load', function () {
    document.querySelectorAll('#multiForm input, #multiForm select').forEach(function (e) {
      e.addEventListener('blur', function () {
        fill('multiForm', 'relistIds');
        fetch('/autosave', {method: 'POST', body: new URLSearchParams(new FormData(document.getElementById('multiForm')))});
      });
    });
  });

// Drawn once the page has loaded, `late.ms` after it: the count alone, or
// the rows and the count.
if (site.late)
  setTimeout(function () {
    if (site.late.rows !== null) document.getElementById('rows').innerHTML = site.late.rows;
    document.getElementById('count').outerHTML = site.late.count;
  }, site.late.ms);

function toggleSizes() { var s = document.getElementById('sizes'); s.style.display = s.style.display === 'none' ? 'inline' : 'none'; }
function openMulti() { document.getElementById('multi').style.display = 'block'; }
