// The page as the tool saw it when a step went wrong: its address and its
// HTML, with what any password field holds taken out of the copy (the page
// itself is left as it is).
var copy = document.documentElement.cloneNode(true);
copy.querySelectorAll('input[type="password" i]').forEach(function (field) {
  field.removeAttribute('value');
});
var doctype = document.doctype ? '<!DOCTYPE ' + document.doctype.name + '>\n' : '';
return {address: String(location.href), html: doctype + copy.outerHTML};
