// The two confirmed bulk actions of the list of ended, unsold auctions.
#pragma once

// Sends the bulk-relist form and accepts the site's confirmation dialog. A
// failure is reported on the console and passed over.
void submit(int account);
// Deletes the listed rows and accepts the confirmation dialog. A failure is
// reported on the console and passed over. ("delete" is reserved in C++.)
void delete_rows(int account);
