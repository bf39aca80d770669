/*
 * Turns the process arguments into a Cli, or into an Exit holding a status and the text to print.
 * try_parse neither prints nor ends the process; parse wraps it and does both when it gets an
 * Exit. Help and version give status 0 on standard output, bad arguments status 2 on standard
 * error.
 */
#include "yeb_desktop/core/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace yeb_desktop::core::cli {

std::variant<Cli, Cli::Exit> Cli::try_parse(const std::vector<std::string>& args) {
  Cli cli;
  const std::string program =
      args.empty() ? std::string(COMMAND_NAME) : std::filesystem::path(args.front()).filename().string();
  CLI::App app(std::string(COMMAND_NAME), program);
  app.set_version_flag("-V,--version", program + " " + std::string(VERSION));
  auto flag = [&](const char* name, bool& field, const char* help) {
    // Flags take no value: `--kill-old=true` is an error, as is any other unknown form.
    app.add_flag(name, field, help)->disable_flag_override();
  };
  flag("--no-dashboard", cli.no_dashboard, "Do not launch the dashboard when starting");
  flag("--is-startup", cli.is_startup, "Checks the `app.launchOnStartup` setting before launching");
  flag("--kill-old", cli.kill_old, "Kill old instances of `yeb_desktop`");
  flag("--allow-multiple", cli.allow_multiple, "Allow launching multiple instances of `yeb_desktop`");
  flag("--ignore-immediate-update", cli.ignore_immediate_update, "Don't attempt to update right away");
  std::string url;
  auto* url_opt = app.add_option("URL_LINK", url, "Url to open");

  // The program name is skipped; with no arguments at all the range is empty rather than starting
  // past the end.
  std::vector<std::string> rest(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  // The parser lets `--flag=true` through; a flag given any value is an error here.
  for (const auto& a : rest) {
    // Whatever follows a bare `--` is positional, so it may contain `=`.
    if (a == "--") break;
    const auto eq = a.find('=');
    // For `--kill-old=true` the part before `=` names a known option, so this returns status 2. An
    // unknown name is left for the parser to reject, and a URL with `=` in its query passes
    // because it doesn't start with `--`.
    if (a.rfind("--", 0) == 0 && eq != std::string::npos &&
        app.get_option_no_throw(a.substr(0, eq)) != nullptr) {
      return Exit{2, "", "error: " + a.substr(0, eq) + " takes no value\n\n" + app.help()};
    }
  }
  std::reverse(rest.begin(), rest.end());  // CLI11 takes the arguments last-first
  try {
    app.parse(rest);
  } catch (const CLI::CallForHelp&) {
    return Exit{0, app.help(), ""};
  } catch (const CLI::CallForVersion& e) {
    return Exit{0, std::string(e.what()) + "\n", ""};
  } catch (const CLI::ParseError& e) {
    return Exit{2, "", "error: " + std::string(e.what()) + "\n\n" + app.help()};
  }
  // The count, not the text, decides, so url_link stays unset when no URL was given.
  if (url_opt->count() > 0) cli.url_link = url;
  return cli;
}

Cli Cli::parse(int argc, const char* const* argv) {
  auto r = try_parse(std::vector<std::string>(argv, argv + argc));
  if (auto* cli = std::get_if<Cli>(&r)) return std::move(*cli);
  const auto& exit = std::get<Exit>(r);
  std::fputs(exit.out.c_str(), stdout);
  std::fputs(exit.err.c_str(), stderr);
  std::fflush(stdout);
  std::exit(exit.status);
}

void Cli::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Cli")
      .field("no_dashboard", no_dashboard)
      .field("is_startup", is_startup)
      .field("kill_old", kill_old)
      .field("allow_multiple", allow_multiple)
      .field("ignore_immediate_update", ignore_immediate_update)
      .field("url_link", url_link)
      .finish();
}

}  // namespace yeb_desktop::core::cli
