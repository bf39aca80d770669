/*
 * Checks the metadata kept about a connection and the slot through which a caller fetches it
 * later. Metadata comes from a builder with two required fields, and its poison action is shared
 * by copies. The slot holds a replaceable loader that runs on get(), and copies of the slot see
 * the same loader. Log capture has to start before the calls whose events are checked.
 */
#include "klt_tamber_runtime_api/client/connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "base/log.h"

namespace {

using klt_tamber_runtime_api::client::connection::CaptureTamberConnection;
using klt_tamber_runtime_api::client::connection::ConnectionMetadata;
using klt_tamber_runtime_api::client::connection::SocketAddr;

SocketAddr addr(const char* ip, unsigned short port) {
  return SocketAddr(boost::asio::ip::make_address(ip), port);
}

TEST(ConnectionMetadata, RendersItsFieldsButNotTheAction) {
  auto bare = ConnectionMetadata::Builder().proxied(false).poison_fn([] {}).build();
  EXPECT_EQ(base::debug(bare), "TamberConnection { is_proxied: false, remote_addr: None, local_addr: None }");
  auto full = ConnectionMetadata::Builder()
                  .proxied(true)
                  .remote_addr(addr("::1", 443))
                  .local_addr(addr("127.0.0.1", 50123))
                  .poison_fn([] {})
                  .build();
  EXPECT_EQ(base::debug(full),
            "TamberConnection { is_proxied: true, remote_addr: Some([::1]:443), local_addr: "
            "Some(127.0.0.1:50123) }");
}

// The counter sits behind a shared_ptr, so it outlives any one copy of the action. One poison() on
// the original and one on the copy give 2 runs and 2 log events: poisoning is not limited to once.
TEST(ConnectionMetadata, PoisonLogsAndRunsTheActionEachTime) {
  base::log::ScopedCapture capture;
  auto runs = std::make_shared<std::atomic<int>>(0);
  auto meta = ConnectionMetadata::Builder().proxied(false).poison_fn([runs] { ++*runs; }).build();
  auto copy = meta;  // copies share the action
  meta.poison();
  copy.poison();
  EXPECT_EQ(*runs, 2);
  const auto events = capture.sink().events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.level, base::log::Level::Info);
    EXPECT_EQ(e.message, "Connection encountered an issue and should not be re-used. Marking it for closure");
    EXPECT_NE(e.field("see_for_more_info"), nullptr);
  }
}

TEST(CaptureTamberConnection, TheSlotIsSharedAndItsLatestLoaderWins) {
  base::log::ScopedCapture capture;
  CaptureTamberConnection slot;
  EXPECT_EQ(slot.get(), std::nullopt);
  EXPECT_TRUE(capture.sink().contains("no loader was set on the CaptureTamberConnection"));

  // The loader can be set through a const copy because the state lives behind the handle. The two
  // loaders differ in is_proxied, so a true result proves that the second replaced the first.
  const CaptureTamberConnection shared = slot;  // as the request's extensions and the bag hold it
  shared.set_connection_retriever([] { return ConnectionMetadata(false, [] {}); });
  shared.set_connection_retriever([] { return ConnectionMetadata(true, [] {}); });
  auto got = slot.get();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->is_proxied());

  // The engine had no connection yet.
  slot.set_connection_retriever([] { return std::optional<ConnectionMetadata>(); });
  EXPECT_EQ(shared.get(), std::nullopt);
}

// Each statement leaves out one required field and sets the other, so the message shows which
// check stopped the build.
TEST(ConnectionMetadataDeathTest, RequiredFieldsAreCallerDefects) {
  EXPECT_DEATH(ConnectionMetadata::Builder().poison_fn([] {}).build(),
               "is_proxied should be set for ConnectionMetadata");
  EXPECT_DEATH(ConnectionMetadata::Builder().proxied(true).build(),
               "poison_fn should be set for ConnectionMetadata");
}

}  // namespace
