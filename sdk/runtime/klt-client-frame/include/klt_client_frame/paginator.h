#pragma once
// The paginator of a list operation whose input and output carry `next_token`: one page per
// next(), fetched only when the reader asks for it. The stream ends after an error, after a page
// without a token or with an empty one, and after a page that repeats the token just sent.
// Dropping the stream stops it. Every page request records the paginator feature.

#include <memory>
#include <utility>

#include "klt_client_frame/operation.h"
#include "klt_tamber_async/fn_stream.h"

namespace klt_client_frame::paginator {

template <class Op>
using Page = base::Result<typename Op::Output, operation::SdkError<Op>>;
template <class Op>
using Stream = klt_tamber_async::future::pagination_stream::PaginationStream<Page<Op>>;

namespace detail {
template <class Op>
base::Task<void> pages(std::shared_ptr<const client::Handle> handle, typename Op::Input input,
                       klt_tamber_async::future::rendezvous::Sender<Page<Op>> tx) {
  for (;;) {
    auto page = co_await operation::send<Op>(handle, input, std::nullopt, true);
    bool last = true;
    if (page) {
      const auto& next = page->next_token;
      if (next && !next->empty() && next != input.next_token) {
        input.next_token = *next;
        last = false;
      }
    }
    auto sent = co_await tx.send(std::move(page));
    if (!sent || last) co_return;
  }
}
}  // namespace detail

template <class Op>
Stream<Op> paginate(std::shared_ptr<const client::Handle> handle, typename Op::Input input) {
  using Item = Page<Op>;
  return Stream<Op>(klt_tamber_async::future::pagination_stream::FnStream<Item>(
      [handle = std::move(handle),
       input = std::move(input)](klt_tamber_async::future::rendezvous::Sender<Item> tx) {
        return detail::pages<Op>(handle, input, std::move(tx));
      }));
}

}  // namespace klt_client_frame::paginator
