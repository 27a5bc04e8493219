// Reading the list of ended, unsold auctions: the total its count names,
// its rows (which a bulk action would take, and which are ticked), and
// whether it is really empty. Apart from the pass that acts on them: these
// are the facts the safety rules rest on, and the site's shapes they must
// read change on their own.
#include "list_page.h"

#include "common_data.h"
#include "common_func.h"
#include "site.h"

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

// The rows of the list, read in one go: for each, its identity (the value
// of its checkbox, or its text where it has none) and whether it is ticked
// (a row without a checkbox is taken by a bulk action as it is listed).
// The list is the table that holds the list header control or, where the
// site keeps its header in a table of its own (a fixed header), that table
// and the nearest tables beside it; without a header control, every table
// of the main block. A row has more than one cell, or a cell and a
// control; the row that holds the header control, header rows and a lone
// notice cell ("no items") are no rows. Null when the header control sits
// outside any table: rows of a shape that cannot be read.
const char* const list_rows_script = R"JS(
var main = document.getElementById('main') || document.body;
var header = document.querySelector(arguments[0]);
function rowsOf(table) {
  return Array.prototype.filter.call(table.querySelectorAll('tr'), function (tr) {
    if (tr.closest('table') !== table || tr.closest('thead')) return false;
    if (header && tr.contains(header)) return false;
    var cells = 0;
    for (var c = tr.firstElementChild; c; c = c.nextElementSibling) if (c.tagName === 'TD') ++cells;
    return cells > 1 || (cells === 1 && tr.querySelector('input') !== null);
  });
}
var tables;
if (header) {
  var own = header.closest('table');
  if (!own) return null;
  tables = [own];
  if (!rowsOf(own).length) {
    for (var up = own.parentElement; up && up !== main.parentElement; up = up.parentElement) {
      var near = Array.prototype.filter.call(up.querySelectorAll('table'), function (t) {
        return t !== own && !own.contains(t);
      });
      if (near.length) { tables = tables.concat(near); break; }
    }
  }
} else {
  tables = Array.prototype.slice.call(main.querySelectorAll('table'));
}
var out = [];
tables.forEach(function (t) {
  rowsOf(t).forEach(function (tr) {
    var box = tr.querySelector('input[type=checkbox]');
    var value = box && box.getAttribute('value');
    out.push([value ? 'value:' + value : 'text:' + tr.textContent.replace(/\s+/g, ' ').trim(), box ? box.checked : true]);
  });
});
return out;
)JS";





// A logged-in page (the site header link) with at least one of the list's
// own controls: the list page, not a login form, an error or maintenance
// page, or a changed page.
bool on_list_page(wd::Session& s) {
    return without_implicit_wait(s, [&] {
        return !wd::find_elements(s, wd::by_link_text(link_header)).empty() &&
               !(wd::find_elements(s, wd::by_css(css_list_header)).empty() &&
                 wd::find_elements(s, wd::by_xpath(xpath_page_size)).empty() &&
                 wd::find_elements(s, wd::by_css(css_open_multi)).empty());
    });
}


// Full-width digits and separators as ASCII; every other character as it is.
std::string ascii_digits(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // U+FF10..U+FF19 are EF BC 90..99; U+FF0C (，) is EF BC 8C.
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBC) {
            const auto d = static_cast<unsigned char>(text[i + 2]);
            if (d >= 0x90 && d <= 0x99) {
                out += static_cast<char>('0' + (d - 0x90));
                i += 2;
                continue;
            }
            if (d == 0x8C) {
                out += ',';
                i += 2;
                continue;
            }
        }
        // U+3000, the full-width space, is E3 80 80.
        if (c == 0xE3 && text.compare(i, 3, "\xE3\x80\x80") == 0) {
            out += ' ';
            i += 2;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

}  // namespace

std::optional<ListRows> read_rows(wd::Session& s) {
    const auto value = wd::execute_script(s, list_rows_script, wd::json::array({css_list_header}));
    if (value.is_null()) return std::nullopt;
    if (!value.is_array()) throw wd::ProtocolError(200, value.dump(), "the list's rows came back in no known shape");
    ListRows rows;
    for (const auto& row : value) {
        if (!row.is_array() || row.size() != 2 || !row[0].is_string() || !row[1].is_boolean())
            throw wd::ProtocolError(200, row.dump(), "a row of the list came back in no known shape");
        rows.listed.insert(row[0].get<std::string>());
        if (row[1].get<bool>()) rows.ticked.insert(row[0].get<std::string>());
    }
    return rows;
}

// The list page shows no rows, and none appear within the implicit wait:
// rows that a script draws after the page loaded are given the same time
// as the count. Sites differ in what an empty list keeps (a table with only
// its header, a notice, nothing at all); rows of a shape that cannot be
// read prove nothing.
bool shows_empty_list(wd::Session& s) {
    if (!on_list_page(s)) return false;
    const auto deadline = std::chrono::steady_clock::now() + common_data.timing.implicit_wait;
    for (;;) {
        const auto rows = read_rows(s);
        if (!rows || !rows->listed.empty()) return false;
        if (std::chrono::steady_clock::now() >= deadline) return true;
        pause_for(common_data.timing.dialog_poll);
    }
}

// The total a count text names: the number after 全 where there is one
// ("1～300件を表示（全1,500件）" and "22:01現在 全1,500件" give 1500), else
// the last number; full-width digits and separators count as well.
std::optional<long long> count_in(const std::string& text) {
    const std::string t = ascii_digits(text);
    std::optional<long long> last, after_total;
    const std::string total = "全";
    bool total_seen = false;
    for (size_t i = 0; i < t.size();) {
        if (t.compare(i, total.size(), total) == 0) {
            total_seen = true;
            i += total.size();
            continue;
        }
        if (t[i] < '0' || t[i] > '9') {
            // Only blanks may stand between 全 and its number.
            if (t[i] != ' ') total_seen = false;
            ++i;
            continue;
        }
        long long n = 0;
        while (i < t.size() && ((t[i] >= '0' && t[i] <= '9') ||
                                (t[i] == ',' && i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9'))) {
            if (t[i] != ',' && n < 100000000000LL) n = n * 10 + (t[i] - '0');
            ++i;
        }
        last = n;
        if (total_seen && !after_total) after_total = n;
        total_seen = false;
    }
    return after_total ? after_total : last;
}
