/*
 * Decodes the embedded descriptor set into a pool once, on first use, and looks up message
 * descriptors in it by full name.
 */
#include "yeb_proto/descriptor_pool.h"

#include <google/protobuf/descriptor.pb.h>

#include <string>

#include "base/fatal.h"

namespace yeb_proto {

namespace detail {
extern const std::uint8_t DESCRIPTOR_SET_DATA[];
extern const std::size_t DESCRIPTOR_SET_SIZE;
}  // namespace detail

std::shared_ptr<const google::protobuf::DescriptorPool> DESCRIPTOR_POOL() {
  static const std::shared_ptr<const google::protobuf::DescriptorPool> pool = [] {
    google::protobuf::FileDescriptorSet set;
    if (!set.ParseFromArray(detail::DESCRIPTOR_SET_DATA, static_cast<int>(detail::DESCRIPTOR_SET_SIZE))) {
      base::fatal("the embedded descriptor set does not decode");
    }
    auto p = std::make_shared<google::protobuf::DescriptorPool>();
    // BuildFile accepts a file only when its imports are already in the pool, so the set must list
    // dependencies before the files that use them.
    for (const auto& file : set.file()) {
      if (!p->BuildFile(file)) base::fatal("the embedded descriptor set does not build: " + file.name());
    }
    return std::shared_ptr<const google::protobuf::DescriptorPool>(std::move(p));
  }();
  return pool;
}

// Null for an unknown name; the descriptor belongs to the pool and lives as long as it does.
const google::protobuf::Descriptor* find_message_descriptor(std::string_view full_name) {
  return DESCRIPTOR_POOL()->FindMessageTypeByName(std::string(full_name));
}

}  // namespace yeb_proto
