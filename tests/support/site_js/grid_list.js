// The list drawn by the data-grid library, as an admin page of today draws
// it: the library's own rows and checkboxes, only the rows in view in the
// page, the selection in the grid's model (window.gridApi, which the bulk
// actions read), and the header cell of the selection column as the list
// header control: a click anywhere on it selects every row of the list.
agGrid.ModuleRegistry.registerModules([agGrid.AllCommunityModule]);
var gridApi = agGrid.createGrid(document.getElementById('grid'), {
  columnDefs: [{field: 'id', headerName: 'ID', width: 140}, {field: 'title', headerName: '商品名', flex: 1}],
  rowData: site.grid,
  getRowId: function (p) { return String(p.data.id); },
  rowSelection: {mode: 'multiRow', checkboxes: true, headerCheckbox: false, enableClickSelection: false},
  selectionColumnDef: {headerClass: 'aid header', width: 90, headerName: '選択'},
  animateRows: false
});
document.getElementById('grid').addEventListener('click', function (e) {
  if (e.target.closest && e.target.closest('.aid.header')) selectAll();
});
// A grid that numbers none of its rows.
if (site.gridUnnumbered)
  new MutationObserver(function () {
    document.querySelectorAll('#grid [role=row][aria-rowindex]').forEach(function (r) { r.removeAttribute('aria-rowindex'); });
  }).observe(document.getElementById('grid'), {subtree: true, childList: true, attributes: true, attributeFilter: ['aria-rowindex']});
