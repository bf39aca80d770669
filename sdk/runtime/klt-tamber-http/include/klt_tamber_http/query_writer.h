#pragma once
// Adds parameters to the query of an existing URI, keeping what is there, or drops them all.

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "klt_tamber_http/uri_error.h"

namespace klt_tamber_http::query_writer {

class QueryWriter {
 public:
  explicit QueryWriter(boost::urls::url_view uri);
  [[nodiscard]] static base::Result<QueryWriter, UriError> new_from_string(std::string_view uri);

  // Both percent-encoded.
  void insert(std::string_view key, std::string_view value);
  // The caller has encoded both.
  void insert_encoded(std::string_view key, std::string_view value);
  void clear_params();
  boost::urls::url build_uri() const;
  // The query alone, without "?".
  std::string build_query() const;

 private:
  boost::urls::url base_uri_;
  std::string new_path_and_query_;
  std::optional<char> prefix_;
};

}  // namespace klt_tamber_http::query_writer

namespace klt_tamber_http::query {

// Appends pairs to a URI text under construction: "?k=v", then "&k=v". Values come encoded.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(&out) {}
  void push_kv(std::string_view key, std::string_view value);

 private:
  std::string* out_;
  char prefix_ = '?';
};

}  // namespace klt_tamber_http::query
