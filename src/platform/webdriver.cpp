/*
 * Turns browser operations into WebDriver HTTP commands and checks the shape of what comes back. A
 * session begins in new_session, which takes over the transport. From then on commands pass
 * through post or session_call, which refuse an ended session, time the exchange and hand it to
 * execute; delete_session alone calls execute itself. Locators are built as By values, sent as
 * JSON and answered with element ids, which later commands put into their paths. The select and
 * dialog helpers are composed of these same commands.
 */
#include "platform/webdriver.h"

#include "platform/base64.h"
#include "platform/pacing.h"

#include <array>
#include <algorithm>
#include <thread>
#include <utility>

namespace wd {

namespace {

// The property name under which the WebDriver standard wraps an element's id. element_from reads
// it from replies and element_arg writes it into script arguments, so both must use the same one.
constexpr const char* element_key = "element-6066-11e4-a52e-4f735466cecf";

// Quotes and backslashes in the value get a backslash, since a bare quote would end the CSS string
// early: for the attribute id and the value a"b the result is [id="a\"b"].
std::string css_attribute(std::string_view attr, std::string_view value) {
    std::string out = "[";
    out += attr;
    out += "=\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += "\"]";
    return out;
}

// The name is picked by the number of the enum value, so the list must keep the order of Using:
// Css is 0, XPath 1, LinkText 2. A new kind needs an entry here too.
json by_json(const By& by) {
    static constexpr std::array<const char*, 3> names{"css selector", "xpath", "link text"};
    return json{{"using", names[static_cast<size_t>(by.using_)]}, {"value", by.value}};
}

Element element_from(const json& value) {
    // execute lets only 2xx replies through, so a wrong shape here is a malformed success and not
    // a refusal by the driver; hence the fixed 200.
    if (!value.is_object() || !value.contains(element_key) || !value[element_key].is_string())
        throw ProtocolError(200, value.dump(), "reply holds no element reference");
    return Element{value[element_key].get<std::string>()};
}

json session_call(Session& s, std::string_view method, const std::string& rest, const json* body = nullptr) {
    // No request is made in these cases. The error has the same type and code as a driver's own
    // "invalid session id", so callers need to handle only one kind.
    if (s.ended->load() || !s.transport)
        throw WebDriverError(ErrorCode::InvalidSessionId, "invalid session id",
                             s.transport ? "the session has been ended" : "the session was never started", 404);
    const auto t0 = std::chrono::steady_clock::now();
    // Adding the time in a destructor counts commands that throw as well, a timeout among them.
    struct Count {
        Session& s;
        std::chrono::steady_clock::time_point t0;
        ~Count() {
            *s.waited_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
        }
    } count{s, t0};
    return execute(*s.transport, s.base_url, method, "/session/" + s.id + rest, body);
}

json post(Session& s, const std::string& rest, const json& body = json::object()) {
    return session_call(s, "POST", rest, &body);
}

}  // namespace

By by_id(std::string_view id) { return By{Using::Css, css_attribute("id", id)}; }
By by_name(std::string_view name) { return By{Using::Css, css_attribute("name", name)}; }
By by_css(std::string_view css) { return By{Using::Css, std::string(css)}; }
By by_xpath(std::string_view xpath) { return By{Using::XPath, std::string(xpath)}; }
By by_link_text(std::string_view text) { return By{Using::LinkText, std::string(text)}; }

namespace {

// Not joined with +: GCC 12 at -O2 warns (-Wrestrict) on "\"" + string.
std::string quoted(char quote, std::string_view text) {
    std::string out(1, quote);
    out += text;
    out += quote;
    return out;
}

}  // namespace

// The text is not escaped, because XPath 1.0 strings have no escapes: a text without double quotes
// goes between double quotes, one without single quotes between single quotes. Only a text with
// both is cut at its double quotes, so a"b'c becomes concat("a", '"', "b'c").
std::string xpath_literal(std::string_view text) {
    if (text.find('"') == std::string_view::npos) return quoted('"', text);
    if (text.find('\'') == std::string_view::npos) return quoted('\'', text);
    std::string out = "concat(";
    size_t start = 0;
    bool first = true;
    // The bound includes size() so that a text ending in a double quote gets one last round with
    // an empty part, which adds nothing and leaves the loop.
    while (start <= text.size()) {
        size_t q = text.find('"', start);
        std::string_view part = text.substr(start, q == std::string_view::npos ? std::string_view::npos : q - start);
        if (!part.empty()) {
            if (!first) out += ", ";
            out += quoted('"', part);
            first = false;
        }
        if (q == std::string_view::npos) break;
        if (!first) out += ", ";
        out += "'\"'";
        first = false;
        start = q + 1;
    }
    return out + ")";
}

Session new_session(std::unique_ptr<Transport> transport, const std::string& base_url,
                    const NewSessionOptions& options) {
    json chrome_options = json::object();
    if (!options.browser_binary.empty()) chrome_options["binary"] = options.browser_binary;
    chrome_options["args"] = options.browser_args;
    const json body = {{"capabilities",
                        {{"alwaysMatch", {{"browserName", "chrome"}, {"goog:chromeOptions", chrome_options}}}}}};
    json value = execute(*transport, base_url, "POST", "/session", &body);
    if (!value.is_object() || !value.contains("sessionId") || !value["sessionId"].is_string())
        throw ProtocolError(200, value.dump(), "new session reply holds no session id");
    Session s;
    s.base_url = base_url;
    s.id = value["sessionId"].get<std::string>();
    if (value.contains("capabilities")) s.capabilities = value["capabilities"];
    // The transport moves in only after the reply has proved good. If anything above throws, it is
    // destroyed with the parameter and the caller gets no Session.
    s.transport = std::move(transport);
    return s;
}

void delete_session(Session& s) {
    // The flag is swapped before the request goes out, so of several callers only one sends
    // DELETE, and a DELETE that fails is not tried again. session_call would refuse by now, hence
    // the direct call to execute.
    if (s.ended->exchange(true)) return;
    execute(*s.transport, s.base_url, "DELETE", "/session/" + s.id);
}

void set_implicit_wait(Session& s, std::chrono::milliseconds wait) {
    post(s, "/timeouts", json{{"implicit", wait.count()}});
}

void navigate(Session& s, const std::string& url) { post(s, "/url", json{{"url", url}}); }

Element find_element(Session& s, const By& by) { return element_from(post(s, "/element", by_json(by))); }

namespace {

// One malformed entry fails the whole list; an empty array is a valid answer and gives an empty
// vector.
std::vector<Element> elements_from(const json& value) {
    if (!value.is_array()) throw ProtocolError(200, value.dump(), "find elements reply is not a list");
    std::vector<Element> out;
    for (const auto& v : value) out.push_back(element_from(v));
    return out;
}

}  // namespace

std::vector<Element> find_elements(Session& s, const By& by) { return elements_from(post(s, "/elements", by_json(by))); }

// An XPath locator must begin with a dot to stay below the parent, as the one in
// select_by_visible_text does; a leading // would search the whole document.
std::vector<Element> find_elements_from(Session& s, const Element& parent, const By& by) {
    return elements_from(post(s, "/element/" + parent.id + "/elements", by_json(by)));
}

void click(Session& s, const Element& e) { post(s, "/element/" + e.id + "/click"); }
void clear(Session& s, const Element& e) { post(s, "/element/" + e.id + "/clear"); }

void send_keys(Session& s, const Element& e, const std::string& text) {
    post(s, "/element/" + e.id + "/value", json{{"text", text}});
}

std::string element_text(Session& s, const Element& e) {
    json v = session_call(s, "GET", "/element/" + e.id + "/text");
    return v.is_string() ? v.get<std::string>() : std::string();
}

bool element_gone(Session& s, const Element& e) {
    try {
        // The enabled state is only a probe: its value is dropped, and what counts is whether the
        // driver still resolves the id.
        session_call(s, "GET", "/element/" + e.id + "/enabled");
        return false;
    } catch (const WebDriverError& err) {
        // Drivers differ in how they name an element of a page that went
        // away: stale, or unknown in the current page. Chromium, asked while
        // the page is being replaced, passes on its inspector's own words for
        // a node of the old document.
        if (err.code == ErrorCode::StaleElementReference || err.code == ErrorCode::NoSuchElement) return true;
        if (err.code == ErrorCode::UnknownError && err.message.find("does not belong to the document") != std::string::npos)
            return true;
        // Other driver errors, an ended session for one, say nothing about the element and go on
        // to the caller. DriverGone and ProtocolError are not caught here at all.
        throw;
    }
}

void add_script_on_new_document(Session& s, const std::string& source) {
    post(s, "/goog/cdp/execute",
         json{{"cmd", "Page.addScriptToEvaluateOnNewDocument"}, {"params", {{"source", source}}}});
}

std::string window_handle(Session& s) {
    json v = session_call(s, "GET", "/window");
    if (!v.is_string()) throw ProtocolError(200, v.dump(), "window handle reply is not text");
    return v.get<std::string>();
}

std::string screenshot_png(Session& s) {
    const json v = session_call(s, "GET", "/screenshot");
    if (!v.is_string()) throw ProtocolError(200, v.dump(), "reply holds no picture");
    return base64::decode(v.get<std::string>());
}

json execute_script(Session& s, const std::string& script, const json& args) {
    return post(s, "/execute/sync", json{{"script", script}, {"args", args}});
}

json element_arg(const Element& e) { return json{{element_key, e.id}}; }

std::optional<std::string> alert_text(Session& s) {
    try {
        json v = session_call(s, "GET", "/alert/text");
        // A reply that is not text still means a dialog is open, so it gives an empty string;
        // nullopt is kept for "no such alert".
        return v.is_string() ? v.get<std::string>() : std::string();
    } catch (const WebDriverError& e) {
        if (e.code == ErrorCode::NoSuchAlert) return std::nullopt;
        throw;
    }
}

void accept_alert(Session& s) { post(s, "/alert/accept"); }
void dismiss_alert(Session& s) { post(s, "/alert/dismiss"); }

void select_by_index(Session& s, const Element& select, size_t index) {
    auto options = find_elements_from(s, select, by_css("option"));
    // Positions count from 0: with three options 2 is the last one accepted and 3 throws. An empty
    // list refuses every index.
    if (index >= options.size())
        throw WebDriverError(ErrorCode::NoSuchElement, "no such element",
                             "the list has no option at position " + std::to_string(index), 404);
    click(s, options[index]);
}

// The XPath narrows the options in one request, then each candidate costs another for its text.
// The first exact match is clicked, so later options with the same text are not reached.
void select_by_visible_text(Session& s, const Element& select, const std::string& text) {
    auto options = find_elements_from(s, select, by_xpath(".//option[normalize-space(.) = " + xpath_literal(text) + "]"));
    // normalize-space() also folds inner spaces; the visible text must match exactly.
    for (const auto& option : options) {
        if (element_text(s, option) == text) {
            click(s, option);
            return;
        }
    }
    throw WebDriverError(ErrorCode::NoSuchElement, "no such element", "the list has no option \"" + text + "\"", 404);
}

std::string wait_for_alert(Session& s, std::chrono::milliseconds limit, std::chrono::milliseconds poll,
                           const std::function<void(std::chrono::milliseconds)>& sleep) {
    pacing::Backoff backoff(std::chrono::steady_clock::now() + limit, poll);
    for (;;) {
        // The dialog is asked for before the deadline is tested, so even a limit of zero gets one
        // try, and a dialog that opens during the last pause is still found.
        if (auto text = alert_text(s)) return *text;
        if (backoff.over())
            throw WebDriverError(ErrorCode::Timeout, "timeout",
                                 "no dialog opened within " + std::to_string(limit.count()) + " ms", 0);
        sleep(backoff.next());
    }
}

}  // namespace wd
