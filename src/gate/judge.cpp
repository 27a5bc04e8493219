/*
 * Tells from a request's content alone which rows it carries, and so whether it is the relist or a
 * delete that may go. Both judgements split the request into name and value pairs and match these
 * against the rows' boxes, telling values, shown ids and tags. The relist side only recognises and
 * returns a set of rows, while the delete side must account for every pair before it answers Go.
 * Nothing is kept between calls.
 */
#include "gate/judge.h"

#include "platform/ascii.h"

#include <algorithm>
#include <map>

namespace {

// Only a GET or HEAD with no query passes, besides subresources. A bare "?" counts as none: in
// "/a?" the query starts at 2 and 2 + 1 is the length. In "/a#x?y" the question mark belongs to
// the fragment.
bool passes_unjudged(const OutgoingRequest& r) {
    if (subresource(r)) return true;
    const std::string method = ascii::lower(r.method);
    if (method != "get" && method != "head") return false;
    const auto query = r.url.find('?');
    const auto fragment = r.url.find('#');
    return query == std::string::npos || (fragment != std::string::npos && fragment < query) ||
           query + 1 == std::min(r.url.size(), fragment);
}

// A key names a field as a form framework writes it: "price",
// "form[price]", "form.price".
bool key_is(const std::string& key, const std::string& name) {
    if (key == name) return true;
    const auto ends = [&](const std::string& tail) {
        return key.size() >= tail.size() && key.compare(key.size() - tail.size(), tail.size(), tail) == 0;
    };
    // The bracket or dot is part of the comparison, so "unitprice" does not pass for "price".
    return ends("[" + name + "]") || ends("." + name);
}

}  // namespace

std::set<std::string> relist_rows_carried(const OutgoingRequest& r, const RelistFacts& facts) {
    if (!r.body_known || subresource(r)) return {};
    const std::vector<Pair> pairs = pairs_of(r);
    // Every field the tool filled must come back with its value, at each place it occurs; one
    // differing copy means this is not the tool's relist. A field may be missing only if its value
    // was empty.
    for (const auto& fill : facts.fills) {
        bool found = false;
        for (const auto& p : pairs) {
            if (!key_is(p.key, fill.key)) continue;
            found = true;
            if (p.value != fill.value) return {};
        }
        if (!found && !fill.value.empty()) return {};
    }
    // The filled fields give no tokens, or a price of 1001 would read as the row whose id is 1001.
    const auto is_fill = [&](const std::string& key) {
        return std::any_of(facts.fills.begin(), facts.fills.end(), [&](const Pair& f) { return key_is(key, f.key); });
    };
    std::set<Pair> seen;
    std::set<std::string> tokens;
    for (const auto& p : pairs) {
        seen.insert(p);
        if (!is_fill(p.key))
            for (auto& t : value_tokens(p.value)) tokens.insert(std::move(t));
    }
    std::set<std::string> rows;
    for (const auto& row : facts.ticked)
        if ((!row.name.empty() && seen.count({row.name, row.value})) || (row.value_tells && tokens.count(row.value)) ||
            (!row.shown.empty() && tokens.count(row.shown)) ||
            std::any_of(row.tagged.begin(), row.tagged.end(), [&](const std::string& t) { return tokens.count(t) > 0; }))
            rows.insert(row.id);
    return rows;
}

bool judged_request(const OutgoingRequest& r) { return !passes_unjudged(r); }

Judgement judge_delete_request(const OutgoingRequest& r, const DeleteFacts& facts) {
    Judgement j;
    if (passes_unjudged(r)) return j;
    // From here on every early return is a stop; only the end of the function turns it into Go.
    j.kind = Judgement::Kind::Stop;
    if (!r.body_known) {
        j.why = StopReason::Unreadable;
        return j;
    }
    const std::vector<Pair> pairs = pairs_of(r);
    // A row is carried by its box's name and value, or by a value that
    // tells it from every other row, or by the auction id it shows or keeps
    // in a data- attribute, standing in any field.
    std::map<Pair, const TickedRow*> boxes;
    std::map<std::string, const TickedRow*> values;
    for (const auto& row : facts.known) {
        if (!row.name.empty()) boxes[{row.name, row.value}] = &row;
        if (row.value_tells) values[row.value] = &row;
    }
    // A second pass with emplace, so that a box's telling value outranks another row's shown id or
    // tag with the same text, whatever the order of the rows.
    for (const auto& row : facts.known) {
        if (!row.shown.empty()) values.emplace(row.shown, &row);
        for (const auto& tag : row.tagged) values.emplace(tag, &row);
    }
    std::set<std::string> rows;
    bool stray = false;
    std::string extra;
    for (const auto& p : pairs) {
        if (const auto box = boxes.find(p); box != boxes.end()) {
            rows.insert(box->second->id);
            continue;
        }
        // A field that names rows names nothing else: "1001,1002", not
        // "1001,all" nor a price.
        const auto tokens = value_tokens(p.value);
        // With "1001,1002" both tokens are rows and the field is done; with "1001,all" one of two
        // is, and the request becomes stray. The row found is noted in either case.
        size_t of_rows = 0;
        for (const auto& t : tokens)
            if (const auto row = values.find(t); row != values.end()) {
                rows.insert(row->second->id);
                ++of_rows;
            }
        if (of_rows > 0 && of_rows == tokens.size()) continue;
        if (facts.held.count(p)) {
            if (of_rows > 0) stray = true;  // a held field that now names a row too
            continue;
        }
        if (of_rows > 0) stray = true;
        else if (extra.empty()) extra = p.key.empty() ? p.value.substr(0, 40) : p.key;
    }
    // A stray field has always added a row, so this cannot hide one. Unknown fields without any
    // row end here too, not as Extra.
    if (rows.empty()) {
        j.why = StopReason::NoRows;
        return j;
    }
    // One row the relist did not carry stops the whole request, however many others are allowed.
    if (std::any_of(rows.begin(), rows.end(), [&](const std::string& id) { return !facts.named.count(id); }) ||
        stray) {
        j.why = StopReason::Unnamed;
        return j;
    }
    if (!extra.empty()) {
        j.why = StopReason::Extra;
        j.key = extra;
        return j;
    }
    j.kind = Judgement::Kind::Go;
    j.rows = std::move(rows);
    return j;
}
