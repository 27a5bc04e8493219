// What the page's forms hold when the tool clicks: a delete may carry
// these besides its rows, and nothing else.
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
