/*
 * Pushes the pending bytes through the parser until it finishes, stalls or fails, and sets how
 * many must be pending before the next try.
 */
#include "answer_feed.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

namespace ravlo {

namespace http = boost::beast::http;

boost::beast::error_code answerFeed::offer(parser& answer) {
    boost::beast::error_code ec;
    if (pending_.size() < wanted_ && !answer.is_done()) {
        ec = http::error::need_more;
        return ec;
    }
    wanted_ = 1;
    while (!pending_.empty() && !answer.is_done()) {
        const size_t used = answer.put(boost::asio::buffer(pending_), ec);
        pending_.erase(0, used);
        if (ec == http::error::need_more || (!ec && used == 0)) {
            // The parser keeps its place in the bytes it left: they go again with new ones.
            wanted_ = pending_.size() + 1;
            // With 2 bytes left over, wanted_ would be 3; a chunked body raises it to 5.
            if (answer.is_header_done() && answer.chunked()) wanted_ = std::max<size_t>(wanted_, 5);
            ec = http::error::need_more;
            return ec;
        }
        if (ec) return ec;
        if (!answer.eager() && answer.is_header_done()) return ec;
    }
    // Running out of bytes leaves ec clear, which would make an unfinished answer look like
    // success.
    if (!answer.is_done()) ec = http::error::need_more;
    return ec;
}

}  // namespace ravlo
