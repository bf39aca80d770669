#pragma once
// The "spec" scheme and the completion-spec index: the autocomplete page's completion specs from
// the completion-spec sources, each of which publishes an index of the specs it serves. The index
// of every source is fetched once, kept until cleared and merged for the page; a spec file comes
// from the first later source that lists it, else from the first source.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/mutex.h"
#include "base/result.h"
#include "base/time.h"
#include "yeb_desktop/protocol/util.h"
#include "yeb_https/http.h"

namespace yeb_desktop::protocol::spec {

struct SpecIndex {
  std::vector<std::string> completions;
  std::vector<std::string> diff_versioned_completions;
  friend bool operator==(const SpecIndex&, const SpecIndex&) = default;
};
// An object with both lists (other keys ignored, a list key given twice refused) or an array of
// exactly the two lists.
[[nodiscard]] base::Result<SpecIndex, std::string> parse_spec_index(std::string_view json);
// Compact, "completions" first.
std::string to_json(const SpecIndex& index);

enum class AuthType {
  Public,    // plain requests through the shared client
  Halfpost,  // through the signed-cookie fetch, for the internal organisation's users only
};

struct Cdn {
  std::string url;  // an https origin
  AuthType auth_type = AuthType::Public;
};

struct SpecIndexMeta {
  Cdn cdn;
  SpecIndex index;
};
// One source's outcome; an error keeps its text.
using IndexOutcome = base::Result<SpecIndexMeta, std::string>;

// A token's start URL as far as the index asks: none when no token is stored.
using StartUrlLoad = base::Result<std::optional<std::optional<std::string>>, std::string>;

struct SpecConfig {
  std::vector<Cdn> cdns;  // in order; the first is every spec file's default source
  std::string internal_start_url;
  // The stored personal-ID token's start URL.
  std::function<base::Task<StartUrlLoad>()> token_start_url;
  // The shared client; none when it could not be built.
  std::function<std::optional<yeb_https::Client>()> public_client;
  // The signed-cookie fetch of one URL (blocking).
  std::function<base::Result<yeb_https::Response, yeb_https::error::Error>(const std::string&)> halfpost;
  // Bounds each fetch and the token load, so a hung source holds the index lock no longer.
  base::Duration total_timeout = base::Duration::from_secs(30);
};

// The build's sources and internal hosts, without a token.
SpecConfig default_config();
// What the application runs: `base` with the stored personal-ID token's start URL (the token
// loaded as the sign-in keeps it, refreshed when it has expired), which decides whether the
// internal source is asked.
SpecConfig product_config(SpecConfig base = default_config());

class SpecService {
 public:
  explicit SpecService(SpecConfig config);

  // Holds the index lock while the caller reads the outcomes.
  class IndexGuard {
   public:
    const std::vector<IndexOutcome>& outcomes() const { return *guard_->list; }

   private:
    friend class SpecService;
    struct Cache {
      std::optional<std::vector<IndexOutcome>> list;
    };
    explicit IndexGuard(base::AsyncLocked<Cache>::Guard g) : guard_(std::move(g)) {}
    mutable base::AsyncLocked<Cache>::Guard guard_;
  };

  // The outcomes, filled first when the cache is empty.
  base::Task<IndexGuard> remote_index_json(const yeb_https::Client& client);
  // Both sources' lists merged, without duplicates, sorted byte-wise; never fails.
  base::Task<std::string> merged_index_json(const yeb_https::Client& client);
  base::Task<void> clear_index_cache();
  // GET of one URL as `auth` reaches it, bounded by the total time-out.
  base::Task<base::Result<yeb_https::Response, std::string>> get(AuthType auth,
                                                                 const yeb_https::Client& client,
                                                                 std::string url);

  base::Task<SchemeResult> handle(SchemeRequest request);

  const SpecConfig& config() const { return config_; }

 private:
  base::Task<std::optional<IndexOutcome>> fetch_source(Cdn cdn, yeb_https::Client client);

  SpecConfig config_;
  std::shared_ptr<base::AsyncLocked<IndexGuard::Cache>> cache_;  // INDEX_CACHE
};

// 200 with one Content-Type header.
SchemeResponse res_ok(std::string body, std::string content_type);

// The process-wide service, which the spec scheme answers from: the configured sources (the
// build's when none were), with the stored token's rule of product_config. configure() takes
// effect only before its first use.
void configure(SpecConfig config);
SpecService& service();
base::Task<void> clear_index_cache();

base::Task<SchemeResult> handle(SchemeRequest request, core::webview::WindowId window,
                                yeb_os_shim::Context ctx);

}  // namespace yeb_desktop::protocol::spec
