// {note: what the page noted, status: the HTTP status of the page now
// shown (0 where the browser does not tell), handled: whether the page is
// done handling the tool's click (false where the page changed or never
// saw the click), again: given the relist form's field names, whether the
// page shows that form again, as a confirmation step or a validation
// error answered 200 would: then what it says, its first error text or
// its heading; else null}.
//@include _note.js
var v = null;
try { v = sessionStorage.getItem(osvenkaNote.key); } catch (e) {}
var nav = performance.getEntriesByType('navigation')[0];
var a = window[osvenkaNote.action];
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
return {note: v || '', status: nav && typeof nav.responseStatus === 'number' ? nav.responseStatus : 0,
        handled: osvenkaNote.handled(a), again: again};
