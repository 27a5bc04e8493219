// What a request that the browser is about to send carries, read from the
// request itself — its query and its body, however the page built them —
// and whether a delete may let it go. Pure: fed the request and the facts
// of the list, it decides; the browser's network layer asks it before
// each request leaves.
#pragma once

#include "list_page.h"

#include <optional>
#include <set>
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

// What a relist knows when the tool clicks it: the ticked rows, and the
// values the tool set in the form, each as the form holds it.
struct RelistFacts {
    std::vector<TickedRow> ticked;
    std::vector<Pair> fills;
};

// The ticked rows a request carries with the form's values as the tool
// set them (a value chosen or typed carried as it is, a field left empty
// empty or left out); empty when it is no relist: no ticked row, or
// another value. A closing time 「21時から22時」 names no rows 21 and 22.
std::set<std::string> relist_rows_carried(const OutgoingRequest& r, const RelistFacts& facts);

// What a delete knows when the tool clicks it.
struct DeleteFacts {
    std::vector<TickedRow> known;     // the page's rows, by which a request's rows are known
    std::set<std::string> named;      // the rows the relist before carried
    std::set<Pair> held;              // what the page's forms held at the click
};

struct Judgement {
    enum class Kind {
        Aside,  // fetches nothing the delete is about: an image, a plain page
        Go,     // the delete, carrying only named rows
        Stop,   // may not leave
    };
    Kind kind = Kind::Aside;
    // With Stop: "norows", "unnamed", "extra", "unreadable".
    std::string why;
    // With Stop "extra": the key that no form held.
    std::string key;
    std::set<std::string> rows;  // with Go: the rows it carries
};

// Whether a delete looks at a request at all: not at an image, a style,
// a script or a font, nor at a page fetched without a query.
bool judged_request(const OutgoingRequest& r);

// A request leaves during a delete only when it carries at least one of
// the named rows, no other row, and nothing else but what the page's
// forms held when the tool clicked. Images, styles, scripts and fonts go,
// and so does a page fetched without a query.
Judgement judge_delete_request(const OutgoingRequest& r, const DeleteFacts& facts);

// What the page noted of the tool's click, in the order it happened: a
// request the click caused, or a one-button dialog.
struct PageEvent {
    bool alert = false;     // a dialog; else a request
    bool caused = false;    // of a dialog: opened within the click's handling
    OutgoingRequest request;
    bool read = true;       // its body has been read
    bool navigates = false; // a form's submission or a navigation: the next page answers it
    std::optional<int> status;  // its answer (0: none came); nullopt while on its way
};

// The click as the page saw it.
struct ClickReading {
    // "": nothing the click caused was the action; "form": the action
    // navigates, the next page answers it; "answered"; "alert": the page
    // refused with a dialog of its own; "refused <status>"; "failed".
    std::string state;
    std::set<std::string> carried;  // the rows of the action's requests
    int pending = 0;                // of those, on their way or not yet read
};

// Which of the click's requests are the action, and how they fared. For
// a relist (`relist` given): those that carry the ticked rows with the
// fills, none after the page refused with a dialog, never a beacon (a
// beacon is never answered to the page). For a delete: any request the
// delete's judge looks at; what it carries is judged where it leaves.
ClickReading read_click(const std::vector<PageEvent>& events, const RelistFacts* relist);
