// Feeding an HTTP answer to Boost.Beast's parser by hand, as its own reads do, but with one fault
// of Boost 1.81 kept out: once the parser has seen the last chunk's line of a chunked body ("0"
// and a line end) and asked for more, it asserts that it is next offered at least 5 bytes, so new
// bytes arriving one at a time trip it. Finishing a chunked body needs at least those 5 bytes
// anyway; the feeder holds new bytes back until there are that many.
#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace ravlo {

class answerFeed {
public:
    using parser = boost::beast::http::response_parser<boost::beast::http::buffer_body>;

    void append(std::string_view bytes) { pending_.append(bytes); }
    // Bytes read and not yet taken by the parser.
    size_t pendingSize() const { return pending_.size(); }

    // Offers the pending bytes to `answer` as far as it takes them: http::error::need_more when it
    // waits for bytes not read yet (the pending ones are kept for the next offer), otherwise the
    // parser's own result (http::error::need_buffer once the body's buffer is full). A parser that
    // is not eager stops at the end of the header.
    boost::beast::error_code offer(parser& answer);

private:
    std::string pending_;
    size_t wanted_ = 1;  // nothing is offered until this many bytes are pending
};

}  // namespace ravlo
