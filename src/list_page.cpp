// Reading the list of ended, unsold auctions: its count, its rows (which
// a bulk action would take, and which are ticked), and whether it is
// really empty. Apart from the pass that acts on them: these are the facts
// the safety rules rest on, and the site's shapes they must read change on
// their own.
#include "list_page.h"

#include "common_data.h"
#include "page_scripts.h"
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

std::string row_key(const RowIdentity& row) {
    return row.has_box ? "box:" + row.name + "=" + row.value + " text:" + row.text : "text:" + row.text;
}

namespace {

wd::json rows_now(wd::Session& s) {
    return wd::execute_script(s, page::list_rows, wd::json::array({css_list_header, css_delete}));
}

// The rows drawn now once the grid's viewport is filled with them, at most
// the implicit wait: a grid draws what scrolled into view a moment later.
// `filled` says whether it was.
wd::json rows_once_filled(wd::Session& s, bool& filled) {
    pacing::Backoff backoff(std::chrono::steady_clock::now() + common_data.timing.implicit_wait,
                            common_data.timing.dialog_poll);
    for (;;) {
        wd::json now = rows_now(s);
        filled = !now.is_object() || !now.contains("grid") || !now["grid"].is_object() ||
                 now["grid"].value("covered", true);
        if (filled || backoff.over()) return now;
        pause_for(backoff.next());
    }
}

// Whether the box of each row tells it from every other row's, over all
// the rows: read a part at a time, each part told only of its own.
void retell(wd::json& rows) {
    std::map<std::string, int> keys, values;
    for (const auto& row : rows)
        if (row.is_object() && row.contains("box") && row["box"].is_object()) {
            const auto& box = row["box"];
            ++keys[box.value("name", "") + "=" + box.value("value", "")];
            ++values[box.value("value", "")];
        }
    for (auto& row : rows)
        if (row.is_object() && row.contains("box") && row["box"].is_object()) {
            auto& box = row["box"];
            box["keyTells"] = keys[box.value("name", "") + "=" + box.value("value", "")] == 1;
            box["valueTells"] = values[box.value("value", "")] == 1;
        }
}

// Every row of a grid that draws only those in view: its viewport scrolled
// from the top to the bottom, most of a viewport at a time, the rows drawn
// at each place taken by their aria-rowindex, and back to the top, where a
// pass finds the grid again. A grid drawn whole, or one that says no count,
// is what one look read.
wd::json whole_grid(wd::Session& s, wd::json first) {
    const auto& grid = first["grid"];
    const long long said = grid.value("rows", -1LL);
    if (!grid.value("scrolls", false) || said < 0 || static_cast<long long>(first["rows"].size()) >= said) return first;
    std::map<long long, wd::json> seen;
    std::set<std::string> strays;
    wd::json strays_seen = wd::json::array();
    const auto take = [&](const wd::json& now) {
        if (!now.is_object() || !now.contains("rows") || !now["rows"].is_array()) return;
        for (const auto& row : now["rows"])
            if (row.is_object() && row.value("index", 0LL) > 0) seen[row.value("index", 0LL)] = row;
        if (now.contains("strays") && now["strays"].is_array())
            for (const auto& stray : now["strays"])
                if (strays.insert(stray.dump()).second) strays_seen.push_back(stray);
    };
    const auto scroll = [&](const char* where) {
        const auto moved = wd::execute_script(s, page::grid_scroll, wd::json::array({css_list_header, where}));
        return moved.is_object() && moved.value("atBottom", true);
    };
    take(first);
    bool at_bottom = scroll("top"), filled = false;
    take(rows_once_filled(s, filled));
    // Each step shows rows not seen before; a viewport that never reaches
    // its end (a grid that grows as it scrolls) still ends, and so does one
    // that leaves a place unfilled past the wait: the rows read then fall
    // short of what the grid says, and nothing is sent on them.
    for (long long step = 0; filled && !at_bottom && step <= said + 1; ++step) {
        at_bottom = scroll("next");
        take(rows_once_filled(s, filled));
    }
    scroll("top");
    wd::json out = first;
    out["rows"] = wd::json::array();
    for (auto& [index, row] : seen) out["rows"].push_back(std::move(row));
    retell(out["rows"]);
    out["strays"] = strays_seen;
    return out;
}

}  // namespace

