// A W3C WebDriver client: one free function per command, one choke point
// that turns replies into values or typed errors. Knows nothing of the
// pages it drives.
#pragma once

#include "platform/webdriver_protocol.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wd {

struct Session {
    std::string base_url;  // e.g. http://127.0.0.1:9515
    std::string id;
    std::unique_ptr<Transport> transport;
    json capabilities;  // as the remote end answered the new session
    // Set when the session has been ended; every later command fails at once.
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    // Nanoseconds spent waiting on the remote end's answers so far: the
    // browser's own time, page loads included, as a caller measures what
    // is its own.
    std::shared_ptr<std::atomic<long long>> waited_ns = std::make_shared<std::atomic<long long>>(0);
};

struct Element {
    std::string id;
};

enum class Using { Css, XPath, LinkText };

struct By {
    Using using_;
    std::string value;
};

By by_id(std::string_view id);      // as CSS [id="…"]
By by_name(std::string_view name);  // as CSS [name="…"]
By by_css(std::string_view css);
By by_xpath(std::string_view xpath);
By by_link_text(std::string_view text);
// Quotes a text for use inside an XPath expression, with concat() when it
// holds both kinds of quote.
std::string xpath_literal(std::string_view text);

struct NewSessionOptions {
    std::string browser_binary;            // empty: the driver's default
    std::vector<std::string> browser_args;
};

Session new_session(std::unique_ptr<Transport> transport, const std::string& base_url,
                    const NewSessionOptions& options);
void delete_session(Session& s);
void set_implicit_wait(Session& s, std::chrono::milliseconds wait);
void navigate(Session& s, const std::string& url);
Element find_element(Session& s, const By& by);
// Every match, in document order; an empty list once the implicit wait
// has passed without one.
std::vector<Element> find_elements(Session& s, const By& by);
std::vector<Element> find_elements_from(Session& s, const Element& parent, const By& by);
void click(Session& s, const Element& e);
void clear(Session& s, const Element& e);
void send_keys(Session& s, const Element& e, const std::string& text);
std::string element_text(Session& s, const Element& e);
// True once the element's page has gone (it navigated or was replaced):
// the driver no longer knows the element.
bool element_gone(Session& s, const Element& e);
std::string window_handle(Session& s);
// The page as the browser shows it, as PNG bytes.
std::string screenshot_png(Session& s);
// Runs a synchronous script in the current page and returns what it
// returned; `args` is the script's arguments list. An element of `args` is
// passed as element_arg(e).
json execute_script(Session& s, const std::string& script, const json& args = json::array());
json element_arg(const Element& e);
// Has the browser run `source` in every frame of each document the tab
// loads from now on, before the document's own scripts (Chromium's
// command, relayed by ChromeDriver and by a grid). Throws
// WebDriverError where the endpoint does not know the command.
void add_script_on_new_document(Session& s, const std::string& source);
std::optional<std::string> alert_text(Session& s);  // nullopt: no dialog open
void accept_alert(Session& s);
void dismiss_alert(Session& s);  // "Cancel": the page is told no

// <select> helpers. Throw WebDriverError(NoSuchElement) when there is no
// such option.
void select_by_index(Session& s, const Element& select, size_t index);
void select_by_visible_text(Session& s, const Element& select, const std::string& text);

// Polls for an open dialog until `limit`, at first soon after one another,
// then every `poll`; gives the dialog's text, or throws
// WebDriverError(Timeout) when none opened. Only "get alert text" is sent
// while polling, since any other command would dismiss the dialog.
std::string wait_for_alert(Session& s, std::chrono::milliseconds limit, std::chrono::milliseconds poll,
                           const std::function<void(std::chrono::milliseconds)>& sleep);

}  // namespace wd
