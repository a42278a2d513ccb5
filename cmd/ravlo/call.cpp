// One authenticated HTTP exchange with the desktop application's local API.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>

#include "answer_feed.h"
#include "client.h"
#include "cliapi/records.h"
#include "errs/quote.h"

namespace ravlo {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr size_t kAnswerLimit = 2 * 1024 * 1024;

// How the exchange ended, for the cause of a cannot-reach error.
struct outcome {
    int status = 0;
    std::string body;
    beast::error_code ec;
    enum { connecting, sending, awaitingHeaders, readingBody } stage = connecting;  // where it failed
};

// "connection refused" rather than "Connection refused": system errors in the client's wording.
std::string reason(const beast::error_code& ec) {
    if (ec.category() == asio::error::get_system_category()) return errs::FromErrno(ec.value())->message();
    if (ec == asio::error::eof || ec == http::error::partial_message || ec == http::error::end_of_stream) {
        return "unexpected EOF";
    }
    return ec.message();
}

// "Get", "Post", ...: how the failed operation is named in front of the address.
std::string operationName(const std::string& method) {
    std::string name;
    for (size_t i = 0; i < method.size(); ++i) {
        char ch = method[i];
        name += i == 0 ? ch : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return name;
}

bool validTarget(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    return std::none_of(path.begin(), path.end(), [](char ch) {
        auto b = static_cast<unsigned char>(ch);
        return b <= 0x20 || b == 0x7F;
    });
}

// A header value may hold no control characters but the tab.
bool validHeaderValue(const std::string& value) {
    return std::none_of(value.begin(), value.end(), [](char ch) {
        auto b = static_cast<unsigned char>(ch);
        return (b < 0x20 && b != '\t') || b == 0x7F;
    });
}

asio::awaitable<void> exchange(beast::tcp_stream& stream, asio::ip::tcp::endpoint endpoint,
                               http::request<http::string_body>& request, outcome& result) {
    auto& ec = result.ec;
    co_await stream.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    result.stage = outcome::sending;
    co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
    // The application may answer and close before it has taken the whole request (a body it will
    // not accept, say), so that sending fails: its answer counts then, the failure only when no
    // answer came.
    const beast::error_code sendError = ec;
    if (!sendError) result.stage = outcome::awaitingHeaders;

    beast::flat_buffer buffer;
    std::optional<http::response_parser<http::buffer_body>> answer;
    for (;;) {
        answer.emplace();
        answer->body_limit(std::numeric_limits<std::uint64_t>::max());
        answer->header_limit(1 << 20);
        co_await http::async_read_header(stream, buffer, *answer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (sendError) ec = sendError;
            co_return;
        }
        result.status = static_cast<int>(answer->get().result_int());
        // Informational answers (100 Continue and the like) come before the answer itself.
        if (result.status < 100 || result.status > 199 || result.status == 101) break;
    }
    auto& parser = *answer;
    result.stage = outcome::readingBody;

    // Read at most kAnswerLimit bytes of the body; the rest is never read.
    answerFeed feed;
    feed.append(std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size()));
    parser.eager(true);
    std::string chunk(64 * 1024, '\0');
    std::string bytes(64 * 1024, '\0');
    while (!parser.is_done() && result.body.size() < kAnswerLimit) {
        const size_t want = std::min(chunk.size(), kAnswerLimit - result.body.size());
        parser.get().body().data = chunk.data();
        parser.get().body().size = want;
        ec = feed.offer(parser);
        result.body.append(chunk.data(), want - parser.get().body().size);
        if (ec == http::error::need_buffer) continue;
        if (ec != http::error::need_more) {
            if (ec) co_return;
            continue;
        }
        const size_t n = co_await stream.async_read_some(asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::eof) {
            parser.put_eof(ec);  // ends a body that runs to the end of the connection
            if (ec) co_return;
            break;
        }
        if (ec) co_return;
        feed.append(std::string_view(bytes.data(), n));
    }
    ec = {};
}

}  // namespace

std::optional<std::string> client::authorization() const {
    std::string value = "Bearer " + bearerToken;
    if (!validHeaderValue(value)) return std::nullopt;
    return value;
}

callResult client::call(const std::string& method, const std::string& path,
                        const std::optional<requestBody>& body) {
    const std::string url = baseURL + path;
    const std::string op = operationName(method) + " " + errs::Quote(url);

    // The request. The base address is always "http://127.0.0.1:<port>".
    const std::string_view scheme = "http://";
    std::string_view authority = baseURL;
    if (authority.substr(0, scheme.size()) != scheme) {
        return {"", errs::New("parse " + errs::Quote(url) + ": unsupported protocol scheme")};
    }
    authority.remove_prefix(scheme.size());
    const auto colon = authority.rfind(':');
    beast::error_code addrError;
    asio::ip::address address;
    unsigned long port = 0;
    if (colon != std::string_view::npos) {
        address = asio::ip::make_address(std::string(authority.substr(0, colon)), addrError);
        try {
            port = std::stoul(std::string(authority.substr(colon + 1)));
        } catch (const std::exception&) {
            port = 0;
        }
    }
    if (colon == std::string_view::npos || addrError || port == 0 || port > 65535) {
        return {"", errs::New("parse " + errs::Quote(url) + ": invalid address")};
    }
    const http::verb verb = http::string_to_verb(method);
    if (verb == http::verb::unknown) return {"", errs::New("invalid method " + errs::Quote(method))};
    if (!validTarget(path)) return {"", errs::New("parse " + errs::Quote(url) + ": invalid request path")};

    http::request<http::string_body> request{verb, path, 11};
    request.set(http::field::host, authority);
    const std::optional<std::string> bearer = authorization();
    if (!bearer) return {"", cannotReach(op + ": invalid header field value for \"Authorization\"")};
    request.set(http::field::authorization, *bearer);
    request.set(http::field::accept, "application/json");
    if (body) {
        request.set(http::field::content_type, "application/json");
        request.body() = cliapi::EncodeRequest(*body);
        request.content_length(request.body().size());
    }

    // One deadline for connecting, sending and reading the whole answer.
    asio::io_context io;
    beast::tcp_stream stream(io);
    const auto ceiling = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::hours(24 * 365 * 100));
    stream.expires_after(std::min(timeout, ceiling));
    outcome result;
    // What the exchange throws (running out of memory, say) is no outcome of the exchange: it goes
    // on to the caller once the connection is closed.
    std::exception_ptr thrown;
    asio::co_spawn(io, exchange(stream, {address, static_cast<unsigned short>(port)}, request, result),
                   [&thrown](std::exception_ptr e) { thrown = e; });
    io.run();
    beast::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
    if (thrown) std::rethrow_exception(thrown);

    if (result.ec) {
        if (result.ec == beast::error::timeout) {
            return {"", cannotReach(op + (result.stage == outcome::readingBody
                                              ? ": context deadline exceeded (Client.Timeout or context "
                                                "cancellation while reading body)"
                                              : ": context deadline exceeded (Client.Timeout exceeded while "
                                                "awaiting headers)"))};
        }
        if (result.stage == outcome::connecting) {
            return {"", cannotReach(op + ": dial tcp " + std::string(authority) + ": connect: " + reason(result.ec))};
        }
        return {"", cannotReach(op + ": " + reason(result.ec))};
    }
    if (result.status == 401) return {"", errUnauthorized};
    if (result.status >= 200 && result.status <= 299) return {std::move(result.body), nullptr};
    if (errs::error e = decodeAPIError(result.status, result.body)) return {"", e};
    return {"", newAPIError(result.status, "HTTP_ERROR", "")};
}

}  // namespace ravlo
