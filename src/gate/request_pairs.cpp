/*
 * Breaks a request into key and value pairs, so that its rows and fields can be compared whatever
 * encoding carried them. pairs_of cuts the query out of the URL and appends what body_pairs finds
 * in the body; body_pairs picks a reader by content type first and by the look of the text after
 * that. Order and duplicates are kept, and what fits no reader comes out as a pair with an empty
 * key rather than being dropped.
 */
#include "gate/request_pairs.h"

#include "platform/ascii.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <set>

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
            // A "%" without two hex digits after it stays as written: "100%" remains "100%", while
            // "%41" becomes "A".
            out.push_back(text[i]);
        }
    }
    return out;
}

// The value of one parameter of a header ("multipart/form-data; boundary=x").
std::string parameter(std::string_view header, std::string_view name) {
    // The lowered copy serves only the search, so `name` must be given in lower case; the value is
    // cut from the original header because a multipart boundary is case-sensitive.
    const std::string h = lower(header);
    size_t at = 0;
    while ((at = h.find(name, at)) != std::string::npos) {
        // The name must begin a parameter: without this, looking for "name" would also match
        // inside "filename=".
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

// An inner object's key replaces the outer one, and an array hands its key to its elements:
// {"ids":[1,2],"o":{"k":true}} gives ids=1, ids=2 and k=true. Null, an empty array and an empty
// object leave no pair.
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
        // The line break before the next boundary belongs to the boundary, so just one is taken
        // off; a value that itself ends in a line break keeps its own.
        if (value.size() >= 2 && value.substr(value.size() - 2) == "\r\n") value.remove_suffix(2);
        std::string name;
        size_t line = 0;
        while (line < head.size()) {
            size_t end = head.find("\r\n", line);
            if (end == std::string_view::npos) end = head.size();
            const std::string_view h = head.substr(line, end - line);
            // 20 is the length of "content-disposition:". A part without that header keeps an
            // empty name but is still listed.
            if (lower(h.substr(0, 20)).rfind("content-disposition:", 0) == 0) name = parameter(h, "name");
            line = end + 2;
        }
        out.push_back({name, std::string(value)});
        at = next;
    }
    return out;
}

}  // namespace

std::vector<Pair> query_pairs(std::string_view query) {
    std::vector<Pair> out;
    size_t at = 0;
    // An `end` at the query's size puts `at` one past it, which ends the loop. Empty parts are
    // skipped, so "a=1&&b" gives a=1 and b with an empty value.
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
    // Only the readers below get trimmed text; multipart was read from the body as it came, where
    // line breaks count.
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
    // Forms are sometimes sent under another content type: "a=1&b=2" is read as a query, while "x
    // = 1", having spaces, stays one text.
    if (text.find('=') != std::string::npos && text.find_first_of(" \r\n\t") == std::string::npos)
        return query_pairs(text);
    return {{"", text}};
}

std::vector<Pair> pairs_of(const OutgoingRequest& r) {
    std::vector<Pair> out;
    const auto query = r.url.find('?');
    if (query != std::string::npos) {
        // The fragment is not part of the query: in "/p?a=1#x" the marks stand at 2 and 6, so 6 -
        // 2 - 1 = 3 characters, "a=1", are read.
        const auto fragment = r.url.find('#', query);
        out = query_pairs(std::string_view(r.url).substr(query + 1, fragment == std::string::npos ? std::string::npos
                                                                                                  : fragment - query - 1));
    }
    const auto body = body_pairs(r.content_type, r.body);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<std::string> value_tokens(std::string_view value) {
    std::vector<std::string> out;
    std::string token;
    for (const char c : value) {
        // The cast keeps bytes above 127 from reaching isalnum as negative numbers, which is
        // undefined. "21:00-22:00" gives "21", "00-22" and "00", since "-" joins.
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

bool subresource(const OutgoingRequest& r) {
    static const std::set<std::string> kinds{"Image", "Stylesheet", "Script", "Font", "Media", "TextTrack", "Manifest"};
    return kinds.count(r.resource_type) > 0;
}
