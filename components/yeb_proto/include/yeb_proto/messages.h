#pragma once
// The generated message classes of the seven schema files. Their C++ namespaces follow the schema's
// packages (`local`, `remote`, ...), whose names are part of lookups and JSON and so cannot change;
// yeb_proto::proto names them from inside our own namespace.

#include "local.pb.h"       // IWYU pragma: export
#include "mux.pb.h"         // IWYU pragma: export
#include "remote.pb.h"      // IWYU pragma: export
#include "stress.pb.h"      // IWYU pragma: export
#include "yeb.pb.h"         // IWYU pragma: export
#include "yeb_common.pb.h"  // IWYU pragma: export
#include "yebterm.pb.h"     // IWYU pragma: export

namespace yeb_proto::proto {
namespace yeb_common = ::yeb_common;
namespace local = ::local;
namespace yebterm = ::yebterm;
namespace stress = ::stress;
namespace yeb = ::yeb;
namespace remote = ::remote;
namespace mux = ::mux;
}  // namespace yeb_proto::proto
