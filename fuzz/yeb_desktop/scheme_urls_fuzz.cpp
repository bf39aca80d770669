// URLs a page asks the custom schemes for: the input's first line is the URL, the rest are
// "name: value" headers. The resource scheme serves from a window's folder and never a byte from
// outside it; the icon scheme answers or fails cleanly; the wrapper every scheme runs through
// always stamps its answer.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/runtime.h"
#include "yeb_desktop/protocol/custom_protocol.h"
#include "yeb_desktop/protocol/icons.h"
#include "yeb_desktop/protocol/resource.h"
#include "yeb_os_shim/context.h"

namespace {

namespace fs = std::filesystem;
using namespace yeb_desktop;

const std::string SECRET = "secret-bytes-outside-the-folder";

struct World {
  std::shared_ptr<base::Runtime> rt = base::Runtime::build({.worker_threads = 1}).value();
  fs::path resources;
  World() {
    std::string pattern = (fs::temp_directory_path() / "scheme-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    resources = pattern;
    fs::create_directories(resources / "dashboard" / "assets");
    std::ofstream(resources / "dashboard" / "index.html") << "<html>index</html>";
    std::ofstream(resources / "dashboard" / "assets" / "app.js") << "let x = 1;";
    std::ofstream(resources / "dashboard" / "assets" / "data.bin") << std::string("\x89PNG\r\n\x1a\n", 8);
    std::ofstream(resources / "secret.txt") << SECRET;
    fs::create_directories(resources / "autocomplete");
    fs::create_symlink(resources / "secret.txt", resources / "dashboard" / "leak.txt");
  }
};

World& world() {
  static World w;
  return w;
}

// Runs `task` on the runtime with this thread helping until it is done, so no step waits for a
// worker to wake up.
template <class T>
T run_here(base::Runtime& rt, base::Task<T> task) {
  std::optional<T> out;
  std::atomic<bool> done{false};
  boost::asio::co_spawn(rt.executor(), std::move(task), [&](std::exception_ptr e, T v) {
    if (e) std::abort();
    out.emplace(std::move(v));
    done.store(true, std::memory_order_release);
  });
  while (!done.load(std::memory_order_acquire)) rt.io_context().run_one_for(std::chrono::milliseconds(1));
  return std::move(*out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& w = world();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  protocol::SchemeRequest request;
  const std::size_t nl = text.find('\n');
  request.uri = std::string(text.substr(0, nl));
  for (std::string_view rest = nl == std::string_view::npos ? "" : text.substr(nl + 1); !rest.empty();) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
  }
  const auto ctx = yeb_os_shim::Context::new_();

  auto served =
      run_here(*w.rt, protocol::resource::handle(request, protocol::resource::Dashboard, ctx, w.resources));
  if (served && served->body.find(SECRET) != std::string::npos) std::abort();

  // Without the platform's icons: the desktop's icon theme is not what is fuzzed here.
  (void)run_here(*w.rt, protocol::icons::handle_with(request, {}));

  auto handler = [resources = w.resources](protocol::SchemeRequest r, core::webview::WindowId,
                                           yeb_os_shim::Context c) -> base::Task<protocol::SchemeResult> {
    co_return co_await protocol::resource::handle(std::move(r), protocol::resource::Dashboard, c, resources);
  };
  const protocol::utils::Registration reg{
      "fuzz",
      core::webview::dashboard_id(),
      handler,
      ctx,
      (size % 2) ? protocol::utils::Cors::Open : protocol::utils::Cors::OwnPages,
      nullptr};
  auto answer = run_here(*w.rt, protocol::utils::run_custom_protocol(reg, request, 1));
  if (answer.body.find(SECRET) != std::string::npos) std::abort();
  return 0;
}
