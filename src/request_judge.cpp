#include "request_judge.h"

#include "platform/ascii.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <map>

namespace {

using ascii::lower;

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// As a form's encoding writes it: "+" a space, "%XX" a byte.
std::string unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The value of one parameter of a header ("multipart/form-data; boundary=x").
std::string parameter(std::string_view header, std::string_view name) {
    const std::string h = lower(header);
    size_t at = 0;
    while ((at = h.find(name, at)) != std::string::npos) {
        const bool starts = at == 0 || h[at - 1] == ';' || h[at - 1] == ' ' || h[at - 1] == '\t';
        const size_t eq = at + name.size();
        if (starts && eq < h.size() && h[eq] == '=') {
            std::string value(header.substr(eq + 1));
            if (!value.empty() && value.front() == '"') {
                const auto close = value.find('"', 1);
                return value.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            }
            return trim(value.substr(0, value.find(';')));
        }
        at = eq;
    }
    return {};
}

void flatten(const nlohmann::json& v, const std::string& key, std::vector<Pair>& out) {
    if (v.is_null()) return;
    if (v.is_array()) {
        for (const auto& x : v) flatten(x, key, out);
    } else if (v.is_object()) {
        for (const auto& [k, x] : v.items()) flatten(x, k, out);
    } else if (v.is_string()) {
        out.push_back({key, v.get<std::string>()});
    } else {
        out.push_back({key, v.dump()});
    }
}

std::vector<Pair> multipart_pairs(std::string_view boundary, std::string_view body) {
    std::vector<Pair> out;
    const std::string mark = "--" + std::string(boundary);
    size_t at = body.find(mark);
    while (at != std::string_view::npos) {
        at += mark.size();
        if (body.substr(at, 2) == "--") break;
        const size_t head_end = body.find("\r\n\r\n", at);
        if (head_end == std::string_view::npos) break;
        const std::string_view head = body.substr(at, head_end - at);
        const size_t next = body.find(mark, head_end + 4);
        std::string_view value = body.substr(head_end + 4, next == std::string_view::npos ? std::string_view::npos
                                                                                         : next - head_end - 4);
        if (value.size() >= 2 && value.substr(value.size() - 2) == "\r\n") value.remove_suffix(2);
        std::string name;
        size_t line = 0;
        while (line < head.size()) {
            size_t end = head.find("\r\n", line);
            if (end == std::string_view::npos) end = head.size();
            const std::string_view h = head.substr(line, end - line);
            if (lower(h.substr(0, 20)).rfind("content-disposition:", 0) == 0) name = parameter(h, "name");
            line = end + 2;
        }
        out.push_back({name, std::string(value)});
        at = next;
    }
    return out;
}

std::vector<std::string> tokens_of(std::string_view value) {
    std::vector<std::string> out;
    std::string token;
    for (const char c : value) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-') {
            token.push_back(c);
        } else if (!token.empty()) {
            out.push_back(token);
            token.clear();
        }
    }
    if (!token.empty()) out.push_back(token);
    return out;
}

// What a page fetches to show itself: never a bulk action.
bool subresource(const OutgoingRequest& r) {
    static const std::set<std::string> kinds{"Image", "Stylesheet", "Script", "Font", "Media", "TextTrack", "Manifest"};
    return kinds.count(r.resource_type) > 0;
}

bool passes_unjudged(const OutgoingRequest& r) {
    if (subresource(r)) return true;
    const std::string method = lower(r.method);
    if (method != "get" && method != "head") return false;
    const auto query = r.url.find('?');
    const auto fragment = r.url.find('#');
    return query == std::string::npos || (fragment != std::string::npos && fragment < query) ||
           query + 1 == std::min(r.url.size(), fragment);
}

}  // namespace

std::vector<Pair> query_pairs(std::string_view query) {
    std::vector<Pair> out;
    size_t at = 0;
    while (at <= query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view part = query.substr(at, end - at);
        if (!part.empty()) {
            const size_t eq = part.find('=');
            if (eq == std::string_view::npos) out.push_back({unescape(part), ""});
            else out.push_back({unescape(part.substr(0, eq)), unescape(part.substr(eq + 1))});
        }
        at = end + 1;
    }
    return out;
}

