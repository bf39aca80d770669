#include "klt_config/credential_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/async/timer.h"
#include "support.h"
#include "torvo_test_harness/process_state.h"
#include "torvo_test_harness/temp_dir.h"

namespace {

using klt_config::credential_process::CredentialProcessProvider;
using klt_config::credential_process::parse_credential_process_json_credentials;
using klt_config::sensitive_command::CommandWithSensitiveArgs;

const char* DOC = R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK","SessionToken":"ST",)"
                  R"("Expiration":"2030-05-01T18:36:00+02:00"})";

CredentialProcessProvider provider(std::string command, std::optional<std::string> account = std::nullopt) {
  return CredentialProcessProvider::Builder()
      .command(std::move(command))
      .account_id(std::move(account))
      .build();
}

std::string error_of(const CredentialProcessProvider& p) {
  auto got = klt_config_test::run(p.credentials());
  if (got) return "ok";
  EXPECT_EQ(got.error().kind(), klt_credential_types::provider::error::CredentialsError::Kind::ProviderError);
  return got.error().source()->display();
}

TEST(SensitiveCommand, ShowsOnlyTheProgram) {
  struct Row {
    const char* in;
    const char* shown;
  };
  const Row rows[] = {
      {"helper --key secret", "helper ** arguments redacted **"},
      {"helper", "helper"},
      {"helper\t--x", "helper ** arguments redacted **"},
      {"helper\n--x", "helper ** arguments redacted **"},
      {"helper\xc2\xa0--x", "helper ** arguments redacted **"},
      {" helper", " ** arguments redacted **"},
  };
  for (const auto& r : rows) EXPECT_EQ(CommandWithSensitiveArgs(r.in).redacted(), r.shown) << r.in;
  EXPECT_EQ(base::debug(provider("helper --key secret", std::string("42"))),
            "CredentialProcessProvider { command: \"helper ** arguments redacted **\", profile_account_id: "
            "Some(\"42\") }");
}

TEST(CredentialProcess, RunsThroughTheShellAndReadsTheDocument) {
  auto got =
      klt_config_test::run(provider(std::string("printf '%s' '") + DOC + "' | cat", "999").credentials());
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->access_key_id(), "AK");
  EXPECT_EQ(got->secret_access_key(), "SK");
  EXPECT_EQ(*got->session_token(), "ST");
  EXPECT_EQ(got->provider_name(), "CredentialProcess");
  EXPECT_EQ(got->account_id(), std::optional<std::string>("999"));
  // 18:36 at +02:00 is 16:36 UTC.
  EXPECT_EQ(got->expiry()->since_epoch()->as_secs(), 1903883760u);
  ASSERT_EQ(got->features().size(), 1u);
  EXPECT_EQ(got->features()[0],
            klt_credential_types::credential_feature::KltCredentialFeature::CredentialsProcess);
}

TEST(CredentialProcess, ExitStatusesAndOutputs) {
  struct Row {
    std::string command;
    std::string error;
  };
  const Row rows[] = {
      {std::string("printf '%s' '") + DOC + "'; echo oops >&2; exit 3",
       "Error retrieving credentials: external process exited with code exit status: 3. Stderr: oops\n"},
      {"exit 1", "Error retrieving credentials: external process exited with code exit status: 1. Stderr: "},
      {"kill -9 $$",
       "Error retrieving credentials: external process exited with code signal: 9 (SIGKILL). Stderr: "},
      {"printf '\\377\\376' >&2; exit 2",
       "Error retrieving credentials: external process exited with code exit status: 2. Stderr: could not "
       "decode "
       "stderr as UTF-8"},
      {"true",
       "Error retrieving credentials from external process, could not parse response: invalid JSON in "
       "response: "
       "expected a JSON document starting with `{`"},
      {"printf 'ab\\377'",
       "Error retrieving credentials from external process: could not decode output as UTF-8: invalid utf-8 "
       "sequence of 1 bytes from index 2"},
      {"printf 'ab\\342\\202'",
       "Error retrieving credentials from external process: could not decode output as UTF-8: incomplete "
       "utf-8 byte "
       "sequence from index 2"},
  };
  for (const auto& r : rows) EXPECT_EQ(error_of(provider(r.command)), r.error) << r.command;
}

