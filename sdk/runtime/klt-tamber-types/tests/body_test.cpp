/*
 * Tests how SdkBody hands out, clones and wraps its contents, and how byte_stream::collect() joins
 * chunks. drain() reads a body to the end on one shared runtime and turns a failed read into text,
 * so tests can compare plain vectors of strings. Stream plays the part of a body that can be read
 * just once, in contrast to in-memory bodies, which can be cloned even after reading.
 */
#include "klt_tamber_types/body.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "klt_tamber_types/byte_stream.h"

namespace {

using klt_tamber_types::Bytes;
using klt_tamber_types::SdkBody;
using klt_tamber_types::body::BodyStream;
using klt_tamber_types::body::Chunk;
using klt_tamber_types::body::SizeHint;

base::Runtime& rt() {
  // Built on first use and then shared by the tests, since a function-local static is initialised
  // once.
  static auto r = base::Runtime::build({.worker_threads = 2}).value();
  return *r;
}

// Reads a body to its end: the chunks' texts, or "error: <display>" for a failed read.
std::vector<std::string> drain(SdkBody& body) {
  // The coroutine reaches body through the lambda's captures, and the lambda is a temporary that
  // lives until block_on returns. Storing the task and running it later would leave those captures
  // dangling.
  return base::block_on(rt(), [&]() -> base::Task<std::vector<std::string>> {
    std::vector<std::string> out;
    for (;;) {
      auto c = co_await body.next();
      if (!c) {
        out.push_back("error: " + c.error().display());
        co_return out;
      }
      // An empty optional marks the end of the body, as opposed to an error.
      if (!c->has_value()) co_return out;
      out.push_back((*c)->to_string());
    }
  }());
}

// A body as it comes from the network: chunks read once, then optional trailers.
struct Stream : BodyStream {
  std::vector<std::string> chunks;
  explicit Stream(std::vector<std::string> c) : chunks(std::move(c)) {}
  base::Task<Chunk> next() override {
    if (chunks.empty()) co_return std::optional<Bytes>();
    // The marker stays in the list, so each later read would fail again and is_end_stream() stays
    // false.
    if (chunks.front() == "!fail") co_return base::err(base::BoxError(base::StringError("connection reset")));
    std::string c = std::move(chunks.front());
    chunks.erase(chunks.begin());
    co_return std::optional<Bytes>(Bytes(std::move(c)));
  }
  bool is_end_stream() const override { return chunks.empty(); }
  SizeHint size_hint() const override { return SizeHint{1, std::nullopt}; }
};
SdkBody stream(std::vector<std::string> chunks) {
  return SdkBody::from_stream(std::make_unique<Stream>(chunks));
}

TEST(SdkBody, InMemoryBodiesHandTheirBytesOutOnceAndCloneWhole) {
  struct Case {
    const char* name;
    // A plain function pointer suffices since the lambdas capture nothing; each case builds its
    // own fresh body.
    SdkBody (*make)();
    std::vector<std::string> chunks;
    const char* debug;
  };
  // The first case has no buffer and the next two an empty one: they differ in debug output, but
  // all three yield no chunk.
  const Case cases[] = {
      {"empty", [] { return SdkBody::empty(); }, {}, "SdkBody { inner: Once(None), retryable: true }"},
      {"empty string",
       [] { return SdkBody::from(std::string()); },
       {},
       "SdkBody { inner: Once(Some(b\"\")), retryable: true }"},
      {"empty vector",
       [] { return SdkBody::from(std::vector<unsigned char>{}); },
       {},
       "SdkBody { inner: Once(Some(b\"\")), retryable: true }"},
      {"abc",
       [] { return SdkBody::from(std::string("abc")); },
       {"abc"},
       "SdkBody { inner: Once(Some(b\"abc\")), retryable: true }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SdkBody body = c.make();
    EXPECT_EQ(base::debug(body), c.debug);
    ASSERT_TRUE(body.in_memory_bytes().has_value());
    EXPECT_EQ(body.size_hint(), SizeHint::exact(c.chunks.empty() ? 0 : c.chunks[0].size()));
    EXPECT_EQ(body.is_end_stream(), c.chunks.empty());
    EXPECT_TRUE(body.next_ready());
    EXPECT_EQ(drain(body), c.chunks);
    EXPECT_TRUE(body.next_ready());
    // The hint counts what is still unread, so it falls to 0 once the chunk is gone.
    EXPECT_EQ(body.size_hint(), SizeHint::exact(0));
    EXPECT_TRUE(body.is_end_stream());
    EXPECT_EQ(drain(body), std::vector<std::string>{}) << "handed out once";
    // A clone taken after reading starts over with the whole contents.
    auto clone = body.try_clone();
    ASSERT_TRUE(clone.has_value());
    EXPECT_EQ(drain(*clone), c.chunks);
  }
}

TEST(SdkBody, ClonesAndChunksShareTheBuffer) {
  // 65536 characters are far too many for a string's internal buffer, so moving the string keeps
  // its heap address and storage stays comparable. A short string could change address in the
  // move.
  std::string big(1 << 16, 'x');
  const char* storage = big.data();
  SdkBody body = SdkBody::from(std::move(big));
  auto clone = body.try_clone();
  ASSERT_TRUE(clone.has_value());
  auto chunk = base::block_on(rt(), clone->next());
  ASSERT_TRUE(chunk && chunk->has_value());
  EXPECT_EQ((*chunk)->data(), storage);
  EXPECT_TRUE(body.in_memory_bytes()->shares_storage_with(**chunk));
}

TEST(SdkBody, TakenAndStreamedBodiesCannotBeCloned) {
  // A taken body looks finished and empty to the status queries, yet reading it or its trailers is
  // an error.
  SdkBody taken = SdkBody::taken_body();
  EXPECT_EQ(base::debug(taken), "SdkBody { inner: Taken, retryable: false }");
  EXPECT_EQ(drain(taken), std::vector<std::string>{"error: A `Taken` body should never be polled"});
  auto trailers = base::block_on(rt(), taken.trailers());
  ASSERT_FALSE(trailers);
  EXPECT_EQ(trailers.error().display(), "A `Taken` body should never be polled for trailers");
  EXPECT_TRUE(taken.is_end_stream());
  EXPECT_TRUE(taken.next_ready());
  EXPECT_EQ(taken.size_hint(), SizeHint::exact(0));
  EXPECT_FALSE(taken.try_clone().has_value());
  EXPECT_FALSE(taken.in_memory_bytes().has_value());

  SdkBody s = stream({"a", "b"});
  EXPECT_EQ(base::debug(s), "SdkBody { inner: BoxBody, retryable: false }");
  EXPECT_FALSE(s.try_clone().has_value());
  EXPECT_FALSE(s.in_memory_bytes().has_value());
  EXPECT_FALSE(s.next_ready()) << "a stream that cannot tell is never taken as ready";
  EXPECT_EQ(drain(s), (std::vector<std::string>{"a", "b"}));
}

TEST(SdkBody, MapPreserveContentsWrapsEachCloneAfresh) {
  // The wrapper counts how many bodies it was applied to.
  auto applied = std::make_shared<std::atomic<int>>(0);
  auto wrap = [applied](SdkBody inner) {
    ++*applied;
    return SdkBody::from_stream(
        std::make_unique<Stream>(std::vector<std::string>{std::string(*inner.bytes()) + "+wrapped"}));
  };

  // Wrapping happens at once, which accounts for the first call; the two clones below bring the
  // count to 3.
  SdkBody mapped = SdkBody::from(std::string("abc")).map_preserve_contents(wrap);
  EXPECT_EQ(base::debug(mapped), "SdkBody { inner: BoxBody, retryable: true }");
  ASSERT_TRUE(mapped.in_memory_bytes().has_value());
  // bytes() shows the contents before wrapping; reading a clone gives `abc+wrapped`.
  EXPECT_EQ(*mapped.bytes(), "abc");
  EXPECT_EQ(*applied, 1);
  auto first = mapped.try_clone();
  auto second = mapped.try_clone();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*applied, 3) << "every clone gets a wrapper of its own";
  EXPECT_EQ(drain(*first), std::vector<std::string>{"abc+wrapped"});
  EXPECT_EQ(drain(*second), std::vector<std::string>{"abc+wrapped"});
  EXPECT_EQ(*second->bytes(), "abc");

  applied->store(0);
  // A stream is wrapped once as well, but it remains impossible to clone because its chunks cannot
  // be produced again.
  SdkBody streamed = stream({"s"}).map_preserve_contents([applied](SdkBody inner) {
    ++*applied;
    return inner;
  });
  EXPECT_EQ(*applied, 1);
  EXPECT_FALSE(streamed.try_clone().has_value());
  EXPECT_FALSE(streamed.in_memory_bytes().has_value());
  EXPECT_EQ(drain(streamed), std::vector<std::string>{"s"});
}

TEST(SdkBody, RetryableRebuildsFromItsFunction) {
  auto calls = std::make_shared<int>(0);
  SdkBody body = SdkBody::retryable([calls] {
    ++*calls;
    // The number in the text shows which call made the body: the clone reads `call 2`, so it came
    // from a fresh call and not from the drained first body.
    return stream({"call " + std::to_string(*calls)});
  });
  EXPECT_TRUE(body.is_retryable());
  EXPECT_EQ(drain(body), std::vector<std::string>{"call 1"});
  auto clone = body.try_clone();
  ASSERT_TRUE(clone.has_value());
  EXPECT_EQ(drain(*clone), std::vector<std::string>{"call 2"});
}

TEST(ByteStream, CollectJoinsChunksAndWrapsFailures) {
  SdkBody one = SdkBody::from(std::string("whole"));
  // Taken before collect() so that the address can be compared afterwards.
  const auto* storage = one.in_memory_bytes()->data();
  auto whole = base::block_on(rt(), klt_tamber_types::byte_stream::collect(one));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->data(), storage) << "one chunk comes back without a copy";

  SdkBody many = stream({"a", "bc", "d"});
  auto joined = base::block_on(rt(), klt_tamber_types::byte_stream::collect(many));
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, std::string_view("abcd"));

  // The chunk read before the failure is lost to the caller, who gets just the error.
  SdkBody failing = stream({"a", "!fail"});
  auto failed = base::block_on(rt(), klt_tamber_types::byte_stream::collect(failing));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "streaming error");
  ASSERT_NE(failed.error().source(), nullptr);
  EXPECT_EQ(failed.error().source()->display(), "connection reset");
  EXPECT_EQ(base::debug(failed.error()), "Error { kind: StreamingError(\"connection reset\") }");
  // The chain joins the outer text and its source; the outer text alone does not name the cause.
  EXPECT_EQ(base::display_chain(failed.error()), "streaming error: connection reset");
}

}  // namespace
