// Opening the listing site in an account's browser, and, where it cannot
// be opened at all, whose trouble it was, in the seller's words, read from
// what the browser said. A night the site is down must be told as the
// site's, not the browser's.
#pragma once

#include "browser_start.h"
#include "platform/webdriver.h"

#include <optional>
#include <string>
#include <string_view>

// The site's own trouble (refused, no answer, a certificate that cannot be
// trusted, no route, a connection cut) as the browser's error text names
// it, or a page load that ran out of time; nullopt for anything else.
// `origin` is the site as the seller knows it.
std::optional<SiteProblem> site_unreachable(const std::string& origin, std::string_view browser_said,
                                            bool load_timed_out = false);

// Opens `url` in the session. Throws BrowserStartError when the site cannot
// be opened: the name does not resolve (the built-in address, or no
// network), the site's own trouble, or Chrome's own page in its place.
void open_site(wd::Session& s, const std::string& url);
