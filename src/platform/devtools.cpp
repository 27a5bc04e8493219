#include "platform/devtools.h"

#include "platform/url.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace devtools {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

std::optional<SocketAddress> socket_address(std::string_view text) {
    const auto p = url::parse(text);
    if (!p || p->scheme != "ws") return std::nullopt;
    for (const char c : p->host)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-' || c == ':'))
            return std::nullopt;
    if (p->rest.find_first_of(" \t\r\n#") != std::string::npos || (!p->rest.empty() && p->rest.front() != '/'))
        return std::nullopt;
    SocketAddress a;
    a.host = p->host;
    a.port = std::to_string(p->port_or_default());
    a.target = p->rest.empty() ? "/" : p->rest;
    return a;
}

struct Connection::Impl {
    net::io_context io;
    net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(io);
    beast::websocket::stream<beast::tcp_stream> socket{io};
    beast::flat_buffer buffer;
    std::deque<std::string> outbox;  // on the connection's thread only
    bool writing = false;
    EventHandler on_event;
    std::chrono::milliseconds timeout;

    std::mutex mutex;
    long next_id = 1;
    std::map<long, std::promise<json>> waiting;
    std::string lost;  // why the connection ended; empty while it lives
    std::thread thread;

    void fail(const std::string& why) {
        std::lock_guard lock(mutex);
        if (lost.empty()) lost = why.empty() ? "closed" : why;
        for (auto& [id, promise] : waiting)
            promise.set_exception(std::make_exception_ptr(Error("DevTools connection lost: " + lost)));
        waiting.clear();
    }

    void read() {
        socket.async_read(buffer, [this](beast::error_code ec, size_t) {
            if (ec) return fail(ec.message());
            const std::string text = beast::buffers_to_string(buffer.data());
            buffer.consume(buffer.size());
            dispatch(text);
            read();
        });
    }

    void dispatch(const std::string& text) {
        const json message = json::parse(text, nullptr, false);
        if (!message.is_object()) return;
        if (message.contains("id") && message["id"].is_number_integer()) {
            std::lock_guard lock(mutex);
            const auto it = waiting.find(message["id"].get<long>());
            if (it == waiting.end()) return;
            if (message.contains("error") && message["error"].is_object()) {
                const json& e = message["error"];
                it->second.set_exception(std::make_exception_ptr(
                    CommandError(e.value("code", 0L), e.value("message", std::string("DevTools error")))));
            } else {
                it->second.set_value(message.contains("result") ? message["result"] : json::object());
            }
            waiting.erase(it);
            return;
        }
        if (!message.contains("method") || !message["method"].is_string() || !on_event) return;
        try {
            on_event(message["method"].get<std::string>(), message.value("params", json::object()),
                     message.value("sessionId", std::string()));
        } catch (...) {
            // An event handler's trouble must not end the connection that
            // the other requests still wait on.
        }
    }

    void write_next() {
        writing = true;
        socket.text(true);
        socket.async_write(net::buffer(outbox.front()), [this](beast::error_code ec, size_t) {
            outbox.pop_front();
            if (ec) {
                outbox.clear();
                writing = false;
                return fail(ec.message());
            }
            if (outbox.empty()) writing = false;
            else write_next();
        });
    }

    long send(const std::string& method, const json& params, const std::string& session,
              std::promise<json>* reply) {
        long id;
        {
            std::lock_guard lock(mutex);
            if (!lost.empty()) throw Error("DevTools connection lost: " + lost);
            id = next_id++;
            if (reply) waiting.emplace(id, std::move(*reply));
        }
        json message{{"id", id}, {"method", method}, {"params", params}};
        if (!session.empty()) message["sessionId"] = session;
        net::post(io, [this, text = message.dump()]() mutable {
            outbox.push_back(std::move(text));
            if (!writing) write_next();
        });
        return id;
    }
};

Connection::Connection(const std::string& url, EventHandler on_event, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()) {
    const auto address = socket_address(url);
    if (!address) throw Error("not a DevTools address: " + url);
    impl_->on_event = std::move(on_event);
    impl_->timeout = timeout;
    Impl& i = *impl_;
    beast::error_code result = net::error::would_block;
    tcp::resolver resolver(i.io);
    beast::error_code resolved;
    const auto endpoints = resolver.resolve(address->host, address->port, resolved);
    if (resolved) throw Error("DevTools address not found: " + resolved.message());
    beast::get_lowest_layer(i.socket).expires_after(timeout);
    beast::get_lowest_layer(i.socket).async_connect(endpoints, [&](beast::error_code ec, const tcp::endpoint&) {
        if (ec) {
            result = ec;
            return;
        }
        i.socket.async_handshake(address->host + ":" + address->port, address->target,
                                 [&](beast::error_code hec) { result = hec; });
    });
    // Only the handshake's own work: the guard keeps the loop for later.
    while (result == net::error::would_block && i.io.run_one() > 0) {
    }
    if (result) throw Error("DevTools connection failed: " + result.message());
    beast::get_lowest_layer(i.socket).expires_never();
    i.socket.set_option(beast::websocket::stream_base::timeout::suggested(beast::role_type::client));
    i.socket.read_message_max(64u * 1024u * 1024u);
    i.read();
    i.thread = std::thread([&i] { i.io.run(); });
}

Connection::~Connection() {
    Impl& i = *impl_;
    if (i.thread.joinable()) {
        net::post(i.io, [&i] {
            beast::error_code ec;
            beast::get_lowest_layer(i.socket).socket().shutdown(tcp::socket::shutdown_both, ec);
            beast::get_lowest_layer(i.socket).close();
            i.work.reset();
        });
        i.thread.join();
    }
    i.fail("closed");
}

json Connection::call(const std::string& method, const json& params, const std::string& session) {
    std::promise<json> reply;
    auto answer = reply.get_future();
    const long id = impl_->send(method, params, session, &reply);
    if (answer.wait_for(impl_->timeout) != std::future_status::ready) {
        std::lock_guard lock(impl_->mutex);
        impl_->waiting.erase(id);
        throw Error("DevTools command " + method + " had no reply");
    }
    return answer.get();
}

void Connection::post(const std::string& method, const json& params, const std::string& session) {
    impl_->send(method, params, session, nullptr);
}

}  // namespace devtools
