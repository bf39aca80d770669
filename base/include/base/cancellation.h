#pragma once
// Cancellation seen through an error code. Asio operations awaited with as_tuple report their own
// cancellation as operation_aborted instead of throwing; a task that was cancelled must still unwind
// as cancelled (its caller's race or join set tells cancellation from failure), so every such
// await passes its code through here before treating it as an I/O error.

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

namespace base {

// Throws the cancellation on, as a plain `co_await op(use_awaitable)` would; returns otherwise.
inline void rethrow_if_cancelled(const boost::system::error_code& ec) {
  if (ec == boost::asio::error::operation_aborted) throw boost::system::system_error(ec);
}

}  // namespace base
