// An account's browser: opened with its driver, logged in on the listing
// site, ended. One slot per account in the record.
#pragma once

#include "browser_start.h"
#include "platform/chrome_session.h"

#include <memory>
#include <string>

// The account's session, or null when the slot never held one.
std::shared_ptr<wd::ChromeSession> session_of(int account);
// The account's session; throws wd::WebDriverError (invalid session id)
// when the slot holds none.
std::shared_ptr<wd::ChromeSession> live_session(int account);

// Opens a new browser for the account and stores it in its slot, replacing
// what the slot held. Throws BrowserStartError.
void set_driver(int account);
// Logs the account in with the ID and password of its fields. Throws
// BrowserStartError when the site cannot be opened at all.
bool login(int account);
// The current window handle of the account's browser; throws wd::Error when
// there is no live session.
std::string window_handle_of(int account);
// Ends the account's browser and driver; failures are ignored.
void quit_session(int account) noexcept;
