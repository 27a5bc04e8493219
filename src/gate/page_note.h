// The page's note of the tool's click, as the tool reads it: what the
// page's own watch (src/page/watch_posts.js) saw happen after the click.
#pragma once

#include "gate/judge.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <vector>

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
enum class ClickState {
    Nothing,    // nothing the click caused was the action (yet)
    Navigates,  // the action navigates: the next page answers it
    Answered,   // the action's requests were answered with success
    Alert,      // the page refused with a dialog of its own
    Refused,    // the site answered the action with an error (`status`)
    Failed,     // the action's request got no answer
};

struct ClickReading {
    ClickState state = ClickState::Nothing;
    int status = 0;                 // with Refused: the site's answer
    std::set<std::string> carried;  // the rows of the action's requests
    int pending = 0;                // of those, on their way or not yet read
    // The site's word is final: nothing after it changes the reading.
    bool final() const {
        return state == ClickState::Alert || state == ClickState::Refused || state == ClickState::Failed;
    }
};

// Which of the click's requests are the action, and how they fared. For
// a relist (`relist` given): those that carry the ticked rows with the
// fills, none after the page refused with a dialog, never a beacon (a
// beacon is never answered to the page). For a delete: any request the
// delete's judge looks at; what it carries is judged where it leaves.
ClickReading read_click(const std::vector<PageEvent>& events, const RelistFacts* relist);

// The note with what the page shows now, as read_post.js answers:
// {note, status, handled, again}.
struct PageNote : ClickReading {
    int page_status = 0;   // the HTTP status of the page now shown; 0 where the browser does not tell
    bool handled = false;  // the page is done with the click, on the same page
    std::optional<std::string> again;  // what a page showing the relist form again says
};

// Reads read_post.js's answer; a note that cannot be read is a page that
// took no note.
PageNote read_note(const nlohmann::json& answer, const RelistFacts* relist);
