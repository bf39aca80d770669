/*
 * Turns a JSON partition table into a vector of PartitionMetadata and answers region lookups
 * against it. DefaultPartitionResolver::get runs load once; load picks a file's text or the
 * built-in text and passes it to new_from_json. That walks one shared token stream through the
 * deser_ helpers, each of which must consume exactly its own value so that the next reader starts
 * on the right token. Table order is kept in the vector, since resolve_partition takes the first
 * partition that matches.
 */
#include "klt_endpoint_lib/partition.h"

#include <re2/re2.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/env.h"
#include "base/log.h"
#include "base/utf8.h"
#include "klt_endpoint_lib/names.h"
#include "klt_tamber_json/deserialize.h"

namespace klt_endpoint_lib::partition {

namespace {

namespace de = klt_tamber_json::deserialize;
using de::DeserializeError;
using de::PeekableTokens;
using de::Token;
using de::TokenItem;
using Kind = de::Token::Kind;
using PResult = base::Result<void, DeserializeError>;

DeserializeError custom(std::string m) { return DeserializeError::custom(std::move(m)); }

// An item has three states: no item at the end of the input, an error, or a token. next_key passes
// errors on before it gets here, so "None" in the message means the input ran out.
DeserializeError not_a_key(const TokenItem& item) {
  std::string found = "None";
  if (item && item->has_value()) found = "Some(" + base::debug(**item) + ")";
  return custom("expected object key or end object, found: " + found);
}

// The next token as a key or the end of the object; any other token is the message above.
base::Result<std::optional<std::string>, DeserializeError> next_key(PeekableTokens& tokens) {
  TokenItem item = tokens.next();
  if (item && item->has_value()) {
    if ((*item)->kind == Kind::EndObject) return std::optional<std::string>();
    if ((*item)->kind == Kind::ObjectKey) {
      // Keys are compared and stored unescaped, so a key written with JSON escapes still matches
      // its plain spelling.
      auto k = BASE_TRY((*item)->str.to_unescaped());
      return std::optional<std::string>(std::string(k.view()));
    }
  }
  // A tokenizer error goes out unchanged; the generic message below would hide its cause.
  if (item && !item->has_value()) return base::err(std::move(item->error()));
  return base::err(not_a_key(item));
}

// JSON null comes back as an empty optional, so for the callers a null field equals an absent one.
// With a repeated key the last value wins, and a late null clears an earlier text.
base::Result<std::optional<std::string>, DeserializeError> string_or_null(PeekableTokens& tokens) {
  auto s = BASE_TRY(de::token::expect_string_or_null(tokens.next()));
  if (!s) return std::optional<std::string>();
  auto u = BASE_TRY(s->to_unescaped());
  return std::optional<std::string>(std::string(u.view()));
}

PResult start_object(PeekableTokens& tokens) {
  TokenItem item = tokens.next();
  if (item && item->has_value() && (*item)->kind == Kind::StartObject) return {};
  if (item && !item->has_value()) return base::err(std::move(item->error()));
  return base::err(custom("expected start object"));
}

// Serves both a partition's own outputs and a region's override. Every field may therefore stay
// empty here; only MetadataBuilder::build insists on a full set, and only for the partition's
// outputs. Reads its own opening brace, unlike deser_partition.
base::Result<PartitionOutputOverride, DeserializeError> deser_outputs(PeekableTokens& tokens) {
  BASE_TRY(start_object(tokens));
  PartitionOutputOverride o;
  for (;;) {
    auto key = BASE_TRY(next_key(tokens));
    if (!key) return o;
    if (*key == "name") {
      o.name = BASE_TRY(string_or_null(tokens));
    } else if (*key == "dnsSuffix") {
      o.dns_suffix = BASE_TRY(string_or_null(tokens));
    } else if (*key == "dualStackDnsSuffix") {
      o.dual_stack_dns_suffix = BASE_TRY(string_or_null(tokens));
    } else if (*key == "implicitGlobalRegion") {
      o.implicit_global_region = BASE_TRY(string_or_null(tokens));
    } else if (*key == "supportsFIPS") {
      o.supports_fips = BASE_TRY(de::token::expect_bool_or_null(tokens.next()));
    } else if (*key == "supportsDualStack") {
      o.supports_dual_stack = BASE_TRY(de::token::expect_bool_or_null(tokens.next()));
    } else {
      // An unknown key's value must still be consumed, however deeply nested, or next_key would
      // meet that value instead of a key. The "description" of each built-in region takes this
      // path.
      BASE_TRY(de::token::skip_inner(0, tokens));
    }
  }
}

// Collects a partition's fields in whatever order the JSON gives them; completeness can be judged
// only once the object has ended. `regions` has no check in build: a partition without it has an
// empty map and is reachable by its pattern or the "klt" fallback.
struct MetadataBuilder {
  std::optional<std::string> id;
  std::shared_ptr<const re2::RE2> region_regex;
  std::map<std::string, PartitionOutputOverride> regions;
  std::optional<PartitionOutputOverride> outputs;

