/*
 * Implements a body that is an in-memory buffer, a boxed stream or taken, and dispatches every
 * read and query on that state. Reading consumes inner_, while factory_ builds a fresh, unread
 * inner_ and is null where the contents cannot be produced a second time. Clones come from
 * factory_ and not from inner_, so a clone of a half-read body starts again at the beginning.
 * in_memory_bytes_ travels beside both and is not changed by reading.
 */
#include "klt_tamber_types/body.h"

namespace klt_tamber_types::body {

base::Task<TrailersResult> BodyStream::trailers() { co_return std::optional<Trailers>(); }

namespace {
// Shared by every empty body: it holds no state and its buffer needs no allocation.
const std::shared_ptr<const SdkBody::Factory>& empty_factory() {
  static const auto f =
      std::make_shared<const SdkBody::Factory>([] { return SdkBody::Inner(SdkBody::Once{}); });
  return f;
}
}  // namespace

SdkBody::SdkBody() : SdkBody(Once{}, empty_factory(), Bytes()) {}

SdkBody SdkBody::empty() { return SdkBody(); }

SdkBody SdkBody::from(Bytes bytes) {
  // The factory captures its own copy of `bytes`, because next() empties the one in inner_; each
  // clone thus starts with the full contents.
  auto factory = std::make_shared<const Factory>([bytes] { return Inner(Once{bytes}); });
  return SdkBody(Once{bytes}, std::move(factory), bytes);
}

SdkBody SdkBody::taken_body() { return SdkBody(Taken{}, nullptr, std::nullopt); }

SdkBody SdkBody::from_stream(std::unique_ptr<BodyStream> stream) {
  // A stream can be read only once, so there is no factory and try_clone returns nothing.
  return SdkBody(BoxBody{std::move(stream)}, nullptr, std::nullopt);
}

// Calls `f` once right away for the first body and again for every later clone, so `f` must be
// repeatable. Only inner_ is taken from each result; its own factory and in-memory bytes are
// dropped.
SdkBody SdkBody::retryable(std::function<SdkBody()> f) {
  auto shared = std::make_shared<const std::function<SdkBody()>>(std::move(f));
  SdkBody initial = (*shared)();
  auto factory = std::make_shared<const Factory>([shared] { return std::move((*shared)().inner_); });
  return SdkBody(std::move(initial.inner_), std::move(factory), std::nullopt);
}

std::optional<SdkBody> SdkBody::try_clone() const {
  // A null factory_ marks a body that cannot be repeated. Otherwise the clone shares the factory
  // and can itself be cloned.
  if (!factory_) return std::nullopt;
  return SdkBody((*factory_)(), factory_, in_memory_bytes_);
}

SdkBody SdkBody::map_preserve_contents(std::function<SdkBody(SdkBody)> f) && {
  // Saved before *this is moved from in either branch below.
  std::optional<Bytes> kept = in_memory_bytes_;
  SdkBody out;
  if (factory_) {
    // The mapped body itself is never read: every body handed out wraps a fresh clone of it.
    auto mapped = std::make_shared<const SdkBody>(std::move(*this));
    auto fn = std::make_shared<const std::function<SdkBody(SdkBody)>>(std::move(f));
    // The dereference relies on the factory_ test above: a body with a factory always yields a
    // clone. `fn` runs once inside retryable and once more per later clone, each time on an unread
    // body.
    out = retryable([mapped, fn] { return (*fn)(std::move(*mapped->try_clone())); });
  } else {
    out = f(std::move(*this));
  }
  // Set last, since both branches leave `out` with bytes of its own making; the result reports the
  // bytes of the body before mapping.
  out.in_memory_bytes_ = std::move(kept);
  return out;
}

base::Task<Chunk> SdkBody::next() {
  if (auto* once = std::get_if<Once>(&inner_)) {
    // The exchange leaves nothing behind, so the buffer is delivered as one chunk and the next
    // call reports the end. An empty buffer ends at once instead of yielding an empty chunk.
    std::optional<Bytes> b = std::exchange(once->bytes, std::nullopt);
    if (!b || b->empty()) co_return std::optional<Bytes>();
    co_return std::optional<Bytes>(std::move(*b));
  }
  if (auto* box = std::get_if<BoxBody>(&inner_)) co_return co_await box->stream->next();
  co_return base::err(base::BoxError(base::StringError("A `Taken` body should never be polled")));
}

base::Task<TrailersResult> SdkBody::trailers() {
  if (std::holds_alternative<Once>(inner_)) co_return std::optional<Trailers>();
  if (auto* box = std::get_if<BoxBody>(&inner_)) co_return co_await box->stream->trailers();
  co_return base::err(
      base::BoxError(base::StringError("A `Taken` body should never be polled for trailers")));
}

bool SdkBody::next_ready() const {
  if (const auto* box = std::get_if<BoxBody>(&inner_)) return box->stream->next_ready();
  // A buffer or a taken body answers without waiting, the latter with an error from next().
  return true;
}

bool SdkBody::is_end_stream() const {
  if (const auto* once = std::get_if<Once>(&inner_)) return !once->bytes || once->bytes->empty();
  if (const auto* box = std::get_if<BoxBody>(&inner_)) return box->stream->is_end_stream();
  return true;
}

SizeHint SdkBody::size_hint() const {
  // Counts what is left to read: the full size before next() has run, 0 afterwards.
  if (const auto* once = std::get_if<Once>(&inner_))
    return SizeHint::exact(once->bytes ? once->bytes->size() : 0);
  if (const auto* box = std::get_if<BoxBody>(&inner_)) return box->stream->size_hint();
  return SizeHint::exact(0);
}

void SdkBody::debug_impl(base::Formatter& f, bool redact) const {
  f.debug_struct("SdkBody")
      .field_with("inner",
                  [&](base::Formatter& g) {
                    if (const auto* once = std::get_if<Once>(&inner_)) {
                      g.debug_tuple("Once")
                          .field_with([&](base::Formatter& h) {
                            // None means the buffer was already consumed or never present. The
                            // redacted form gives away only the length, such as `** redacted 12
                            // bytes **`.
                            if (!once->bytes) {
                              h.write("None");
                            } else if (redact) {
                              h.debug_tuple("Some")
                                  .field(base::Verbatim{"** redacted " + std::to_string(once->bytes->size()) +
                                                        " bytes **"})
                                  .finish();
                            } else {
                              h.debug_tuple("Some").field(*once->bytes).finish();
                            }
                          })
                          .finish();
                    } else if (std::holds_alternative<BoxBody>(inner_)) {
                      g.write("BoxBody");
                    } else {
                      g.write("Taken");
                    }
                  })
      .field("retryable", factory_ != nullptr)
      .finish();
}

void SdkBody::debug_fmt(base::Formatter& f) const { debug_impl(f, false); }
void SdkBody::debug_fmt_redacted(base::Formatter& f) const { debug_impl(f, true); }

}  // namespace klt_tamber_types::body
