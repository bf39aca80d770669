#pragma once
// Reading bodies to their end in tests, and contexts that hold a given request or response.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace body_reading {

struct Read {
  std::string bytes;
  std::optional<std::string> error;  // display text of the error that ended the read
};

// Reads a body to its end; `chunks` and `bytes`, when given, count what it has handed out so far.
inline base::Task<Read> drain(klt_tamber_types::SdkBody& body, std::atomic<size_t>* chunks = nullptr,
                              std::atomic<size_t>* bytes = nullptr) {
  Read out;
  for (;;) {
    auto chunk = co_await body.next();
    if (!chunk) {
      out.error = chunk.error()->display();
      co_return out;
    }
    if (!*chunk) co_return out;
    out.bytes.append((*chunk)->as_view());
    if (chunks != nullptr) ++*chunks;
    if (bytes != nullptr) *bytes += (*chunk)->size();
  }
}

inline Read read_all(klt_tamber_types::SdkBody& body) { return harness::run(drain(body)); }

// A stream of fixed chunks with optional trailers; no factory, like a body from the network.
struct Chunks : klt_tamber_types::body::BodyStream {
  std::vector<std::string> chunks;
  klt_tamber_types::body::Trailers trailer_fields;
  explicit Chunks(std::vector<std::string> c, klt_tamber_types::body::Trailers t = {})
      : chunks(std::move(c)), trailer_fields(std::move(t)) {}
  base::Task<klt_tamber_types::body::Chunk> next() override {
    if (chunks.empty()) co_return std::optional<klt_tamber_types::Bytes>();
    std::string c = std::move(chunks.front());
    chunks.erase(chunks.begin());
    co_return std::optional<klt_tamber_types::Bytes>(klt_tamber_types::Bytes(std::move(c)));
  }
  base::Task<klt_tamber_types::body::TrailersResult> trailers() override {
    co_return std::optional<klt_tamber_types::body::Trailers>(trailer_fields);
  }
  bool is_end_stream() const override { return chunks.empty(); }
  klt_tamber_types::body::SizeHint size_hint() const override { return {}; }
};

inline klt_tamber_types::SdkBody chunks(std::vector<std::string> c, klt_tamber_types::body::Trailers t = {}) {
  return klt_tamber_types::SdkBody::from_stream(std::make_unique<Chunks>(std::move(c), std::move(t)));
}

// A context in the phase after transmission, holding `request` and `response`.
inline harness::ctxns::InterceptorContext context_with(harness::Request request,
                                                       std::optional<harness::Response> response = {}) {
  harness::ctxns::InterceptorContext ctx(harness::input());
  ctx.store_request(std::move(request));
  if (response) ctx.store_response(std::move(*response));
  return ctx;
}

}  // namespace body_reading
