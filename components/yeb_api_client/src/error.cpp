#include "yeb_api_client/error.h"

#include "base/overload.h"
#include "yeb_sdk_client_setup/sdk_error_display.h"

namespace yeb_api_client::error {

namespace {

// The kinds that wrap a failed service call: shown by the one short line of every such failure,
// and their cause is the call's error itself.
template <class K>
concept ServiceCall = !std::is_same_v<K, Error::ListAvailableProfilesError> &&
                      !std::is_same_v<K, Error::TamberBuild> && requires(const K& k) {
  yeb_sdk_client_setup::sdk_error_display::display(k.error);
};

constexpr std::string_view NAMES[] = {"Credentials",
                                      "GenerateCompletions",
                                      "GenerateRecommendations",
                                      "ListAvailableCustomizations",
                                      "ListAvailableServices",
                                      "DriftquillGenerateAssistantResponse",
                                      "YDeveloperSendMessage",
                                      "DriftquillChatResponseStream",
                                      "YDeveloperChatResponseStream",
                                      "QuotaBreach",
                                      "ContextWindowOverflow",
                                      "TamberBuild",
                                      "UnsupportedMarwick",
                                      "ListAvailableProfilesError",
                                      "SendTelemetryEvent"};
static_assert(std::size(NAMES) == std::variant_size_v<Error::Kind>);

}  // namespace

std::string Error::display() const {
  return std::visit(
      base::Overload{
          [](const Credentials& c) { return "failed to load credentials: " + c.error->display(); },
          [](const QuotaBreach&) { return std::string("quota has reached its limit"); },
          [](const ContextWindowOverflow&) { return std::string("the context window has overflowed"); },
          [](const TamberBuild& b) { return b.error.display(); },
          [](const UnsupportedMarwick& u) {
            return "unsupported action by marwick: " + std::string(u.action);
          },
          [](const ListAvailableProfilesError& p) { return p.error.display(); },
          []<ServiceCall K>(const K& k) { return yeb_sdk_client_setup::sdk_error_display::display(k.error); },
      },
      kind_);
}

const base::Error* Error::source() const {
  return std::visit(
      base::Overload{
          [](const TamberBuild& b) -> const base::Error* { return b.error.source(); },
          [](const ListAvailableProfilesError& p) -> const base::Error* { return p.error.source(); },
          []<ServiceCall K>(const K& k) -> const base::Error* { return &k.error; },
          [](const auto&) -> const base::Error* { return nullptr; },
      },
      kind_);
}

void Error::debug_fmt(base::Formatter& f) const {
  const std::string_view name = NAMES[kind_.index()];
  std::visit(base::Overload{
                 [&](const ContextWindowOverflow&) { f.write(name); },
                 [&](const QuotaBreach& q) { f.debug_tuple(name).field(q.text).finish(); },
                 [&](const UnsupportedMarwick& u) { f.debug_tuple(name).field(u.action).finish(); },
                 [&](const auto& k) { f.debug_tuple(name).field(k.error).finish(); },
             },
             kind_);
}

}  // namespace yeb_api_client::error
