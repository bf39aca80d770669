/*
 * Gives TLS errors a Boost.System category whose codes are ErrorKind values plus one, keeping 0
 * free for success.
 */
#include "tls/stream.h"

namespace tls {
namespace {

class Category final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "tls"; }
  std::string message(int v) const override { return Error(static_cast<ErrorKind>(v - 1)).display(); }
};

}  // namespace

const boost::system::error_category& error_category() {
  static const Category c;
  return c;
}

}  // namespace tls
