#pragma once
// The HTTP/1.1 message format on a connection, shared by the client and the
// proxy opener's CONNECT exchange.

#include <cstddef>
#include <string>

namespace talvoren {

class Connection;
struct HTTPRequest;
struct HTTPResponse;

// Longest piece that one line read returns; the rest of a longer line comes next.
constexpr std::size_t kHTTPLineMax = 1022;

// Writes the request line, the header block and the body, then flushes.
bool write_request(Connection& conn, const HTTPRequest& request);
// Reads the status line into version, status and reason; false when it is malformed.
bool read_status_line(Connection& conn, HTTPResponse& response);
// Reads header fields up to the empty line (names lower-cased, repeats joined with ",").
bool read_header_block(Connection& conn, HTTPResponse& response);
// Reads the body as the content-length and chunked transfer-coding fields say.
// A body longer than `max_body` fails.
bool read_body(Connection& conn, HTTPResponse& response, std::size_t max_body);

// The text of the TLS library's pending error queue, one line per error; empties the queue.
std::string tls_error_text();

}  // namespace talvoren
