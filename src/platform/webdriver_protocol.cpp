/*
 * Carries one WebDriver command over HTTP and sorts the outcome. execute builds the request and
 * sends it through the Transport; a 2xx reply yields its value, and the failures it recognises
 * become DriverGone, ProtocolError or WebDriverError. The error string of a refusal is looked up
 * in a fixed table, so callers can branch on an ErrorCode, while the original string, the message
 * and the data travel along in the exception.
 */
#include "platform/webdriver_protocol.h"

#include <array>
#include <utility>

namespace wd {

namespace {

// The size must equal the number of entries. Too small does not compile; too large leaves entries
// with an empty name, which would match an empty error string and give the first ErrorCode.
constexpr std::array<std::pair<std::string_view, ErrorCode>, 28> error_table{{
    {"element click intercepted", ErrorCode::ElementClickIntercepted},
    {"element not interactable", ErrorCode::ElementNotInteractable},
    {"insecure certificate", ErrorCode::InsecureCertificate},
    {"invalid argument", ErrorCode::InvalidArgument},
    {"invalid cookie domain", ErrorCode::InvalidCookieDomain},
    {"invalid element state", ErrorCode::InvalidElementState},
    {"invalid selector", ErrorCode::InvalidSelector},
    {"invalid session id", ErrorCode::InvalidSessionId},
    {"javascript error", ErrorCode::JavascriptError},
    {"move target out of bounds", ErrorCode::MoveTargetOutOfBounds},
    {"no such alert", ErrorCode::NoSuchAlert},
    {"no such cookie", ErrorCode::NoSuchCookie},
    {"no such element", ErrorCode::NoSuchElement},
    {"no such frame", ErrorCode::NoSuchFrame},
    {"no such window", ErrorCode::NoSuchWindow},
    {"no such shadow root", ErrorCode::NoSuchShadowRoot},
    {"script timeout", ErrorCode::ScriptTimeout},
    {"session not created", ErrorCode::SessionNotCreated},
    {"stale element reference", ErrorCode::StaleElementReference},
    {"detached shadow root", ErrorCode::DetachedShadowRoot},
    {"timeout", ErrorCode::Timeout},
    {"unable to set cookie", ErrorCode::UnableToSetCookie},
    {"unable to capture screen", ErrorCode::UnableToCaptureScreen},
    {"unexpected alert open", ErrorCode::UnexpectedAlertOpen},
    {"unknown command", ErrorCode::UnknownCommand},
    {"unknown error", ErrorCode::UnknownError},
    {"unknown method", ErrorCode::UnknownMethod},
    {"unsupported operation", ErrorCode::UnsupportedOperation},
}};

}  // namespace

// The match is exact, case included. Unknown means the string is not in the table, which differs
// from UnknownError, the driver's own "unknown error"; the caller can still read the string in
// w3c_error.
ErrorCode error_code_from_string(std::string_view w3c_error) {
    for (const auto& [name, code] : error_table)
        if (name == w3c_error) return code;
    return ErrorCode::Unknown;
}

// The base class is initialised first, so what() is put together from error and msg before the
// members move them away.
WebDriverError::WebDriverError(ErrorCode c, std::string error, std::string msg, long status, json d)
    : Error(error + ": " + msg), code(c), w3c_error(std::move(error)), message(std::move(msg)), http_status(status),
      data(std::move(d)) {}

// Serves both layouts: the text directly in data, or the "alert" object that execute wraps into
// data for older drivers. The direct one wins when both are there.
std::optional<std::string> WebDriverError::alert_text() const {
    if (data.is_object()) {
        if (data.contains("text") && data["text"].is_string()) return data["text"].get<std::string>();
        // Older drivers put it under "alert".
        if (data.contains("alert") && data["alert"].is_object() && data["alert"].contains("text") &&
            data["alert"]["text"].is_string())
            return data["alert"]["text"].get<std::string>();
    }
    return std::nullopt;
}

http::Response CurlTransport::send(const http::Request& request) {
    // A copy, because the caller's request is const and a timeout of zero is replaced by the
    // transport's own. A request that sets its own timeout keeps it.
    http::Request r = request;
    if (r.timeout.count() == 0) r.timeout = timeout_;
    return client_.send(r);
}

json execute(Transport& transport, const std::string& base_url, std::string_view method, const std::string& path,
             const json* body) {
    http::Request request;
    request.method = std::string(method);
    request.url = base_url + path;
    // A GET or DELETE without parameters gets no body set, but a POST needs a JSON object even
    // when it has nothing to say.
    if (body) request.body = body->dump();
    else if (method == "POST") request.body = "{}";

    http::Response response;
    try {
        response = transport.send(request);
    } catch (const http::TransportError& e) {
        // Callers thus need not know the HTTP layer's exception; the curl code is kept for telling
        // a refusal from a timeout.
        throw DriverGone(e.curl_code, std::string("WebDriver not reachable: ") + e.what());
    }

    // Parsed without exceptions, so that an HTML error page from a proxy, say, ends as a
    // ProtocolError holding the raw body.
    json reply = json::parse(response.body, nullptr, false);
    if (reply.is_discarded() || !reply.is_object() || !reply.contains("value"))
        throw ProtocolError(response.status, response.body,
                            "not a WebDriver reply (HTTP " + std::to_string(response.status) + ")");
    // The member must exist, but may be null: commands such as a click succeed with a null value.
    json& value = reply["value"];
    if (response.status >= 200 && response.status < 300) return std::move(value);

    if (value.is_object() && value.contains("error") && value["error"].is_string()) {
        std::string error = value["error"].get<std::string>();
        std::string message = value.contains("message") && value["message"].is_string()
                                  ? value["message"].get<std::string>()
                                  : std::string();
        // Anything but an object is replaced when an "alert" stands beside the error, so that
        // alert_text() finds the dialog in one place.
        json data = value.contains("data") ? value["data"] : json(nullptr);
        // Legacy drivers report the dialog text beside the error.
        if (!data.is_object() && value.contains("alert")) data = json{{"alert", value["alert"]}};
        // The driver's message can run over many lines of stack trace; the
        // first line says what happened.
        if (auto nl = message.find('\n'); nl != std::string::npos) message.resize(nl);
        // Looked up before the throw, which moves the error string into the exception.
        const ErrorCode code = error_code_from_string(error);
        throw WebDriverError(code, std::move(error), std::move(message), response.status, std::move(data));
    }
    throw ProtocolError(response.status, response.body,
                        "WebDriver error reply without an error code (HTTP " + std::to_string(response.status) + ")");
}

json status(Transport& transport, const std::string& base_url) { return execute(transport, base_url, "GET", "/status"); }

}  // namespace wd
