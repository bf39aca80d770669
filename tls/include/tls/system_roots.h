#pragma once
// What went wrong reading a root bundle, so a caller can say why a store holds fewer roots.

#include <string>
#include <string_view>
#include <vector>

#include "tls/x509.h"

namespace tls::x509 {

// Reads every certificate of the PEM file at `path` into `into`; returns one text per problem: the
// file unreadable, or a certificate that does not parse (counted from 1).
std::vector<std::string> load_bundle(std::string_view path, RootStore& into);

// The problems of the system bundle as `RootStore::system()` read it.
const std::vector<std::string>& system_root_errors();
// Of those, the certificates that were left out because they do not parse: empty when the bundle
// itself could not be read.
const std::vector<std::string>& system_roots_skipped();

}  // namespace tls::x509
