#include <atomic>

#include "base/ascii.h"
#include "base/log.h"
#include "klt_types/app_name.h"
#include "klt_types/endpoint_config.h"
#include "klt_types/origin.h"

namespace klt_types::origin {

void Origin::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Origin")
      .field_with("inner",
                  [&](base::Formatter& g) {
                    const std::string_view kind = kind_ == OriginKind::Shared ? "Shared" : "Service";
                    switch (place_) {
                      case Place::Vrenn:
                        g.write("Vrenn");
                        break;
                      case Place::Unknown:
                        g.write("Unknown");
                        break;
                      case Place::ProfileFile:
                        g.write("ProfileFile(" + std::string(kind) + ")");
                        break;
                      case Place::EnvironmentVariable:
                        g.write("EnvironmentVariable(" + std::string(kind) + ")");
                        break;
                      case Place::Programmatic:
                        g.write("Programmatic(" + std::string(kind) + ")");
                        break;
                    }
                  })
      .finish();
}

}  // namespace klt_types::origin

namespace klt_types::endpoint_config {

namespace {
constexpr std::string_view NAMES[] = {"preferred", "disabled", "required"};
constexpr std::string_view DEBUG_NAMES[] = {"Preferred", "Disabled", "Required"};
}  // namespace

void debug_fmt(base::Formatter& f, AccountIdEndpointMode m) { f.write(DEBUG_NAMES[static_cast<int>(m)]); }
void display_fmt(base::Formatter& f, AccountIdEndpointMode m) { f.write(NAMES[static_cast<int>(m)]); }

std::string AccountIdEndpointModeParseError::display() const {
  std::string out =
      "error parsing string `" + mode_string_ + "` as `AccountIdEndpointMode`, valid options are: [\n";
  for (auto n : NAMES) out += "    \"" + std::string(n) + "\",\n";
  return out + "]";
}

base::Result<AccountIdEndpointMode, AccountIdEndpointModeParseError> parse_account_id_endpoint_mode(
    std::string_view text) {
  for (int i = 0; i < 3; ++i) {
    if (base::ascii::iequals(text, NAMES[i])) return static_cast<AccountIdEndpointMode>(i);
  }
  return base::err(AccountIdEndpointModeParseError(std::string(text)));
}

}  // namespace klt_types::endpoint_config

namespace klt_types::app_name {

std::atomic<bool> APP_NAME_LEN_RECOMMENDATION_WARN_EMITTED{false};

std::string InvalidAppName::display() const {
  return "The app name can only have alphanumeric characters, or any of '!' |  '#' |  '$' |  '%' |  '&' |  "
         "'\\'' "
         "|  '*' |  '+' |  '-' | '.' |  '^' |  '_' |  '`' |  '|' |  '~'";
}

base::Result<AppName, InvalidAppName> AppName::try_new(std::string name) {
  if (name.empty()) return base::err(InvalidAppName());
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_|~`").find(c) != std::string_view::npos;
    if (!ok) return base::err(InvalidAppName());
  }
  if (name.size() > 50 && !APP_NAME_LEN_RECOMMENDATION_WARN_EMITTED.exchange(true)) {
    BASE_WARN("klt_types::app_name",
              "The `app_name` set when configuring the SDK client is recommended to have no more than 50 "
              "characters.");
  }
  return AppName(std::move(name));
}

}  // namespace klt_types::app_name
