// What a request that the browser is about to send carries, read from the
// request itself — its query and its body, however the page built them:
// a form's encoding (url or multipart), JSON, or text. Reading only; what
// may go is judged apart (judge.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One key and value a request carries. JSON's are flattened: the key is
// the innermost name, and each element of an array is a pair of its own.
struct Pair {
    std::string key;
    std::string value;
    bool operator==(const Pair&) const = default;
    bool operator<(const Pair& o) const { return key != o.key ? key < o.key : value < o.value; }
};

// A request as it leaves: what the network layer gives of it.
struct OutgoingRequest {
    std::string method;
    std::string url;
    std::string resource_type;  // "Document", "XHR", "Fetch", "Ping", "Image", …
    std::string content_type;
    std::string body;
    bool body_known = true;
};

// The pairs of a query ("a=1&b=2", without the "?") and of a body as its
// content type says: a form's encoding (url or multipart), JSON, or text;
// text that is neither is one pair with an empty key.
std::vector<Pair> query_pairs(std::string_view query);
std::vector<Pair> body_pairs(std::string_view content_type, std::string_view body);
// The query's and the body's pairs together.
std::vector<Pair> pairs_of(const OutgoingRequest& r);
// The words of a value that could be ids: runs of letters, digits, "_",
// "." and "-" ("1001,1002" is two).
std::vector<std::string> value_tokens(std::string_view value);
// What a page fetches to show itself (an image, a style, a script, a
// font): never a bulk action.
bool subresource(const OutgoingRequest& r);