  // Consumes the builder, moving its texts out. The first missing field in this order is the one
  // reported, even when several are absent.
  base::Result<PartitionMetadata, DeserializeError> build() && {
    if (!id) return base::err(custom("id must be defined"));
    if (!region_regex) return base::err(custom("region regex must be defined"));
    if (!outputs) return base::err(custom("outputs must be defined"));
    // Output fields share one message and carry the specific field as the error's source, so a
    // reader has to follow the source to learn which one is absent.
    auto missing = [](std::string_view what) {
      return DeserializeError::custom_source("missing fields on outputs",
                                             base::StringError(std::string(what)));
    };
    auto& o = *outputs;
    if (!o.name) return base::err(missing("missing name"));
    if (!o.dns_suffix) return base::err(missing("missing dnsSuffix"));
    if (!o.dual_stack_dns_suffix) return base::err(missing("missing dual_stackDnsSuffix"));
    if (!o.supports_fips) return base::err(missing("missing supports fips"));
    if (!o.supports_dual_stack) return base::err(missing("missing supportsDualstack"));
    if (!o.implicit_global_region) return base::err(missing("missing implicitGlobalRegion"));
    // The checks above guarantee that each optional dereferenced here holds a value.
    // PartitionOutput is filled by position, so the order must follow its declaration.
    return PartitionMetadata{
        *std::move(id), std::move(region_regex), std::move(regions),
        PartitionOutput{*std::move(o.name), *std::move(o.dns_suffix), *std::move(o.dual_stack_dns_suffix),
                        *o.supports_fips, *o.supports_dual_stack, *std::move(o.implicit_global_region)}};
  }
};

// The caller has already consumed the opening brace; reading starts at the first key and ends with
// the matching closing brace.
base::Result<PartitionMetadata, DeserializeError> deser_partition(PeekableTokens& tokens) {
  MetadataBuilder b;
  for (;;) {
    auto key = BASE_TRY(next_key(tokens));
    if (!key) return std::move(b).build();
    if (*key == "id") {
      b.id = BASE_TRY(string_or_null(tokens));
    } else if (*key == "regionRegex") {
      auto pattern = BASE_TRY(string_or_null(tokens));
      if (!pattern) {
        // Null drops a pattern set by an earlier duplicate key, so build reports the regex as
        // undefined unless another one follows.
        b.region_regex.reset();
        continue;
      }
      RE2::Options opts;
      // RE2 logs a bad pattern by default; here the returned error is the report.
      opts.set_log_errors(false);
      // RE2 objects can't be copied, so the compiled pattern sits behind a shared pointer and
      // copies of the table share it.
      auto re = std::make_shared<const re2::RE2>(*pattern, opts);
      // RE2 doesn't throw on a bad pattern, so ok() has to be asked before the object is kept. One
      // invalid pattern fails the whole table.
      if (!re->ok()) return base::err(custom("invalid regex"));
      b.region_regex = std::move(re);
    } else if (*key == "regions") {
      BASE_TRY(start_object(tokens));
      // Filled apart and then moved in, so a repeated "regions" key replaces the earlier map
      // instead of merging with it. Within one map, a repeated region name keeps its last
      // override.
      std::map<std::string, PartitionOutputOverride> regions;
      for (;;) {
        auto name = BASE_TRY(next_key(tokens));
        if (!name) break;
        regions.insert_or_assign(*name, BASE_TRY(deser_outputs(tokens)));
      }
      b.regions = std::move(regions);
    } else if (*key == "outputs") {
      b.outputs = BASE_TRY(deser_outputs(tokens));
    } else {
      BASE_TRY(de::token::skip_inner(0, tokens));
    }
  }
}

// Takes the array from its opening bracket to its closing one. An empty array is accepted and
// gives a table in which no region resolves, not even through the "klt" fallback.
base::Result<std::vector<PartitionMetadata>, DeserializeError> deser_partitions_array(
    PeekableTokens& tokens) {
  TokenItem first = tokens.next();
  if (first && !first->has_value()) return base::err(std::move(first->error()));
  if (!first || (*first)->kind != Kind::StartArray) return base::err(custom("expected start array"));
  std::vector<PartitionMetadata> out;
  for (;;) {
    TokenItem item = tokens.next();
    if (item && !item->has_value()) return base::err(std::move(item->error()));
    if (item && (*item)->kind == Kind::EndArray) return out;
    // Consumes the opening brace that deser_partition expects to be gone.
    if (!item || (*item)->kind != Kind::StartObject) return base::err(custom("expected start object"));
    out.push_back(BASE_TRY(deser_partition(tokens)));
  }
}

}  // namespace

void PartitionMetadata::debug_fmt(base::Formatter& f) const {
  // The regex is shown as its source pattern, or as an empty text when there is none.
  f.debug_struct("PartitionMetadata")
      .field("id", id)
      .field("region_regex", region_regex ? region_regex->pattern() : std::string())
      .field("regions", regions)
      .field("outputs", outputs)
      .finish();
}

void PartitionLoadError::debug_fmt(base::Formatter& f) const {
  f.debug_struct("PartitionLoadError").field("message", message_).field("source", source_).finish();
}

void PartitionResolver::debug_fmt(base::Formatter& f) const {
  f.debug_struct("PartitionResolver").field("partitions", partitions_).finish();
}

base::Result<PartitionResolver, base::BoxError> PartitionResolver::new_from_json(std::string_view json) {
  // The lambda gives BASE_TRY a function to return from with the plain DeserializeError; boxing
  // then happens in one place below.
  auto parsed = [&]() -> base::Result<std::vector<PartitionMetadata>, DeserializeError> {
    PeekableTokens tokens(json);
    BASE_TRY(de::token::expect_start_object(tokens.next()));
    std::optional<std::vector<PartitionMetadata>> partitions;
    for (;;) {
      auto key = BASE_TRY(next_key(tokens));
      if (!key) break;
      if (*key == "partitions") {
        partitions = BASE_TRY(deser_partitions_array(tokens));
      } else {
        BASE_TRY(de::token::skip_inner(0, tokens));
      }
    }
    // Any further item counts, a token as well as a tokenizer error, so both give this message. It
    // is tested before the missing array, so `{} {}` is reported as extra tokens.
    if (tokens.next().has_value())
      return base::err(custom("found more JSON tokens after completing parsing"));
    if (!partitions) return base::err(custom("did not find partitions array"));
    return *std::move(partitions);
  }();
  if (!parsed) return base::err(base::BoxError(std::move(parsed.error())));
  PartitionResolver r;
  r.partitions_ = std::move(*parsed);
  return r;
}

// With the built-in table, "klt-cn-global" fits no pattern and is found by its list.
// "us-gov-east-9" is unlisted and fails the "klt" pattern, because `\w+` can't cross the second
// hyphen, then matches "klt-us-gov". "nowhere" ends at "klt".
std::optional<ResolvedPartition> PartitionResolver::resolve_partition(
    std::string_view region, diagnostic::DiagnosticCollector& diag) const {
  const PartitionMetadata* match = nullptr;
  const PartitionOutputOverride* over = nullptr;
  // All lists are searched before any pattern, so an exact entry in a late partition beats a broad
  // pattern in an early one.
  for (const auto& p : partitions_) {
    auto it = p.regions.find(std::string(region));
    if (it != p.regions.end()) {
      match = &p;
      // Points into the table, which this const method leaves unchanged, so it stays valid until
      // the copy below.
      over = &it->second;
      break;
    }
  }
  if (match == nullptr) {
    const re2::StringPiece text(region.data(), region.size());
    for (const auto& p : partitions_) {
      // PartialMatch doesn't anchor the pattern. The built-in ones bring their own `^` and `$`; a
      // custom pattern without them also matches in the middle of a region name.
      if (p.region_regex && re2::RE2::PartialMatch(text, *p.region_regex)) {
        match = &p;
        break;
      }
    }
  }
  // Looks at the id, not the output name. A custom table without the id "klt" has no fallback, and
  // an unmatched region then yields nothing.
  if (match == nullptr) {
    for (const auto& p : partitions_) {
      if (p.id == "klt") {
        match = &p;
        break;
      }
    }
  }
  if (match == nullptr) {
    diag.report_error("no KLT partition!");
    return std::nullopt;
  }
  const auto& o = match->outputs;
  // Filled by position: swapping neighbours of the same type, such as the two flags, would still
  // compile and give wrong answers.
  ResolvedPartition r{o.name,          o.dns_suffix,          o.dual_stack_dns_suffix,
                      o.supports_fips, o.supports_dual_stack, o.implicit_global_region};
  // Set only when the region was found in a list. Each test asks whether the override is present,
  // not what it holds, so an explicit false replaces a true from the partition.
  if (over != nullptr) {
    if (over->name) r.name = *over->name;
    if (over->dns_suffix) r.dns_suffix = *over->dns_suffix;
    if (over->dual_stack_dns_suffix) r.dual_stack_dns_suffix = *over->dual_stack_dns_suffix;
    if (over->supports_fips) r.supports_fips = *over->supports_fips;
    if (over->supports_dual_stack) r.supports_dual_stack = *over->supports_dual_stack;
    if (over->implicit_global_region) r.implicit_global_region = *over->implicit_global_region;
  }
  return r;
}

namespace {

struct BuiltIn {
  std::string_view id;
  std::string_view pattern;  // as a JSON string body
  std::string_view global_region;
  std::vector<std::string_view> regions;
};

// Writes the table as JSON text so that it passes through the same parser as a custom file. Values
// are joined without escaping, so they must already be valid inside JSON quotes; that is why the
// patterns double their backslashes, `\\d` here becoming `\d` once unescaped.
std::string make_built_in() {
  // clang-format off
  const BuiltIn table[] = {
      {"klt", R"(^(us|eu|ap|sa|ca|me|af|il|mx)\\-\\w+\\-\\d+$)", "us-east-1",
       {"af-south-1", "ap-east-1", "ap-east-2", "ap-northeast-1", "ap-northeast-2", "ap-northeast-3",
        "ap-south-1", "ap-south-2", "ap-southeast-1", "ap-southeast-2", "ap-southeast-3", "ap-southeast-4",
        "ap-southeast-5", "ap-southeast-6", "ap-southeast-7", "klt-global", "ca-central-1", "ca-west-1",
        "eu-central-1", "eu-central-2", "eu-north-1", "eu-south-1", "eu-south-2", "eu-west-1", "eu-west-2",
        "eu-west-3", "il-central-1", "me-central-1", "me-south-1", "mx-central-1", "sa-east-1", "us-east-1",
        "us-east-2", "us-west-1", "us-west-2"}},
      {"klt-cn", R"(^cn\\-\\w+\\-\\d+$)", "cn-northwest-1", {"klt-cn-global", "cn-north-1", "cn-northwest-1"}},
      {"klt-eusc", R"(^eusc\\-(de)\\-\\w+\\-\\d+$)", "eusc-de-east-1", {"eusc-de-east-1"}},
      {"klt-iso", R"(^us\\-iso\\-\\w+\\-\\d+$)", "us-iso-east-1", {"klt-iso-global", "us-iso-east-1", "us-iso-west-1"}},
      {"klt-iso-b", R"(^us\\-isob\\-\\w+\\-\\d+$)", "us-isob-east-1",
       {"klt-iso-b-global", "us-isob-east-1", "us-isob-west-1"}},
      {"klt-iso-e", R"(^eu\\-isoe\\-\\w+\\-\\d+$)", "eu-isoe-west-1", {"klt-iso-e-global", "eu-isoe-west-1"}},
      {"klt-iso-f", R"(^us\\-isof\\-\\w+\\-\\d+$)", "us-isof-south-1",
       {"klt-iso-f-global", "us-isof-east-1", "us-isof-south-1"}},
      {"klt-us-gov", R"(^us\\-gov\\-\\w+\\-\\d+$)", "us-gov-west-1",
       {"klt-us-gov-global", "us-gov-east-1", "us-gov-west-1"}},
  };
  // clang-format on
  std::string s = R"({"partitions":[)";
  bool first = true;
  for (const auto& p : table) {
    // Joins the two tables by id. `n` is dereferenced below, so a row added here needs an entry
    // with the same id in names::PARTITIONS.
    const names::PartitionNames* n = nullptr;
    for (const auto& c : names::PARTITIONS) {
      if (c.id == p.id) n = &c;
    }
    if (!first) s += ',';
    first = false;
    // The id doubles as the output name, and each partition gets both capabilities as true. For
    // "klt-eusc" the text starts `{"id":"klt-eusc","outputs":{"dnsSuffix":"kltcloud-eusc.test"`.
    s += R"({"id":")" + std::string(p.id) + R"(","outputs":{"dnsSuffix":")" + std::string(n->dns_suffix) +
         R"(","dualStackDnsSuffix":")" + std::string(n->dual_stack_dns_suffix) +
         R"(","implicitGlobalRegion":")" + std::string(p.global_region) + R"(","name":")" +
         std::string(p.id) + R"(","supportsDualStack":true,"supportsFIPS":true},"regionRegex":")" +
         std::string(p.pattern) + R"(","regions":{)";
    bool rfirst = true;
    for (auto r : p.regions) {
      if (!rfirst) s += ',';
      rfirst = false;
      // Only a description, which deser_outputs skips, so the override is empty and the region
      // takes its partition's outputs as they are. Being listed still matters for the exact
      // lookup.
      s += "\"" + std::string(r) + R"(":{"description":")" + std::string(r) + "\"}";
    }
    // Closes the regions map, then the partition.
    s += "}}";
  }
  s += R"(],"version":"1.1"})";
  return s;
}

}  // namespace

