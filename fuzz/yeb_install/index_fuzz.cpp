// The release index comes from the network; its reader and the version choice must take any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "yeb_install/index.h"

// Parses the input as an index and, if that succeeds, asks it twice for the next version, with
// opposite rollout and update-condition settings. No particular choice is expected; the run only
// has to finish.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace yeb_install::index;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto idx = Index::parse(text);
  if (!idx) {
    (void)idx.error().display();
    return 0;
  }
  static const base::Url release = *base::Url::parse("https://release.example/base?q=1");
  for (bool ignore : {false, true}) {
    const VersionChoice in{
        .target_triple = TargetTriple::of(TargetTripleTag::Kind::X86_64UnknownLinuxGnu),
        .variant = Variant::of(VariantTag::Kind::Full),
        .file_type = ignore ? std::optional<FileType>()
                            : std::optional<FileType>(FileType::of(FileTypeTag::Kind::AppImage)),
        .current_version = "1.27.0",
        .product_name = ProductName::of(ProductNameTag::Kind::TorvoCli),
        .ignore_rollout = ignore,
        .apply_update_conditions = !ignore,
    };
    // The remaining arguments are constants, not read from the clock or the machine, so an input
    // takes the same path on every run.
    auto got = idx->find_next_version_at(in, release, 1'700'000'000, std::string("abc"));
    if (got && *got) (void)base::debug(**got);
  }
  return 0;
}
