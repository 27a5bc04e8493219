// Reading the list of ended, unsold auctions: its count, its rows (which
// a bulk action would take, and which are ticked), and whether it is
// really empty. Apart from the pass that acts on them: these are the facts
// the safety rules rest on, and the site's shapes they must read change on
// their own.
#include "list_page.h"

#include "common_data.h"
#include "common_func.h"
#include "site.h"
#include "platform/pacing.h"

namespace {

using namespace site;

// Looks elements up without the implicit wait, which every absent element
// would sit out, and puts the wait back however it ends.
template <class F>
auto without_implicit_wait(wd::Session& s, F f) {
    wd::set_implicit_wait(s, std::chrono::milliseconds(0));
    try {
        auto result = f();
        wd::set_implicit_wait(s, common_data.timing.implicit_wait);
        return result;
    } catch (const wd::Error&) {
        try {
            wd::set_implicit_wait(s, common_data.timing.implicit_wait);
        } catch (const wd::Error&) {
        }
        throw;
    }
}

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
// only the row's text, its auction id, tells them apart. A row without a
// checkbox is never ticked. Ticked boxes outside the rows count as well where the
// delete would post them: in the delete button's form, or in no form.
// Null when the header control sits outside any table: rows of a shape
// that cannot be read.
const char* const list_rows_script = R"JS(
var main = document.getElementById('main') || document.body;
var header = document.querySelector(arguments[0]);
var headerRow = header && header.closest('tr');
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
var tables;
if (header) {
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
var found = [], boxes = [], keys = {}, values = {};
tables.forEach(function (t) {
  rowsOf(t).forEach(function (tr) {
    var text = tr.textContent.replace(/\s+/g, ' ').trim();
    var box = tr.querySelector('input[type=checkbox]');
    if (!box) { found.push({text: text}); return; }
    boxes.push(box);
    var name = box.getAttribute('name') || '', value = box.getAttribute('value');
    if (value === null) value = 'on';
    var key = name + '=' + value;
    keys[key] = (keys[key] || 0) + 1;
    values[value] = (values[value] || 0) + 1;
    found.push({text: text, name: name, value: value, key: key, ticked: box.checked});
  });
});
var rows = found.map(function (r) {
  if (r.key === undefined) return ['text:' + r.text, false, '', '', false, false];
  return ['box:' + r.key + ' text:' + r.text, r.ticked, r.name, r.value, keys[r.key] === 1, values[r.value] === 1];
});
var del = document.querySelector(arguments[1]), delForm = del ? del.form : null, strays = [];
Array.prototype.forEach.call(document.querySelectorAll('input[type=checkbox]'), function (b) {
  if (!b.checked || boxes.indexOf(b) >= 0 || (headerRow && headerRow.contains(b))) return;
  if (b.form && b.form !== delForm) return;
  strays.push('box:' + (b.getAttribute('name') || '') + '=' + (b.getAttribute('value') === null ? 'on' : b.getAttribute('value')));
});
return {rows: rows, strays: strays};
)JS";

// A logged-in page (the site header link) with at least one of the list's
// own controls: the list page, not a login form, an error or maintenance
// page, or a changed page. Called with the implicit wait off.
bool on_list_page(wd::Session& s) {
    return !wd::find_elements(s, wd::by_link_text(link_header)).empty() &&
           !(wd::find_elements(s, wd::by_css(css_list_header)).empty() &&
             wd::find_elements(s, wd::by_xpath(xpath_page_size)).empty() &&
             wd::find_elements(s, wd::by_css(css_open_multi)).empty());
}

}  // namespace

std::optional<ListRows> read_rows(wd::Session& s) {
    const auto value = wd::execute_script(s, list_rows_script, wd::json::array({css_list_header, css_delete}));
    if (value.is_null()) return std::nullopt;
    const auto shape_error = [&](const wd::json& v) {
        return wd::ProtocolError(200, v.dump(), "the list's rows came back in no known shape");
    };
    if (!value.is_object() || !value.contains("rows") || !value["rows"].is_array() || !value.contains("strays") ||
        !value["strays"].is_array())
        throw shape_error(value);
    ListRows rows;
    for (const auto& row : value["rows"]) {
        if (!row.is_array() || row.size() != 6 || !row[0].is_string() || !row[1].is_boolean() || !row[2].is_string() ||
            !row[3].is_string() || !row[4].is_boolean() || !row[5].is_boolean())
            throw shape_error(row);
        const auto id = row[0].get<std::string>();
        if (!rows.listed.insert(id).second) rows.ambiguous = true;
        if (id.rfind("box:", 0) != 0) continue;
        // Rows whose box is posted like another's are never told apart in a post.
        const TickedRow box{id, row[2].get<std::string>(), row[3].get<std::string>(), row[5].get<bool>()};
        if (row[4].get<bool>()) rows.boxes.push_back(box);
        if (!row[1].get<bool>()) continue;
        rows.ticked.insert(id);
        if (row[4].get<bool>()) rows.postable.push_back(box);
    }
    for (const auto& stray : value["strays"]) {
        if (!stray.is_string()) throw shape_error(stray);
        rows.stray_ticks.insert(stray.get<std::string>());
    }
    return rows;
}

// The count and the rows are waited for together, so that an empty list
// is proven within one implicit wait: a count above 0 ends the wait at
// once; rows without a count, or a count of 0 over no rows, are given the
// whole wait for what a script may still draw. Sites differ in what an
// empty list keeps (a table with only its header, a notice, nothing at
// all, 「全0件」); rows of a shape that cannot be read prove nothing.
ListView look_at_list(wd::Session& s) {
    return without_implicit_wait(s, [&] {
        pacing::Backoff backoff(std::chrono::steady_clock::now() + common_data.timing.implicit_wait,
                                common_data.timing.dialog_poll);
        for (;;) {
            ListView view;
            const auto counts = wd::find_elements(s, wd::by_xpath(xpath_remaining));
            if (!counts.empty()) view.count_text = wd::element_text(s, counts.front());
            view.rows = read_rows(s);
            const bool no_rows = view.rows && view.rows->listed.empty();
            const bool zero = view.count_text && count_in(*view.count_text) == 0;
            if (view.count_text && (!zero || !no_rows)) {
                view.shows = ListView::Shows::Count;
                return view;
            }
            if (backoff.over()) {
                if (no_rows && on_list_page(s)) view.shows = ListView::Shows::Empty;
                else if (view.count_text) view.shows = ListView::Shows::Count;
                return view;
            }
            pause_for(backoff.next());
        }
    });
}