std::string_view built_in_partitions_json() {
  // Built on the first call, with initialization guarded by the language against concurrent
  // callers; the returned view stays valid because the string lives until the program exits.
  static const std::string text = make_built_in();
  return text;
}

base::Result<PartitionResolver, base::BoxError> DefaultPartitionResolver::load(std::string_view log_target) {
  // A value that is not text is ignored, as an unset one.
  const auto custom = base::env::Env::real().get("TAMBER_CLIENT_SDK_CUSTOM_PARTITION");
  // Once the variable is read, the built-in table is out of play: a file that can't be read or
  // parsed gives an error, not a fallback.
  if (custom) {
    const std::string& env = *custom;
    BASE_DEBUG(log_target, std::string("loading custom partitions located at ") + env);
    std::ifstream in(env, std::ios::binary);
    std::stringstream ss;
    // An empty file sets the failbit on `ss`, not on `in`, so it passes the check below as empty
    // text and is turned down by the parser as "valid JSON".
    if (in) ss << in.rdbuf();
    if (!in || in.bad()) {
      return base::err(base::BoxError(PartitionLoadError(
          "should be able to read a custom partition JSON",
          base::StringError(std::string("cannot read ") + env + ": " + std::strerror(errno)))));
    }
    std::string text = ss.str();
    // Checked on the whole text before parsing, so bad bytes are reported as a reading failure and
    // not as a JSON one.
    if (!base::utf8::is_valid(text)) {
      return base::err(
          base::BoxError(PartitionLoadError("should be able to read a custom partition JSON",
                                            base::StringError("stream did not contain valid UTF-8"))));
    }
    // The table keeps its own copies of keys and values, so it doesn't depend on the local `text`.
    auto r = PartitionResolver::new_from_json(text);
    if (!r) return base::err(base::BoxError(PartitionLoadError("valid JSON", std::move(r.error()))));
    return r;
  }
  BASE_DEBUG(log_target, "loading default partitions");
  return PartitionResolver::new_from_json(built_in_partitions_json());
}

// Concurrent first callers wait for the one load. A failure is stored as a value, so call_once
// counts it as done: later calls return the same error, and a changed variable or file isn't
// noticed.
base::Result<PartitionResolver, base::BoxError> DefaultPartitionResolver::get() const {
  // Kept per instance: one instance per client library, loaded on its first client.
  std::call_once(once_, [this] { loaded_.emplace(load(log_target_)); });
  // Returns a copy, so a caller may move from its table or change it without touching the kept
  // one; the compiled patterns remain shared.
  return *loaded_;
}

}  // namespace klt_endpoint_lib::partition
