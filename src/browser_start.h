// What goes wrong in making an account's browser ready, the site that
// could not be opened among it: the error the runs catch, with the words
// the seller is told.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

// The site's own trouble, in the seller's words.
struct SiteProblem {
    std::string problem;  // what happened, naming the site; a sentence without its 。
    std::string advice;   // what to do about it
};

// The browser for an account could not be made ready (no browser, no
// driver, a failed download or check, the browser did not start, the site
// could not be opened). `reason` says so in plain Japanese for the user;
// what() carries the technical cause for the console.
// `problem` is the short form for the history, the window's line and the
// mail; `site_side` tells the site's trouble from the browser's.
struct BrowserStartError : std::runtime_error {
    std::string reason;
    std::string problem = "ブラウザーを準備できませんでした";
    bool site_side = false;
    BrowserStartError(std::string user_reason, const std::string& cause)
        : std::runtime_error(cause), reason(std::move(user_reason)) {}
    BrowserStartError(const SiteProblem& site, const std::string& cause)
        : std::runtime_error(cause), reason(site.problem + "。" + site.advice), problem(site.problem), site_side(true) {}
};
