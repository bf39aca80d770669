#include "blvn_marwick_client/client.h"

#include "blvn_driftquill_client/client.h"
#include "klt_client_frame/json_list.h"
#include "klt_client_frame/paginator.h"
#include "klt_client_frame/shapes.h"
#include "klt_client_frame/signing.h"
#include "klt_tamber_json/serialize.h"

namespace blvn_marwick_client {

namespace {
namespace jr = klt_client_frame::json_read;
namespace errors = klt_client_frame::errors;
using jr::DeserializeError;
using jr::PeekableTokens;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;

std::string_view body_of(const Response& r) { return r.body().bytes().value_or(std::string_view()); }

base::Result<bool, DeserializeError> de_summary(PeekableTokens& t, types::CustomizationSummary& c) {
  std::optional<std::string> brn, name, status;
  std::optional<klt_tamber_types::DateTime> updated;
  const bool present = BASE_TRY(jr::read_nested_object(
      t, [&](std::string_view k, PeekableTokens& v) -> base::Result<bool, DeserializeError> {
        if (k == "brn") {
          brn = BASE_TRY(jr::string_or_null(v));
        } else if (k == "version") {
          c.version = BASE_TRY(jr::i64_or_null(v));
        } else if (k == "customizationName") {
          name = BASE_TRY(jr::string_or_null(v));
        } else if (k == "description") {
          c.description = BASE_TRY(jr::string_or_null(v));
        } else if (k == "status") {
          status = BASE_TRY(jr::string_or_null(v));
        } else if (k == "updatedAt") {
          updated = BASE_TRY(jr::epoch_seconds_or_null(v));
        } else {
          return false;
        }
        return true;
      }));
  // Required members the service left out are filled in, so every summary builds.
  c.brn = brn.value_or("");
  c.customization_name = name.value_or("");
  c.status = status ? types::customization_status_from(*status)
                    : types::CustomizationStatus::unknown("no value was set");
  c.updated_at = updated.value_or(klt_tamber_types::DateTime::from_secs(0));
  return present;
}

struct SummaryPage {
  std::vector<types::CustomizationSummary> customizations;
  std::optional<std::string> next_token;
};
}  // namespace

const klt_endpoint_lib::partition::DefaultPartitionResolver& Traits::partitions() {
  static const klt_endpoint_lib::partition::DefaultPartitionResolver table(
      "blvn_marwick_client::endpoint_lib");
  return table;
}

namespace types {
CustomizationStatus customization_status_from(std::string_view text) {
  for (size_t i = 0; i < std::size(CustomizationStatusTag::WIRE); ++i) {
    if (CustomizationStatusTag::WIRE[i] == text) return static_cast<CustomizationStatusTag::Known>(i);
  }
  return CustomizationStatus::unknown(std::string(text));
}
void CustomizationSummary::debug_fmt(base::Formatter& f) const {
  f.debug_struct("CustomizationSummary")
      .field("brn", brn)
      .field("version", version)
      .field("customization_name", customization_name)
      .field("description", description)
      .field("status", status)
      .field("updated_at", updated_at)
      .finish();
}
void ListCustomizationsInput::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ListCustomizationsInput")
      .field("max_results", max_results)
      .field("next_token", next_token)
      .finish();
}
void ListCustomizationsOutput::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ListCustomizationsOutput")
      .field("customizations", customizations)
      .field("next_token", next_token)
      .field("_request_id", request_id)
      .finish();
}
}  // namespace types

namespace operation {

base::Result<Request, base::BoxError> ListCustomizations::serialize(const Input& in) {
  std::string body;
  klt_tamber_json::serialize::JsonObjectWriter o(body);
  if (in.max_results) o.key("maxResults").number(klt_tamber_types::Number::neg_int(*in.max_results));
  if (in.next_token) o.key("nextToken").string(*in.next_token);
  o.finish();
  auto r = klt_client_frame::shapes::body_request("POST", "/", blvn_driftquill_client::CONTENT_TYPE,
                                                  std::move(body));
  r.headers().insert("x-blv-target", "KLTDriftquillService.ListCustomizations");
  return r;
}

base::Result<ListCustomizations::Output, ListCustomizations::Error> ListCustomizations::read_output(
    const Response& r) {
  auto page = klt_client_frame::json_list::read_page<SummaryPage, types::CustomizationSummary>(
      body_of(r), "customizations", &SummaryPage::customizations, de_summary);
  if (!page) return base::err(Error::unhandled(base::BoxError(std::move(page.error()))));
  Output out{std::move(page->customizations), std::move(page->next_token), std::nullopt};
  if (auto id = r.headers().request_id()) out.request_id = std::string(*id);
  return out;
}

ListCustomizations::Error ListCustomizations::read_error(const Response& r) {
  return errors::de_json_error<ListCustomizations>(blvn_driftquill_client::SERVICE_ERRORS, r.headers(),
                                                   body_of(r));
}

void ListCustomizations::configure(klt_tamber_types::config_bag::Layer& layer,
                                   const klt_client_frame::client::Handle& h) {
  klt_client_frame::signing::sign_in_headers(layer, h, Traits::SIGNING_NAME);
}

}  // namespace operation

PageStream Client::list_customizations(types::ListCustomizationsInput input) const {
  return klt_client_frame::paginator::paginate<operation::ListCustomizations, Traits>(handle(),
                                                                                      std::move(input));
}

}  // namespace blvn_marwick_client
