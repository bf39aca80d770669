/*
 * Turns the exception that ended a task into a JoinError: Cancelled only if the error is
 * operation_aborted and the aborted flag is set, otherwise Panic carrying the exception's text.
 */
#include "base/async/join_set.h"

#include <boost/system/system_error.hpp>

#include "base/async/timer.h"

namespace base::async_detail {

JoinError join_error(uint64_t id, const std::exception_ptr& e, bool aborted) {
  if (is_operation_aborted(e) && aborted) return JoinError{JoinError::Kind::Cancelled, id, {}};
  std::string message = "unknown exception";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    message = ex.what();
  } catch (...) {
  }
  return JoinError{JoinError::Kind::Panic, id, std::move(message)};
}

}  // namespace base::async_detail
