#include "yeb_desktop/core/cli.h"

#include <gtest/gtest.h>

namespace {

using yeb_desktop::core::cli::Cli;

Cli parsed(std::vector<std::string> args) {
  args.insert(args.begin(), "/opt/bin/torvo_cli_desktop");
  auto r = Cli::try_parse(args);
  EXPECT_TRUE(std::holds_alternative<Cli>(r)) << std::get<Cli::Exit>(r).err;
  return std::holds_alternative<Cli>(r) ? std::get<Cli>(r) : Cli{};
}

Cli::Exit exited(std::vector<std::string> args) {
  args.insert(args.begin(), "/opt/bin/torvo_cli_desktop");
  auto r = Cli::try_parse(args);
  EXPECT_TRUE(std::holds_alternative<Cli::Exit>(r));
  return std::holds_alternative<Cli::Exit>(r) ? std::get<Cli::Exit>(r) : Cli::Exit{-1, "", ""};
}

TEST(Cli, ParsesFlagsAndTheDeepLink) {
  EXPECT_EQ(parsed({}), Cli{});
  Cli agent;
  agent.is_startup = agent.no_dashboard = true;
  EXPECT_EQ(parsed({"--is-startup", "--no-dashboard"}), agent);
  Cli all{true, true, true, true, true, "torvo-cli://dashboard/a"};
  EXPECT_EQ(parsed({"torvo-cli://dashboard/a", "--no-dashboard", "--is-startup", "--kill-old",
                    "--allow-multiple", "--ignore-immediate-update"}),
            all);
  EXPECT_EQ(base::debug(parsed({"x"})),
            "Cli { no_dashboard: false, is_startup: false, kill_old: false, allow_multiple: false, "
            "ignore_immediate_update: false, url_link: Some(\"x\") }");
}

TEST(Cli, BadArgumentsExitWithStatusTwo) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--nope"}, {"--kill-old=true"}, {"a", "b"}, {"-k"}}) {
    auto e = exited(args);
    EXPECT_EQ(e.status, 2) << args[0];
    EXPECT_TRUE(e.out.empty());
    EXPECT_NE(e.err.find("Usage: torvo_cli_desktop"), std::string::npos) << e.err;
  }
}

TEST(Cli, HelpAndVersion) {
  for (const char* flag : {"-h", "--help"}) {
    auto e = exited({flag});
    EXPECT_EQ(e.status, 0);
    EXPECT_NE(e.out.find("Checks the `app.launchOnStartup` setting before launching"), std::string::npos);
  }
  for (const char* flag : {"-V", "--version"}) {
    auto e = exited({flag});
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.out, "torvo_cli_desktop 1.27.0\n");
  }
}

}  // namespace
