#pragma once
// The process-wide descriptor pool of the seven schema files, built once on first use from the
// descriptor set the program carries (with the files' comments). Protocol-buffer frames never need
// it; JSON and MessagePack frames and name lookups do.

#include <google/protobuf/descriptor.h>

#include <memory>
#include <string_view>

namespace yeb_proto {

// The shared, read-only pool; concurrent first callers wait for the one build.
std::shared_ptr<const google::protobuf::DescriptorPool> DESCRIPTOR_POOL();

// The message descriptor of a full name such as "local.LocalMessage", or null.
const google::protobuf::Descriptor* find_message_descriptor(std::string_view full_name);

}  // namespace yeb_proto
