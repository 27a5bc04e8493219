// The rows of the list, read in one go. The list is the table that holds
// the list header control, and the tables beside it where the header
// stands in a table of its own (a fixed header) or where the rows go on in
// further tables (grouped by closing date, say); without a header control,
// every table of the main block. A row has more than one cell, or a cell
// and a control; the row that holds the header control, header rows and a
// lone notice cell ("no items") are no rows. A row is known by its
// checkbox's name and value — both, since frameworks often put the id in
// the name and give every box the value "1" or "on" — and by its text:
// boxes named by their place in the list (gv$ctl02$chk, values "0" to
// "299") come back alike for the auctions that took those places, and
// only the row's text, its auction id, tells them apart. Pages drawn by a
// script keep the selection in the script, with boxes that have neither
// name nor value, and post ids kept in data- attributes of the row or of
// its box: those are read too ("tags"). A row without a
// checkbox is never ticked. Ticked boxes outside the rows count as well where the
// delete would post them: in the delete button's form, or in no form.
// Where the header control stands in an ARIA grid instead, the grid's rows
// are the list (_grid.js), with how many rows the grid says it has and
// whether its viewport is filled; the tool scrolls it for the rows out of
// view. Null when the header control sits outside any table or grid: rows
// of a shape that cannot be read.
//@include _grid.js
var main = document.getElementById('main') || document.body;
var header = document.querySelector(arguments[0]);
var headerRow = header && header.closest('tr');
var grid = gridOf(header);
function rowsOf(table) {
  return Array.prototype.filter.call(table.querySelectorAll('tr'), function (tr) {
    if (tr.closest('table') !== table || tr.closest('thead')) return false;
    if (header && tr.contains(header)) return false;
    var cells = 0;
    for (var c = tr.firstElementChild; c; c = c.nextElementSibling) if (c.tagName === 'TD') ++cells;
    return cells > 1 || (cells === 1 && tr.querySelector('input') !== null);
  });
}
function hasBoxes(table) {
  return rowsOf(table).some(function (tr) { return tr.querySelector('input[type=checkbox]') !== null; });
}
var tables = [];
if (grid) {
  // the grid's rows below
} else if (header) {
  var own = header.closest('table');
  if (!own) return null;
  tables = [own];
  var bare = !rowsOf(own).length;
  for (var up = own.parentElement; up && up !== main.parentElement; up = up.parentElement) {
    var near = Array.prototype.filter.call(up.querySelectorAll('table'), function (t) {
      return t !== own && !own.contains(t) && !t.contains(own) && (bare || hasBoxes(t));
    });
    if (near.length) { tables = tables.concat(near); break; }
  }
} else {
  tables = Array.prototype.slice.call(main.querySelectorAll('table'));
}
// What a row shows of its auction, for the seller's record: the id is a
// cell that is an id a link of the row names, else the first cell that
// is one token of letters and digits with three digits in a row, else an
// id a link names (its query, or the last part of its path), else the
// box's value where it looks like one; the title is the longest link text
// that is not the id, else the longest cell that is no id, price or time.
var idShape = /^[A-Za-z]{0,3}[0-9]{3,}[A-Za-z0-9]*$/;
// A row is its parts: the one tr of a table, the role=row elements of a
// grid that share its aria-rowindex.
function all(row, css) {
  var out = [];
  row.parts.forEach(function (p) { out = out.concat(Array.prototype.slice.call(p.querySelectorAll(css))); });
  return out;
}
function textOf(row) {
  return row.parts.map(function (p) { return p.textContent; }).join(' ').replace(/\s+/g, ' ').trim();
}
function auctionOf(row, box) {
  var cells = all(row, 'td, [role=gridcell]').map(function (td) {
    return td.textContent.replace(/\s+/g, ' ').trim();
  });
  var linked = [];
  all(row, 'a[href]').forEach(function (a) {
    var href = a.getAttribute('href') || '';
    var query = href.indexOf('?') >= 0 ? href.slice(href.indexOf('?') + 1).split('#')[0] : '';
    query.split('&').forEach(function (pair) {
      var v = (pair.split('=')[1] || '').replace(/\+/g, ' ');
      try { v = decodeURIComponent(v); } catch (e) {}  // a stray % is no reason to read no rows
      if (idShape.test(v)) linked.push(v);
    });
    var path = href.split(/[?#]/)[0].split('/').filter(function (p) { return p; });
    if (path.length && idShape.test(path[path.length - 1])) linked.push(path[path.length - 1]);
  });
  var id = '';
  var tags = tagsOf(row, box);
  cells.forEach(function (c) { if (!id && linked.indexOf(c) >= 0) id = c; });
  cells.forEach(function (c) { if (!id && idShape.test(c)) id = c; });
  if (!id && linked.length) id = linked[0];
  var value = box && box.getAttribute('value');
  if (!id && value && value.length >= 4 && idShape.test(value)) id = value;
  if (!id && tags.length) id = tags[0];
  var title = '';
  all(row, 'a').forEach(function (a) {
    var t = a.textContent.replace(/\s+/g, ' ').trim();
    if (t !== id && t.length > title.length) title = t;
  });
  if (!title)
    cells.forEach(function (c) {
      if (c === id || /^[¥￥]?[0-9,０-９，]+\s*円?$/.test(c) || /[0-9]{1,2}[:：][0-9]{2}/.test(c)) return;
      if (c.length > title.length) title = c;
    });
  return {id: id, title: title, tags: tags};
}
// The ids a row keeps in data- attributes, of the row or of its box: only
// attributes named as ids (data-id, data-aid, data-auction-id, data-row-id,
// …, and a grid row's row-id), never a price or a stock count that
// happens to look like one — a value that stood for a row would let a
// relist that never carried it count as sent.
var idAttribute = /^(data-(.*[-_])?(a|auction|item|row|record|lot)?id|row-id)$/i;
function tagsOf(row, box) {
  var out = [];
  row.parts.concat([box]).forEach(function (el) {
    if (!el) return;
    Array.prototype.forEach.call(el.attributes, function (a) {
      var v = a.value.trim();
      if (idAttribute.test(a.name) && idShape.test(v) && out.indexOf(v) < 0) out.push(v);
    });
  });
  return out;
}
var listRows = [];
tables.forEach(function (t) {
  rowsOf(t).forEach(function (tr) { listRows.push({index: 0, parts: [tr]}); });
});
if (grid) listRows = gridRowsOf(grid, header);
var found = [], boxes = [], keys = {}, values = {};
listRows.forEach(function (row) {
  var text = textOf(row);
  var box = all(row, 'input[type=checkbox]')[0] || null;
  // A grid row that is selected by itself, without a box, is ticked as its
  // aria-selected says.
  var selected = row.parts.some(function (p) { return p.getAttribute('aria-selected') === 'true'; });
  var selectable = row.parts.some(function (p) { return p.hasAttribute('aria-selected'); });
  if (!box && !(grid && selectable)) { found.push({text: text, index: row.index}); return; }
  if (box) boxes.push(box);
  var name = box ? box.getAttribute('name') || '' : '', value = box ? box.getAttribute('value') : null;
  if (value === null) value = 'on';
  var key = name + '=' + value;
  keys[key] = (keys[key] || 0) + 1;
  values[value] = (values[value] || 0) + 1;
  found.push({text: text, index: row.index, name: name, value: value, key: key,
              ticked: (box && box.checked) || selected, auction: auctionOf(row, box)});
});
// Each row as its parts: its text, and its box (name, value, whether
// either tells it from every other box, ticked) with what else the row
// keeps of its auction; the tool makes the row's identity of them. A
// ticked box outside the rows: its name and value.
var rows = found.map(function (r) {
  if (r.key === undefined) return {text: r.text, index: r.index, box: null};
  return {text: r.text, index: r.index, box: {name: r.name, value: r.value, keyTells: keys[r.key] === 1,
                              valueTells: values[r.value] === 1, ticked: r.ticked},
          auction: r.auction.id, title: r.auction.title, tags: r.auction.tags};
});
var del = document.querySelector(arguments[1]), delForm = del ? del.form : null, strays = [];
Array.prototype.forEach.call(document.querySelectorAll('input[type=checkbox]'), function (b) {
  if (!b.checked || boxes.indexOf(b) >= 0 || (headerRow && headerRow.contains(b))) return;
  if (grid && grid.contains(b)) return;  // the grid's own: its header's, or a row's
  if (b.form && b.form !== delForm) return;
  strays.push({name: b.getAttribute('name') || '', value: b.getAttribute('value') === null ? 'on' : b.getAttribute('value')});
});
return {rows: rows, strays: strays, grid: grid ? gridInfo(grid, header, listRows) : null};
