#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "base/async/join_set.h"
#include "base/async/timer.h"
#include "base/log.h"
#include "base/url.h"
#include "yeb_desktop/protocol/spec.h"

namespace yeb_desktop::protocol::spec {
namespace {
constexpr std::string_view TARGET = "yeb_desktop::protocol::spec";
constexpr std::string_view FIELDS[2] = {"completions", "diffVersionedCompletions"};
// Values the index does not read may nest, but not without end.
constexpr int MAX_DEPTH = 64;

// Reads the index straight from the parser's events, so a list key given twice is seen (a
// document parse keeps only the last) and nothing the index ignores is built.
class IndexReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::vector<std::string>> lists[2];
  std::string error;

  bool null() override { return scalar("null"); }
  bool boolean(bool) override { return scalar("boolean"); }
  bool number_integer(number_integer_t) override { return scalar("integer"); }
  bool number_unsigned(number_unsigned_t) override { return scalar("integer"); }
  bool number_float(number_float_t, const string_t&) override { return scalar("floating point"); }
  bool binary(binary_t&) override { return scalar("bytes"); }
  bool string(string_t& s) override {
    if (depth_ == 2 && filling_ >= 0) {
      lists[filling_]->push_back(std::move(s));
      return true;
    }
    return scalar("string");
  }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      slot_ = k == FIELDS[0] ? 0 : k == FIELDS[1] ? 1 : -1;
      if (slot_ >= 0 && lists[slot_]) return fail("duplicate field `" + k + "`");
    }
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return fail(e.what());
  }

 private:
  int depth_ = 0;
  bool top_is_object_ = false;
  int slot_ = -1;         // the top-level child that comes next: 0 or 1 a list, -1 ignored
  int filling_ = -1;      // the list being read at depth 2
  size_t top_items_ = 0;  // children of a top-level array

  bool fail(std::string e) {
    if (error.empty()) error = std::move(e);
    return false;
  }

  // A child of the top-level value starts: which list it is, if any.
  int begin_child() {
    if (top_is_object_) return slot_;
    const size_t i = top_items_++;
    return i < 2 ? static_cast<int>(i) : 2;
  }

  bool scalar(const std::string& what) {
    if (depth_ == 0) return fail("invalid type: " + what + ", expected struct SpecIndex");
    if (depth_ == 1) {
      const int slot = begin_child();
      if (slot == 2) return fail("invalid length, expected 2 elements");
      if (slot >= 0) return fail("invalid type: " + what + ", expected a sequence");
      return true;
    }
    if (depth_ == 2 && filling_ >= 0) return fail("invalid type: " + what + ", expected a string");
    return true;
  }

  bool open(bool object) {
    if (depth_ >= MAX_DEPTH) return fail("recursion limit exceeded");
    if (depth_ == 0) {
      top_is_object_ = object;
    } else if (depth_ == 1) {
      const int slot = begin_child();
      if (slot == 2) return fail("invalid length, expected 2 elements");
      if (slot >= 0) {
        if (object) return fail("invalid type: map, expected a sequence");
        lists[slot].emplace();
        filling_ = slot;
      }
    } else if (depth_ == 2 && filling_ >= 0) {
      return fail("invalid type: " + std::string(object ? "map" : "sequence") + ", expected a string");
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 1) filling_ = -1;
    if (depth_ == 0) {
      for (int i = 0; i < 2; ++i) {
        if (!lists[i]) {
          return fail(top_is_object_
                          ? "missing field `" + std::string(FIELDS[i]) + "`"
                          : "invalid length " + std::to_string(top_items_) + ", expected 2 elements");
        }
      }
    }
    return true;
  }
};

std::string merged(const std::vector<IndexOutcome>& outcomes) {
  std::unordered_set<std::string> sets[2];
  for (const auto& o : outcomes) {
    if (!o) {
      BASE_ERROR(TARGET, "failed to fetch spec index", base::log::disp("err", o.error()));
      continue;
    }
    sets[0].insert(o->index.completions.begin(), o->index.completions.end());
    sets[1].insert(o->index.diff_versioned_completions.begin(), o->index.diff_versioned_completions.end());
  }
  SpecIndex out;
  out.completions.assign(sets[0].begin(), sets[0].end());
  out.diff_versioned_completions.assign(sets[1].begin(), sets[1].end());
  std::sort(out.completions.begin(), out.completions.end());
  std::sort(out.diff_versioned_completions.begin(), out.diff_versioned_completions.end());
  return to_json(out);
}

std::string status_error(const yeb_https::Response& r, const std::string& url) {
  const char* kind = r.status < 500 ? "client error" : "server error";
  return "HTTP status " + std::string(kind) + " (" + std::to_string(r.status) +
         (r.reason.empty() ? "" : " " + r.reason) + ") for url (" + url + ")";
}

}  // namespace

base::Result<SpecIndex, std::string> parse_spec_index(std::string_view json) {
  IndexReader reader;
  const bool ok = nlohmann::json::sax_parse(json, &reader);
  if (!ok || !reader.error.empty()) return base::err(reader.error.empty() ? "invalid index" : reader.error);
  return SpecIndex{std::move(*reader.lists[0]), std::move(*reader.lists[1])};
}

