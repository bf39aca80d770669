// The descriptor pool carried by the program: names, JSON names and options as the schema gives them.

#include "yeb_proto/descriptor_pool.h"

#include <google/protobuf/descriptor.pb.h>

#include <thread>

#include "test_util.h"

namespace yeb_proto {
namespace {

TEST(DescriptorPool, HoldsTheSevenFilesWithTheirNamesAndOptions) {
  for (const char* name :
       {"local.LocalMessage", "remote.Hostbound", "local.Hook", "yeb.ClientOriginatedMessage",
        "yeb.Result.Result", "mux.Packet", "stress.Serverbound.Setup"}) {
    const auto* pool = DESCRIPTOR_POOL().get();
    EXPECT_TRUE(pool->FindMessageTypeByName(name) || pool->FindEnumTypeByName(name)) << name;
  }
  EXPECT_EQ(find_message_descriptor("local.Nothing"), nullptr);
  EXPECT_EQ(find_message_descriptor("yeb.Os"), nullptr);  // an enumeration, not a message

  const auto* command = find_message_descriptor("local.Command");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->FindFieldByName("no_response")->json_name(), "noResponse");
  const auto* request = find_message_descriptor("yebterm.YebtermRequestMessage");
  EXPECT_EQ(request->FindFieldByNumber(10)->json_name(), "telemtety");
  EXPECT_TRUE(find_message_descriptor("yeb_common.Json.Object.MapEntry")->options().map_entry());
  EXPECT_TRUE(find_message_descriptor("local.InitHook.EnvEntry")->options().map_entry());
  EXPECT_TRUE(find_message_descriptor("yeb.TelemetryTrackRequest")
                  ->FindFieldByName("properties")
                  ->options()
                  .deprecated());
  // The files keep their comments.
  google::protobuf::SourceLocation where;
  EXPECT_TRUE(command->FindFieldByName("id")->GetSourceLocation(&where));
  EXPECT_NE(where.leading_comments.find("response carries it back"), std::string::npos);

  for (const char* f : {"yeb_common.proto", "local.proto", "yebterm.proto", "stress.proto", "yeb.proto",
                        "remote.proto", "mux.proto"}) {
    EXPECT_NE(DESCRIPTOR_POOL()->FindFileByName(f), nullptr) << f;
  }
}

TEST(DescriptorPool, ConcurrentFirstUsersShareOnePool) {
  // ctest runs each test in a process of its own, so these threads are the first users there.
  const google::protobuf::DescriptorPool* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = DESCRIPTOR_POOL().get(); });
  for (auto& t : threads) t.join();
  for (auto* s : seen) EXPECT_EQ(s, seen[0]);
}

}  // namespace
}  // namespace yeb_proto