std::optional<ListRows> read_rows(wd::Session& s) {
    wd::json value = rows_now(s);
    if (value.is_null()) return std::nullopt;
    if (value.is_object() && value.contains("grid") && value["grid"].is_object() && value.contains("rows") &&
        value["rows"].is_array())
        value = whole_grid(s, std::move(value));
    const auto shape_error = [&](const wd::json& v) {
        return wd::ProtocolError(200, v.dump(), "the list's rows came back in no known shape");
    };
    if (!value.is_object() || !value.contains("rows") || !value["rows"].is_array() || !value.contains("strays") ||
        !value["strays"].is_array())
        throw shape_error(value);
    ListRows rows;
    const auto text_of = [&](const wd::json& row, const char* key) {
        const auto it = row.find(key);
        if (it == row.end() || !it->is_string()) throw shape_error(row);
        return it->get<std::string>();
    };
    const auto flag_of = [&](const wd::json& row, const char* key) {
        const auto it = row.find(key);
        if (it == row.end() || !it->is_boolean()) throw shape_error(row);
        return it->get<bool>();
    };
    struct BoxRow {
        TickedRow row;
        bool key_tells, ticked;
    };
    std::vector<BoxRow> with_boxes;
    std::map<std::string, int> shown, tagged;
    for (const auto& row : value["rows"]) {
        if (!row.is_object()) throw shape_error(row);
        const auto box_it = row.find("box");
        if (box_it == row.end() || !(box_it->is_null() || box_it->is_object())) throw shape_error(row);
        const std::optional<wd::json> box_of = box_it->is_null() ? std::nullopt : std::optional(*box_it);
        RowIdentity identity{text_of(row, "text"), box_of.has_value(), box_of ? text_of(*box_of, "name") : "",
                             box_of ? text_of(*box_of, "value") : ""};
        const std::string id = row_key(identity);
        if (!rows.listed.insert(id).second) rows.ambiguous = true;
        if (!identity.has_box) continue;
        BoxRow box{{id, identity.name, identity.value, flag_of(*box_of, "valueTells"), "", {}},
                   flag_of(*box_of, "keyTells"), flag_of(*box_of, "ticked")};
        // A box posted like another's names no row: only what else the row
        // keeps can tell it in a post.
        if (!box.key_tells) box.row = {id, "", "", false, "", {}};
        rows.auctions[id] = {text_of(row, "auction"), text_of(row, "title")};
        const auto tags = row.find("tags");
        if (tags == row.end() || !tags->is_array()) throw shape_error(row);
        for (const auto& tag : *tags) {
            if (!tag.is_string()) throw shape_error(row);
            box.row.tagged.push_back(tag.get<std::string>());
            ++tagged[tag.get<std::string>()];
        }
        if (const auto& shows = rows.auctions[id].id; !shows.empty()) ++shown[shows];
        with_boxes.push_back(std::move(box));
    }
    // An id the row shows, or keeps in a data- attribute, names it only
    // where no other row has the same.
    for (auto& box : with_boxes) {
        if (const auto& id = rows.auctions[box.row.id].id; !id.empty() && shown[id] == 1) box.row.shown = id;
        std::erase_if(box.row.tagged, [&](const std::string& tag) { return tagged[tag] != 1; });
        const bool tells = box.key_tells || !box.row.shown.empty() || !box.row.tagged.empty();
        if (tells) rows.boxes.push_back(box.row);
        if (!box.ticked) continue;
        rows.ticked.insert(box.row.id);
        if (tells) rows.postable.push_back(box.row);
    }
    for (const auto& stray : value["strays"]) {
        if (!stray.is_object()) throw shape_error(stray);
        rows.stray_ticks.insert(text_of(stray, "name") + "=" + text_of(stray, "value"));
    }
    if (const auto grid = value.find("grid"); grid != value.end() && grid->is_object()) {
        const long long said = grid->value("rows", -1LL);
        rows.grid = ListRows::GridRead{said, static_cast<long long>(value["rows"].size())};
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
