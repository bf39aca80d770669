#include "klt_tamber_http/query_writer.h"

#include <boost/url/parse.hpp>

#include "base/fatal.h"
#include "base/url.h"
#include "klt_tamber_query/query.h"

namespace klt_tamber_http::query_writer {

namespace {
// The path and query of a URI that has a scheme or no authority, beginning with "/".
std::string path_and_query(boost::urls::url_view uri) {
  if (!uri.has_scheme() && uri.has_authority()) return {};
  std::string out(uri.encoded_path());
  if (uri.has_query()) {
    out += '?';
    out += uri.encoded_query();
  }
  if (out.empty() || (out.front() != '/' && out.front() != '*')) out.insert(out.begin(), '/');
  return out;
}
}  // namespace

QueryWriter::QueryWriter(boost::urls::url_view uri)
    : base_uri_(uri), new_path_and_query_(path_and_query(uri)) {
  if (!uri.has_query()) {
    prefix_ = '?';
  } else if (!uri.encoded_query().empty()) {
    prefix_ = '&';
  }
}

base::Result<QueryWriter, UriError> QueryWriter::new_from_string(std::string_view uri) {
  auto parsed = base::parse_uri_reference_whole_host(uri);
  if (!parsed) return base::err(UriError(parsed.error()));
  return QueryWriter(*parsed);
}

void QueryWriter::insert(std::string_view key, std::string_view value) {
  insert_encoded(klt_tamber_query::fmt_string(key), klt_tamber_query::fmt_string(value));
}

void QueryWriter::insert_encoded(std::string_view key, std::string_view value) {
  if (prefix_) new_path_and_query_ += *prefix_;
  prefix_ = '&';
  new_path_and_query_ += key;
  new_path_and_query_ += '=';
  new_path_and_query_ += value;
}

void QueryWriter::clear_params() {
  const size_t q = new_path_and_query_.find('?');
  if (q == std::string::npos) return;
  new_path_and_query_.resize(q);
  prefix_ = '?';
}

boost::urls::url QueryWriter::build_uri() const {
  // Only the whole URI is checked: behind an authority (even an empty one) the path may begin
  // with "//", which on its own would read as an authority.
  std::string text;
  if (base_uri_.has_scheme()) {
    text += base_uri_.scheme();
    text += ':';
  }
  if (base_uri_.has_authority()) {
    text += "//";
    text += base_uri_.encoded_authority();
  }
  text += new_path_and_query_;
  auto out = base::parse_uri_reference_whole_host(text);
  if (!out) base::fatal("adding query should not invalidate URI");
  return std::move(*out);
}

std::string QueryWriter::build_query() const {
  const boost::urls::url u = build_uri();
  if (!u.has_query()) return {};
  return std::string(u.encoded_query());
}

}  // namespace klt_tamber_http::query_writer

namespace klt_tamber_http::query {

void Writer::push_kv(std::string_view key, std::string_view value) {
  *out_ += prefix_;
  *out_ += key;
  *out_ += '=';
  *out_ += value;
  prefix_ = '&';
}

}  // namespace klt_tamber_http::query
