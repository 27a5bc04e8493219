// A list drawn as an ARIA grid (role=grid or treegrid) rather than a
// table, as data-grid libraries draw theirs: its rows are role=row
// elements with role=gridcell cells, header rows aside; a row that the
// grid splits into parts (pinned columns) is one row, by its
// aria-rowindex. Such grids often draw only the rows in view and say how
// many rows there are in aria-rowcount; their viewport is the element of
// the grid that scrolls up and down, the widest where there are several
// (a scroll bar of its own beside the rows is narrow).
function gridOf(header) {
  return header && !header.closest('table') ? header.closest('[role=grid],[role=treegrid]') : null;
}
function scrollerOf(grid) {
  var best = null;
  [grid].concat(Array.prototype.slice.call(grid.querySelectorAll('*'))).forEach(function (el) {
    if (el.scrollHeight <= el.clientHeight + 1) return;
    var overflow = getComputedStyle(el).overflowY;
    if (overflow !== 'auto' && overflow !== 'scroll') return;
    if (!best || el.clientWidth > best.clientWidth) best = el;
  });
  return best;
}
function isHeaderRow(row, header) {
  return row.querySelector('[role=columnheader]') !== null || row.contains(header);
}
// The grid's rows drawn now, each as its parts, in their order.
function gridRowsOf(grid, header) {
  var byIndex = {}, order = [];
  Array.prototype.forEach.call(grid.querySelectorAll('[role=row]'), function (r) {
    if (r.closest('[role=grid],[role=treegrid]') !== grid || isHeaderRow(r, header)) return;
    if (!r.querySelector('[role=gridcell]')) return;
    var index = Number(r.getAttribute('aria-rowindex')) || 0;
    var key = index ? String(index) : '#' + order.length;
    if (!byIndex[key]) { byIndex[key] = {index: index, parts: []}; order.push(key); }
    byIndex[key].parts.push(r);
  });
  return order.map(function (k) { return byIndex[k]; }).sort(function (a, b) { return a.index - b.index; });
}
// What the grid says of itself: how many rows it has (aria-rowcount, less
// its header rows), and whether the rows drawn now fill its viewport, so
// that what is read is what it shows.
function gridInfo(grid, header, rows) {
  var headers = {};
  Array.prototype.forEach.call(grid.querySelectorAll('[role=row]'), function (r) {
    if (r.closest('[role=grid],[role=treegrid]') === grid && isHeaderRow(r, header))
      headers[r.getAttribute('aria-rowindex') || 'h'] = true;
  });
  var count = Number(grid.getAttribute('aria-rowcount'));
  var scroller = scrollerOf(grid);
  var info = {rows: count > 0 ? count - Object.keys(headers).length : -1, scrolls: scroller !== null,
              atTop: true, atBottom: true, covered: true};
  if (!scroller) return info;
  var view = scroller.getBoundingClientRect();
  var top = view.top, bottom = view.top + scroller.clientHeight;
  info.atTop = scroller.scrollTop <= 0;
  info.atBottom = scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1;
  var first = rows.length && rows[0].index === Object.keys(headers).length + 1;
  var last = rows.length && rows[rows.length - 1].index === count;
  var atTopEdge = false, atBottomEdge = false;
  rows.forEach(function (row) {
    row.parts.forEach(function (p) {
      var r = p.getBoundingClientRect();
      if (r.height <= 0) return;
      if (r.top <= top + 1 && r.bottom > top) atTopEdge = true;
      if (r.top < bottom && r.bottom >= bottom - 1) atBottomEdge = true;
    });
  });
  info.covered = rows.length > 0 && (atTopEdge || (info.atTop && first)) && (atBottomEdge || last);
  return info;
}
