#include "base/error.h"

namespace base {

void Error::debug_fmt(Formatter& f) const { f.debug_tuple("Error").field(display()).finish(); }

std::string display_chain(const Error& e) {
  std::string out = e.display();
  for (const Error* cause = e.source(); cause != nullptr; cause = cause->source()) {
    out += ": ";
    out += cause->display();
  }
  return out;
}

void StringError::debug_fmt(Formatter& f) const {
  if (source_) {
    f.debug_struct("Error").field("message", message_).field("source", source_).finish();
  } else {
    f.debug_str(message_);
  }
}

std::string Report::display() const { return context_.empty() ? cause_.display() : context_; }

const Error* Report::source() const { return context_.empty() ? cause_.source() : cause_.get(); }

void Report::debug_fmt(Formatter& f) const {
  f.write(display());
  const Error* cause = source();
  if (cause == nullptr) return;
  f.write("\n\nCaused by:");
  int i = 0;
  for (; cause != nullptr; cause = cause->source(), ++i) {
    f.write("\n    ");
    f.write(std::to_string(i));
    f.write(": ");
    f.write(cause->display());
  }
}

Report context(BoxError cause, std::string context) { return Report(std::move(context), std::move(cause)); }

}  // namespace base
