// Scrolls the viewport of the grid that holds the list header control
// (arguments[0]): to its top ('top'), or on by most of a viewport
// ('next', the rows at its bottom edge shown again at the top). Says
// whether the viewport is now at its end.
//@include _grid.js
var grid = gridOf(document.querySelector(arguments[0]));
var scroller = grid && scrollerOf(grid);
if (!scroller) return {atBottom: true};
if (arguments[1] === 'top') scroller.scrollTop = 0;
else scroller.scrollTop = scroller.scrollTop + Math.max(1, Math.floor(scroller.clientHeight * 0.8));
return {atBottom: scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1};