// A runaway program is cut off: its output is bounded, and only the start of its standard error
// reaches the error text.
TEST(CredentialProcess, CapturedOutputIsBounded) {
  std::string big_out = error_of(provider("head -c 3000000 /dev/zero | tr '\\0' a"));
  EXPECT_EQ(big_out, "Error retrieving credentials from external process: output larger than 1048576 bytes");
  std::string big_err = error_of(provider("head -c 200000 /dev/zero | tr '\\0' e >&2; exit 4"));
  EXPECT_LT(big_err.size(), 5000u);
  EXPECT_NE(big_err.find("exit status: 4. Stderr: eeee"), std::string::npos);
}

TEST(CredentialProcess, DocumentTable) {
  struct Row {
    std::string doc;
    std::string result;  // "ok" or the error text
  };
  const Row rows[] = {
      {R"({"Version":1,"AccessKeyId":"a","SecretAccessKey":"s"})", "ok"},
      {R"({"version":1,"accesskeyid":"a","SECRETACCESSKEY":"s"})", "ok"},
      {R"({"Version":1.0,"AccessKeyId":"a","SecretAccessKey":"s"})", "ok"},
      {R"({"Version":"1","AccessKeyId":"a","SecretAccessKey":"s"})",
       "Expected field `Version` in response but it was missing"},
      {R"({"Version":2,"AccessKeyId":"a","SecretAccessKey":"s"})",
       "Invalid field in response: `version`. unknown version number: 2"},
      {R"({"Version":2})", "Invalid field in response: `version`. unknown version number: 2"},
      {R"({"Version":1.5,"AccessKeyId":"a","SecretAccessKey":"s"})",
       "Invalid field in response: `Version`. cannot convert floating point number 1.5 into an integer"},
      {R"({"Version":3000000000,"AccessKeyId":"a","SecretAccessKey":"s"})",
       "Invalid field in response: `Version`. integer too large"},
      {R"({"Version":1,"SecretAccessKey":"s"})",
       "Expected field `AccessKeyId` in response but it was missing"},
      {R"({"Version":1,"AccessKeyId":"a"})",
       "Expected field `SecretAccessKey` in response but it was missing"},
      {R"({"Version":1,"AccessKeyId":"a","SecretAccessKey":"s","Expiration":"tomorrow"})",
       "Invalid field in response: `Expiration`. "},
  };
  for (const auto& r : rows) {
    auto got = parse_credential_process_json_credentials(r.doc, std::nullopt);
    std::string text = got ? "ok" : got.error().display();
    EXPECT_EQ(text.substr(0, r.result.size()), r.result) << r.doc;
  }
  auto token_key = parse_credential_process_json_credentials(
      R"({"Version":1,"AccessKeyId":"a","SecretAccessKey":"s","Token":"t","AccountId":"doc"})", "profile");
  ASSERT_TRUE(token_key);
  EXPECT_FALSE(token_key->session_token().has_value());
  EXPECT_EQ(token_key->account_id(), std::optional<std::string>("doc"));
  EXPECT_FALSE(token_key->expiry().has_value());
}

bool process_gone(pid_t pid) {
  // A zombie keeps its /proc entry until it is reaped.
  return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

template <class F>
bool wait_until(F cond) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::yield();
  }
  return cond();
}

// Polls on the runtime until `path` holds something.
base::Task<void> file_written(std::filesystem::path path) {
  while (!(std::filesystem::exists(path) && std::filesystem::file_size(path) > 0)) {
    co_await base::sleep(base::Duration::from_millis(5));
  }
}

TEST(CredentialProcess, AHelperWhoseCallerGaveUpIsEndedWithWhatItStartedAndReaped) {
  torvo_test_harness::TempDir dir;
  auto pidfile = dir / "pid";
  auto grandchild = dir / "grandchild";
  // Never answers, and keeps a process of its own besides the shell.
  auto p = provider("sleep 1000 & echo $! > '" + grandchild.string() + "'; echo $$ > '" + pidfile.string() +
                    "'; wait");
  auto raced = klt_config_test::run(base::race(p.credentials(), file_written(pidfile)));
  EXPECT_FALSE(raced.first) << "the helper never answers";
  pid_t pid = 0, child = 0;
  std::ifstream(pidfile) >> pid;
  std::ifstream(grandchild) >> child;
  ASSERT_GT(pid, 0);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(wait_until([&] { return process_gone(pid); })) << "the helper was left running or a zombie";
  // Not ours to reap: whoever adopted it may leave it a zombie, which has stopped all the same.
  EXPECT_TRUE(wait_until([&] { return torvo_test_harness::process_stopped(child); }))
      << "what the helper started runs on";
}

}  // namespace
