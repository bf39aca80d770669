// The boxed forms of the settings and records this library defines: store kind, whether the box
// copies, and the rendering a bag entry shows. Rows for types of other libraries join as they land.

#include <gtest/gtest.h>

#include "klt_tamber_runtime_api/client/auth.h"
#include "klt_tamber_runtime_api/client/auth/static_resolver.h"
#include "klt_tamber_runtime_api/client/endpoint.h"
#include "klt_tamber_runtime_api/client/orchestrator.h"
#include "klt_tamber_runtime_api/client/ser_de.h"
#include "klt_tamber_runtime_api_testing/fakes.h"
#include "klt_tamber_types/config_bag.h"

namespace {

using namespace klt_tamber_runtime_api::client;
using namespace klt_tamber_types::config_bag;

struct Serializer : ser_de::SerializeRequest {
  void debug_fmt(base::Formatter& f) const override { f.write("ListAvailableProfilesRequestSerializer"); }
  base::Result<klt_tamber_runtime_api::http::Request, base::BoxError> serialize_input(
      interceptors::context::Input, ConfigBag&) const override {
    return klt_tamber_runtime_api::http::Request();
  }
};

// Minimal endpoint parameters: a type path and a rendering, with no data to copy or compare.
struct Params {
  static constexpr std::string_view TYPE_PATH = "blvn_driftquill_client::config::endpoint::Params";
  void debug_fmt(base::Formatter& f) const { f.write("Params"); }
};

// One entry rendered as its layer shows it.
template <class T>
std::string entry(const Layer& l) {
  // Works just for a layer named "l", because the 27-character prefix is cut by length without
  // being compared. The 3 characters dropped at the end are the closing "] }", which leaves the
  // bare text of the entry.
  std::string items = base::debug(l);
  const std::string prefix = "Layer { name: \"l\", items: [";
  return items.substr(prefix.size(), items.size() - prefix.size() - 3);
}

// Covers two states of one setting. A stored value in a CloneableLayer gets a [Clone] box and
// survives copying the layer; an unset mark holds no value, so it renders the path of the type
// instead.
TEST(Catalogue, ClientConfigurationSettingsAreCopyableAndUnsetByTheirPath) {
  CloneableLayer cfg("blvn_driftquill_client::config::Config");
  cfg.store_put(auth::AuthSchemePreference{{auth::SIGV4_SCHEME_ID}});
  CloneableLayer copy = cfg;
  EXPECT_EQ(base::debug(copy.layer()),
            "Layer { name: \"blvn_driftquill_client::config::Config\", items: [TypeErasedBox[Clone]:"
            "Set(AuthSchemePreference { preference_list: [AuthSchemeId { scheme_id: \"sigv4\" }] })] }");
  Layer l("l");
  l.mark_unset<auth::AuthSchemePreference>();
  EXPECT_EQ(entry<auth::AuthSchemePreference>(l),
            "TypeErasedBox[!Clone]:ExplicitlyUnset(\"klt_tamber_runtime_api::client::auth::"
            "AuthSchemePreference\")");
}

// Each row stores one value in a plain Layer and names the expected rendering. The nested rows
// show two boxes, the layer's own and the one inside the parameter wrapper, and both must read
// [!Clone].
TEST(Catalogue, OperationLayerValuesAreBoxedWithoutCopy) {
  struct Row {
    std::function<void(Layer&)> store;
    std::string rendering;
  };
  const Row rows[] = {
      {[](Layer& l) { l.store_put(orchestrator::Metadata("CreateToken", "SSO OIDC")); },
       "TypeErasedBox[!Clone]:Set(Metadata { operation: \"CreateToken\", service: \"SSO OIDC\" })"},
      {[](Layer& l) {
         l.store_put(auth::AuthSchemeOptionResolverParams::new_(
             auth::static_resolver::StaticAuthSchemeOptionResolverParams{}));
       },
       "TypeErasedBox[!Clone]:Set(AuthSchemeOptionResolverParams(TypeErasedBox[!Clone]:"
       "StaticAuthSchemeOptionResolverParams))"},
      {[](Layer& l) { l.store_put(endpoint::EndpointResolverParams::new_(Params{})); },
       "TypeErasedBox[!Clone]:Set(EndpointResolverParams { inner: TypeErasedBox[!Clone]:Params, property: {} "
       "})"},
      {[](Layer& l) {
         l.store_put(ser_de::SharedRequestSerializer(
             klt_tamber_runtime_api::shared::Shared<ser_de::SerializeRequest>::new_(Serializer{})));
       },
       "TypeErasedBox[!Clone]:Set(SharedRequestSerializer(ListAvailableProfilesRequestSerializer))"},
  };
  // A fresh layer for each row keeps it to one entry, as entry() expects.
  for (const auto& row : rows) {
    Layer l("l");
    row.store(l);
    EXPECT_EQ(entry<void>(l), row.rendering);
  }
}

// The same type is stored through a cloneable, frozen layer and through a plain one. Both must use
// the same key, or the second value would sit beside the first instead of hiding it.
TEST(Catalogue, OneTypeMeetsUnderOneKeyWhoeverStoresIt) {
  CloneableLayer client("client");
  client.store_put(orchestrator::Metadata("A", "S"));
  Layer runtime("runtime");
  runtime.store_put(orchestrator::Metadata("B", "S"));
  ConfigBag bag;
  bag.push_shared_layer(std::move(client).freeze());
  EXPECT_EQ(bag.load<orchestrator::Metadata>()->operation(), "A");
  // The layer pushed last is searched first, so "B" now hides "A" although the client layer is
  // still in the bag.
  bag.push_layer(std::move(runtime));
  EXPECT_EQ(bag.load<orchestrator::Metadata>()->operation(), "B");
}

}  // namespace
