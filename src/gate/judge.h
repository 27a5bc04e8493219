// Whether a request that is about to leave the browser is the relist, and
// whether a delete may let it go. Pure: fed the request and the facts of
// the list, it decides; the browser's network layer asks it before each
// request leaves.
#pragma once

#include "gate/request_pairs.h"
#include "list_page.h"

#include <set>
#include <string>
#include <vector>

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

// Why a delete's request was stopped.
enum class StopReason {
    None,        // not stopped
    NoRows,      // it names no row: a select-all, a keep-alive, an empty post
    Unnamed,     // it names a row the relist before did not carry, or a row and more
    Extra,       // it carries a field no form of the page held at the click
    Unreadable,  // its body cannot be read
};

struct Judgement {
    enum class Kind {
        Aside,  // fetches nothing the delete is about: an image, a plain page
        Go,     // the delete, carrying only named rows
        Stop,   // may not leave
    };
    Kind kind = Kind::Aside;
    StopReason why = StopReason::None;  // with Stop
    std::string key;                    // with Extra: the key that no form held
    std::set<std::string> rows;         // with Go: the rows it carries
};

// Whether a delete looks at a request at all: not at an image, a style,
// a script or a font, nor at a page fetched without a query.
bool judged_request(const OutgoingRequest& r);

// A request leaves during a delete only when it carries at least one of
// the named rows, no other row, and nothing else but what the page's
// forms held when the tool clicked. Images, styles, scripts and fonts go,
// and so does a page fetched without a query.
Judgement judge_delete_request(const OutgoingRequest& r, const DeleteFacts& facts);