std::vector<Pair> body_pairs(std::string_view content_type, std::string_view body) {
    const std::string type = lower(content_type.substr(0, content_type.find(';')));
    if (type == "multipart/form-data") {
        const std::string boundary = parameter(content_type, "boundary");
        if (!boundary.empty()) return multipart_pairs(boundary, body);
    }
    const std::string text = trim(body);
    if (text.empty()) return {};
    if (type == "application/x-www-form-urlencoded") return query_pairs(text);
    if (text.front() == '{' || text.front() == '[') {
        const auto json = nlohmann::json::parse(text, nullptr, false);
        if (!json.is_discarded()) {
            std::vector<Pair> out;
            flatten(json, "", out);
            return out;
        }
    }
    if (text.find('=') != std::string::npos && text.find_first_of(" \r\n\t") == std::string::npos)
        return query_pairs(text);
    return {{"", text}};
}

std::vector<Pair> pairs_of(const OutgoingRequest& r) {
    std::vector<Pair> out;
    const auto query = r.url.find('?');
    if (query != std::string::npos) {
        const auto fragment = r.url.find('#', query);
        out = query_pairs(std::string_view(r.url).substr(query + 1, fragment == std::string::npos ? std::string::npos
                                                                                                  : fragment - query - 1));
    }
    const auto body = body_pairs(r.content_type, r.body);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

namespace {

// A key names a field as a form framework writes it: "price",
// "form[price]", "form.price".
bool key_is(const std::string& key, const std::string& name) {
    if (key == name) return true;
    const auto ends = [&](const std::string& tail) {
        return key.size() >= tail.size() && key.compare(key.size() - tail.size(), tail.size(), tail) == 0;
    };
    return ends("[" + name + "]") || ends("." + name);
}

}  // namespace

std::set<std::string> relist_rows_carried(const OutgoingRequest& r, const RelistFacts& facts) {
    if (!r.body_known || subresource(r)) return {};
    const std::vector<Pair> pairs = pairs_of(r);
    for (const auto& fill : facts.fills) {
        bool found = false;
        for (const auto& p : pairs) {
            if (!key_is(p.key, fill.key)) continue;
            found = true;
            if (p.value != fill.value) return {};
        }
        if (!found && !fill.value.empty()) return {};
    }
    const auto is_fill = [&](const std::string& key) {
        return std::any_of(facts.fills.begin(), facts.fills.end(), [&](const Pair& f) { return key_is(key, f.key); });
    };
    std::set<Pair> seen;
    std::set<std::string> tokens;
    for (const auto& p : pairs) {
        seen.insert(p);
        if (!is_fill(p.key))
            for (auto& t : tokens_of(p.value)) tokens.insert(std::move(t));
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
    j.kind = Judgement::Kind::Stop;
    if (!r.body_known) {
        j.why = "unreadable";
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
        const auto tokens = tokens_of(p.value);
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
    if (rows.empty()) {
        j.why = "norows";
        return j;
    }
    if (std::any_of(rows.begin(), rows.end(), [&](const std::string& id) { return !facts.named.count(id); }) ||
        stray) {
        j.why = "unnamed";
        return j;
    }
    if (!extra.empty()) {
        j.why = "extra";
        j.key = extra;
        return j;
    }
    j.kind = Judgement::Kind::Go;
    j.rows = std::move(rows);
    return j;
}

ClickReading read_click(const std::vector<PageEvent>& events, const RelistFacts* relist) {
    ClickReading c;
    const auto final = [&] { return c.state == "alert" || c.state == "failed" || c.state.rfind("refused", 0) == 0; };
    bool alerted = false;
    for (const auto& e : events) {
        if (e.alert) {
            if (e.caused && !final()) c.state = "alert";
            alerted = true;
            continue;
        }
        if (e.request.resource_type == "Ping") continue;
        if (!e.read) {
            ++c.pending;
            continue;
        }
        std::set<std::string> rows;
        if (relist) {
            if (alerted || final()) continue;
            rows = relist_rows_carried(e.request, *relist);
            if (rows.empty()) continue;
        } else if (!judged_request(e.request)) {
            continue;
        }
        if (e.navigates) {
            if (!final()) {
                c.carried.insert(rows.begin(), rows.end());
                c.state = "form";
            }
            continue;
        }
        if (!e.status) {
            ++c.pending;
            continue;
        }
        if (final()) continue;
        if (*e.status >= 200 && *e.status < 400) {
            c.carried.insert(rows.begin(), rows.end());
            if (c.state != "form") c.state = "answered";
        } else {
            c.state = *e.status ? "refused " + std::to_string(*e.status) : "failed";
        }
    }
    return c;
}
