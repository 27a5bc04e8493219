// When the browser could not open the listing site at all: whose trouble it
// was, in the seller's words, read from what the browser said. A night the
// site is down must be told as the site's, not the browser's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct SiteProblem {
    std::string problem;  // what happened, naming the site; a sentence without its 。
    std::string advice;   // what to do about it
};

// The site's own trouble (refused, no answer, a certificate that cannot be
// trusted, no route, a connection cut) as the browser's error text names
// it, or a page load that ran out of time; nullopt for anything else.
// `origin` is the site as the seller knows it.
std::optional<SiteProblem> site_unreachable(const std::string& origin, std::string_view browser_said,
                                            bool load_timed_out = false);
