#pragma once
// HTTP/1.1 on one connection: the request head and its body framing, the body sent as it is read,
// and the response body that hands its connection back to the pool.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connection.h"
#include "h1.h"

namespace klt_tamber_http_client::engine {

class Pool;

// How an HTTP/1.1 request body is delimited on the wire.
struct BodyFraming {
  bool chunked = false;            // framed here as chunks
  std::optional<uint64_t> length;  // the declared length, held to while sending
  std::string header;              // the delimiting header line to add, when the caller set none
};

// In-memory bodies carry their length; a stream with an exact size hint is sent with it, any other
// stream in chunks. A caller's own content-length or transfer-encoding is kept and honoured.
BodyFraming h1_framing(const EngineRequest& req, std::optional<std::string_view> mem);

// The request line and head; the absolute form is for a proxy.
std::string h1_head(const EngineRequest& req, bool absolute_form, const BodyFraming& framing);

// Appends one chunk of the chunked transfer coding.
void append_chunk(std::string& out, std::string_view data);

// Sends a stream body as it is read: one chunk in hand at a time, whatever the body's size.
base::Task<base::Result<void, BoxError>> send_h1_body(ByteStream& io, SdkBody& body, const BodyFraming& f);

// One read, for watching a connection while a body is being sent on it.
base::Task<base::Result<std::string, std::error_code>> read_once(ByteStream& io);

// The body of an HTTP/1.1 response: it owns the connection until the message ends, then hands it
// back to the pool when both sides allow keep-alive.
std::unique_ptr<klt_tamber_types::body::BodyStream> h1_body(std::unique_ptr<H1Conn> conn,
                                                            std::unique_ptr<h1::ResponseParser> parser,
                                                            std::string buffered, std::weak_ptr<Pool> pool,
                                                            base::Executor ex, bool reusable);

}  // namespace klt_tamber_http_client::engine
