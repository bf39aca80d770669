/*
 * Renders an error and its chain of sources as text joined by colons, and can add the debug form
 * of the outermost error in brackets.
 */
#include "klt_tamber_types/error/display.h"

namespace klt_tamber_types::error::display {

namespace {
// The chain is written in the plain form whatever the caller's flags.
class PlainMode {
 public:
  explicit PlainMode(base::Formatter& f) : f_(f), saved_(f.alternate()) { f_.set_alternate(false); }
  ~PlainMode() { f_.set_alternate(saved_); }
  PlainMode(const PlainMode&) = delete;
  PlainMode& operator=(const PlainMode&) = delete;

 private:
  base::Formatter& f_;
  bool saved_;
};
}  // namespace

void write_err(base::Formatter& f, const base::Error& e) {
  PlainMode plain(f);
  f.write(e.display());
  for (const base::Error* s = e.source(); s != nullptr; s = s->source()) {
    f.write(": ");
    f.write(s->display());
  }
}

void DisplayErrorContext::display_fmt(base::Formatter& f) const {
  // write_err's own guard restores the flag when it returns, so this outer one is what keeps
  // debug_fmt below in plain form too.
  PlainMode plain(f);
  write_err(f, *e_);
  f.write(" (");
  e_->debug_fmt(f);
  f.write(")");
}

std::string DisplayErrorContext::display() const {
  std::string out;
  base::Formatter f(out);
  display_fmt(f);
  return out;
}

}  // namespace klt_tamber_types::error::display
