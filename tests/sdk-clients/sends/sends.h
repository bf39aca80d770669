#pragma once
// The frame's send<Op> for one operation, named once for an explicit instantiation (in the file of
// its client) and once for the `extern` declaration every table test sees: each client's calls then
// compile in a file of their own, in parallel, instead of all of them in every test file.

#include <memory>
#include <optional>

#include "klt_client_frame/operation.h"

#define EVERY_OPERATION_SEND(Op)                                                                           \
  template base::Task<base::Result<Op::Output, klt_client_frame::operation::SdkError<Op>>>                 \
  klt_client_frame::operation::send<Op>(const std::shared_ptr<const klt_client_frame::client::Handle>&,    \
                                        Op::Input, const std::optional<klt_client_frame::client::Config>&, \
                                        bool)
