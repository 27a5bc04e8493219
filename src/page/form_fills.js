// The values of the relist form's fields as the form holds them now, by
// the fields' names (arguments[0]): what the relist's request must carry.
return arguments[0].map(function (name) {
  var el = document.querySelector('[name="' + name.replace(/["\\]/g, '\\$&') + '"]');
  return [name, el ? String(el.value) : ''];
});
