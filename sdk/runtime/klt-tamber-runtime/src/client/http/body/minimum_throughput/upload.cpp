// The upload log, shared by the request body, the check beside the send and the stalled-stream
// interceptor.
#include "klt_tamber_runtime/client/http/body/minimum_throughput.h"

namespace klt_tamber_runtime::client::http::body::minimum_throughput {

// The state sits behind a shared_ptr, and each method below takes its mutex before it touches the
// logs or the read flag, so callers on different threads see whole updates.
UploadThroughput::UploadThroughput(base::Duration window, base::SystemTime now)
    : s_(std::make_shared<State>(window, now)) {}

base::Duration UploadThroughput::resolution() const {
  std::lock_guard lk(s_->mu);
  return s_->logs.resolution();
}
void UploadThroughput::push_pending(base::SystemTime now) {
  std::lock_guard lk(s_->mu);
  s_->logs.push_pending(now);
}
void UploadThroughput::push_bytes_transferred(base::SystemTime now, uint64_t bytes) {
  std::lock_guard lk(s_->mu);
  s_->logs.push_bytes_transferred(now, bytes);
}
bool UploadThroughput::mark_complete() {
  std::lock_guard lk(s_->mu);
  return s_->logs.mark_complete();
}
bool UploadThroughput::is_complete() const {
  std::lock_guard lk(s_->mu);
  return s_->logs.is_complete();
}
ThroughputReport UploadThroughput::report(base::SystemTime now) {
  std::lock_guard lk(s_->mu);
  return s_->logs.report(now);
}
// Sets a flag and logs nothing; the waiting shows up in the log when check next finds the flag
// set.
void UploadThroughput::set_read_outstanding(bool outstanding) {
  std::lock_guard lk(s_->mu);
  s_->read_outstanding = outstanding;
}
// A wait still going on is logged first, so the report already counts it at this moment. Both
// steps share one lock; calling push_pending and then report would let another thread's event in
// between.
ThroughputReport UploadThroughput::check(base::SystemTime now) {
  std::lock_guard lk(s_->mu);
  if (s_->read_outstanding) s_->logs.push_pending(now);
  return s_->logs.report(now);
}
void UploadThroughput::debug_fmt(base::Formatter& f) const {
  std::lock_guard lk(s_->mu);
  f.debug_struct("UploadThroughput").field("logs", s_->logs).finish();
}

}  // namespace klt_tamber_runtime::client::http::body::minimum_throughput
