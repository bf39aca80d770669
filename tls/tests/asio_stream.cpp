#include "asio_stream.h"

namespace tls {
namespace {

// Boost's category base keeps a protected non-virtual destructor on purpose (categories are
// never deleted through it), which -Wnon-virtual-dtor cannot tell apart.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class Category final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "tls"; }
  std::string message(int v) const override { return Error(static_cast<ErrorKind>(v - 1)).display(); }
};
#pragma GCC diagnostic pop

}  // namespace

const boost::system::error_category& error_category() {
  static const Category c;
  return c;
}

}  // namespace tls
