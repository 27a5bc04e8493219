// The two confirmed bulk actions of the list of ended, unsold auctions.
#pragma once

// Sends the bulk-relist form and accepts the site's confirmation dialog.
// True when it was sent: the dialog appeared, was accepted, and the page
// then went away. A failure is reported on the console and returns false.
bool submit(int account);
// Deletes the listed rows and accepts the confirmation dialog; true when it
// was sent, as for submit. A failure is reported on the console and returns false.
// ("delete" is reserved in C++.)
bool delete_rows(int account);
