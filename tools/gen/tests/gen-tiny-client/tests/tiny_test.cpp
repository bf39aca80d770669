// The generator's output for a small model, compiled and run: each model setting shows in the
// records' Debug forms, their bodies and readers, the builders, the exceptions and a call.

#include <gtest/gtest.h>

#include "gen_tiny_client/client.h"
#include "klt_client_frame/json_codec.h"
#include "klt_client_frame_testing/recording.h"
#include "klt_client_frame_testing/static_keys.h"

namespace {

using namespace gen_tiny_client;
using namespace gen_tiny_client::types;
namespace codec = klt_client_frame::json_codec;

std::string body(const PingInput& in) {
  auto b = codec::to_body(in);
  EXPECT_TRUE(b.has_value());
  return b ? *b : std::string();
}

TEST(GeneratedRecords, DebugBodyAndReaderFollowTheModel) {
  Note n;
  n.text = "hi";
  n.secret = base::SecretString("s3");
  EXPECT_EQ(base::debug(n),
            R"(Note { text: "hi", count: 0, mood: Unknown(UnknownVariantValue("no value was set")), secret: )"
            R"("*** Sensitive Data Redacted ***" })");
  n.mood = MoodTag::Loud;
  n.count = 2;
  // Sorted keys on the wire; the union holds its one key; a zero count is left out.
  PingInput in{.zeta = "z",
               .alpha = std::vector<Note>{n, Note{.text = "b", .mood = MoodTag::Calm}},
               .choice = Choice(Loud{7})};
  EXPECT_EQ(body(in),
            R"({"alpha":[{"Text":"hi","Count":2,"Mood":"LOUD","Secret":"s3"},{"Text":"b","Mood":"CALM"}],)"
            R"("choice":{"loud":{"volume":7}},"zeta":"z"})");
  EXPECT_EQ(body({}), "{}");
  auto unknown = codec::to_body(PingInput{.choice = Choice(UnknownChoice{})});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().display().starts_with("Cannot serialize `Choice::Unknown`."))
      << unknown.error().display();

  PingOutput out;
  ASSERT_TRUE(
      codec::from_body(R"({"notes":[null,{"Text":null,"Mood":"QUIET","x":[1,{}]}],"extra":{}})", out));
  ASSERT_EQ(out.notes.size(), 1u);
  EXPECT_EQ(out.notes[0].text, "");
  EXPECT_EQ(out.notes[0].mood.as_str(), "QUIET");
  EXPECT_TRUE(out.notes[0].mood.is_unknown());
  PingOutput empty;
  ASSERT_TRUE(codec::from_body("", empty));
  EXPECT_TRUE(empty.notes.empty());
  EXPECT_FALSE(codec::from_body("{}{}", empty));
}

TEST(GeneratedRecords, BuildersNeedTheirRequiredMembers) {
  auto missing = NoteBuilder{}.build();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(),
            "text was missing: text was not specified but it is required when building Note");
  NoteBuilder b;
  b.text = "t";
  auto built = std::move(b).build();
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->count, 0);
}

class GeneratedClient : public recording::ClientTest<Client> {};

TEST_F(GeneratedClient, CallsCarryTheTargetAndReadTheirErrors) {
  // One attempt: the busy answer is modelled as throttling, which the retries would take up.
  auto c = make(klt_client_frame::client::Builder()
                    .region("us-east-1")
                    .endpoint_url("https://tiny.test")
                    .retry_config(klt_tamber_types::retry::RetryConfig::standard().with_max_attempts(1)),
                false);
  reply(200, R"({"notes":[{"Text":"a"}]})", {{"x-blvn-requestid", "r-1"}});
  auto out = run(c.ping().zeta("z").send());
  ASSERT_TRUE(out.has_value()) << base::display_chain(out.error());
  EXPECT_EQ(out->request_id, "r-1");
  EXPECT_EQ(base::debug(*out), R"(PingOutput { notes: [Note { text: "a", count: 0, mood: Unknown()"
                               R"(UnknownVariantValue("no value was set")), secret: "*** Sensitive Data )"
                               R"(Redacted ***" }], _request_id: Some("r-1") })");
  const auto seen = script_->requests().back();
  EXPECT_EQ(seen.uri, "https://tiny.test/");
  EXPECT_EQ(seen.header("x-blv-target"), "TinyService.Ping");
  EXPECT_EQ(seen.header("content-type"), "application/x-blv-json-1.1");
  EXPECT_EQ(seen.body, R"({"zeta":"z"})");
  EXPECT_FALSE(seen.has("authorization"));

  reply(400, R"({"message":"later","reason":"CALM"})", {{"x-blvn-errortype", "BusyException"}});
  auto busy = run(c.ping({}));
  ASSERT_FALSE(busy.has_value());
  const auto* e = service_error<operation::Ping>(busy.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->display(), "BusyError [BusyException]: later");
  EXPECT_EQ(e->retryable_error_kind(), klt_client_frame::errors::ErrorKind::ThrottlingError);
  EXPECT_EQ(klt_client_frame::errors::reason<Mood>(*e->exception()), Mood(MoodTag::Calm));
}

}  // namespace
