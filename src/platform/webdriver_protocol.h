// The wire of the W3C WebDriver protocol: one choke point that sends a
// command and turns the reply into its value or a typed error, and the
// errors themselves. Knows nothing of sessions or pages.
#pragma once

#include "platform/http.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace wd {

using json = nlohmann::json;

enum class ErrorCode {
    ElementClickIntercepted,
    ElementNotInteractable,
    InsecureCertificate,
    InvalidArgument,
    InvalidCookieDomain,
    InvalidElementState,
    InvalidSelector,
    InvalidSessionId,
    JavascriptError,
    MoveTargetOutOfBounds,
    NoSuchAlert,
    NoSuchCookie,
    NoSuchElement,
    NoSuchFrame,
    NoSuchWindow,
    NoSuchShadowRoot,
    ScriptTimeout,
    SessionNotCreated,
    StaleElementReference,
    DetachedShadowRoot,
    Timeout,
    UnableToSetCookie,
    UnableToCaptureScreen,
    UnexpectedAlertOpen,
    UnknownCommand,
    UnknownError,
    UnknownMethod,
    UnsupportedOperation,
    Unknown,  // an error string the standard does not define
};

ErrorCode error_code_from_string(std::string_view w3c_error);

// Base of everything this layer throws.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The remote end answered with a W3C error.
struct WebDriverError : Error {
    ErrorCode code;
    std::string w3c_error;
    std::string message;
    long http_status;
    json data;
    WebDriverError(ErrorCode c, std::string error, std::string msg, long status, json d = nullptr);
    // The text of the dialog that an "unexpected alert open" error reports.
    std::optional<std::string> alert_text() const;
};

// The driver is not reachable any more (refused, reset, timed out).
struct DriverGone : Error {
    int curl_code;
    DriverGone(int code, const std::string& what) : Error(what), curl_code(code) {}
};

// The reply is not the protocol: not JSON, or JSON without "value".
struct ProtocolError : Error {
    long http_status;
    std::string body;
    ProtocolError(long status, std::string raw, const std::string& what)
        : Error(what), http_status(status), body(std::move(raw)) {}
};

// What carries the requests; tests plug in a fake.
struct Transport {
    virtual ~Transport() = default;
    virtual http::Response send(const http::Request& request) = 0;
};

class CurlTransport : public Transport {
public:
    explicit CurlTransport(std::chrono::milliseconds timeout = std::chrono::minutes(6)) : timeout_(timeout) {}
    http::Response send(const http::Request& request) override;

private:
    std::chrono::milliseconds timeout_;
    http::Client client_;
};

// Sends one command and returns the reply's "value"; throws on anything else.
// `body` is sent as JSON; POSTs without parameters send {}.
json execute(Transport& transport, const std::string& base_url, std::string_view method, const std::string& path,
             const json* body = nullptr);

// GET /status of an endpoint, before any session.
json status(Transport& transport, const std::string& base_url);

}  // namespace wd