std::string to_json(const SpecIndex& index) {
  nlohmann::ordered_json j;
  j["completions"] = index.completions;
  j["diffVersionedCompletions"] = index.diff_versioned_completions;
  // Names come from outside: a byte that is not UTF-8 is replaced, not a reason to fail the page.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

SpecService::SpecService(SpecConfig config)
    : config_(std::move(config)), cache_(std::make_shared<base::AsyncLocked<IndexGuard::Cache>>()) {}

base::Task<base::Result<yeb_https::Response, std::string>> SpecService::get(AuthType auth,
                                                                            const yeb_https::Client& client,
                                                                            std::string url) {
  using Out = base::Result<yeb_https::Response, std::string>;
  auto send = [auth, client, url, halfpost = config_.halfpost]() -> Out {
    auto r = auth == AuthType::Halfpost && halfpost ? halfpost(url) : client.get(url);
    if (!r) return base::err(r.error().display());
    return std::move(*r);
  };
  // Each task is built before its co_await: g++ 12 mishandles argument temporaries inside one.
  auto bounded = base::timeout(config_.total_timeout, base::blocking(std::move(send)));
  auto r = co_await std::move(bounded);
  if (!r) co_return base::err("request timed out after " + base::debug(config_.total_timeout));
  co_return std::move(*r);
}

base::Task<std::optional<IndexOutcome>> SpecService::fetch_source(Cdn cdn, yeb_https::Client client) {
  if (cdn.auth_type == AuthType::Halfpost) {
    if (!config_.token_start_url) co_return std::nullopt;
    auto load = base::timeout(config_.total_timeout, config_.token_start_url());
    auto token = co_await std::move(load);
    if (!token || !*token) {
      const std::string err = token ? token->error() : "timed out loading the token";
      BASE_ERROR(TARGET, "Failed to load auth", base::log::disp("err", err));
      co_return std::nullopt;
    }
    const auto& start_url = **token;
    if (!start_url || !*start_url || **start_url != config_.internal_start_url) co_return std::nullopt;
  }
  auto base_url = base::Url::parse(cdn.url);
  if (!base_url) {
    BASE_ERROR(TARGET, "Failed to fetch spec index", base::log::disp("err", base_url.error().display()));
    co_return IndexOutcome(base::err(base_url.error().display()));
  }
  const std::string url(base_url->with_path("/index.json").text());
  auto fetch = get(cdn.auth_type, client, url);
  auto r = co_await std::move(fetch);
  if (r && r->status >= 400 && r->status <= 599) r = base::err(status_error(*r, url));
  if (!r) {
    BASE_ERROR(TARGET, "Failed to fetch spec index", base::log::disp("err", r.error()));
    co_return IndexOutcome(base::err(r.error()));
  }
  auto index = parse_spec_index(r->body);
  if (!index) {
    BASE_ERROR(TARGET, "Failed to parse spec index", base::log::disp("s", index.error()));
    co_return IndexOutcome(base::err(index.error()));
  }
  co_return IndexOutcome(SpecIndexMeta{std::move(cdn), std::move(*index)});
}

base::Task<SpecService::IndexGuard> SpecService::remote_index_json(const yeb_https::Client& client) {
  auto guard = co_await cache_->lock();
  if (!guard->list) {
    base::JoinSet<std::pair<size_t, std::optional<IndexOutcome>>> fetches(
        co_await boost::asio::this_coro::executor);
    for (size_t i = 0; i < config_.cdns.size(); ++i) {
      fetches.spawn([](SpecService* self, size_t at, Cdn cdn,
                       yeb_https::Client c) -> base::Task<std::pair<size_t, std::optional<IndexOutcome>>> {
        auto fetch = self->fetch_source(std::move(cdn), std::move(c));
        auto outcome = co_await std::move(fetch);
        co_return std::pair{at, std::move(outcome)};
      }(this, i, config_.cdns[i], client));
    }
    std::vector<std::optional<IndexOutcome>> by_source(config_.cdns.size());
    for (auto& done : co_await fetches.join_all()) {
      if (done) {
        by_source[done->first] = std::move(done->second);
      } else {
        BASE_ERROR(TARGET, "Failed to fetch spec index", base::log::disp("err", done.error().display()));
      }
    }
    std::vector<IndexOutcome> list;
    for (auto& o : by_source) {
      if (o) list.push_back(std::move(*o));
    }
    guard->list = std::move(list);
  }
  co_return IndexGuard(std::move(guard));
}

base::Task<std::string> SpecService::merged_index_json(const yeb_https::Client& client) {
  std::string out;
  {
    auto guard = co_await remote_index_json(client);
    out = merged(guard.outcomes());
  }
  co_return out;
}

base::Task<void> SpecService::clear_index_cache() {
  auto guard = co_await cache_->lock();
  guard->list.reset();
}

}  // namespace yeb_desktop::protocol::spec
