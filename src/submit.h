// The two confirmed bulk actions of the list of ended, unsold auctions.
#pragma once

// What became of a bulk action.
enum class Sent {
    Posted,   // the page posted it and the site answered
    Refused,  // the dialog was answered, but the page or the site did not
              // take it (a form that refused with its own alert, a page
              // that only reloaded, an error answer): a sign of the site's
              // own rules, not of a stale browser
    Failed,   // no button, no dialog, or the browser failed
};

// Sends the bulk-relist form and accepts the site's confirmation dialog.
// A failure is reported on the console.
Sent submit(int account);
// Deletes the ticked rows and accepts the confirmation dialog, as submit.
// ("delete" is reserved in C++.)
Sent delete_rows(int account);
