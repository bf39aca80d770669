#pragma once
// Where the secret store keeps its items: the user's keychain, behind one small interface so the
// store's judgments (exit status, "could not be found", the one line feed, the database fallback)
// stay the same whatever holds the items. Every call blocks; the store runs them on the blocking pool.
//
// Backends: the desktop's Secret Service (the default here), the keychain tool (the macOS form, and
// the stand-in tool of the tests), and an in-memory keychain for unit tests and benchmarks.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.h"
#include "base/result.h"

namespace yeb_auth::keychain {

// One call's answer in the tool's terms: `out` is the item followed by one line feed on a found
// item, `err` the failure text otherwise.
struct Answer {
  bool success = false;
  std::string out;
  std::string err;
};
using Outcome = base::Result<Answer, base::IoError>;

// The failure text of a missing item; every backend uses it so the store can tell a miss.
inline constexpr std::string_view MISSING_ITEM_TEXT =
    "The specified item could not be found in the keychain.\n";
// What storing says when no keyring answers on the session bus.
inline constexpr std::string_view NO_SECRET_SERVICE_TEXT =
    "no secret service is running: start GNOME Keyring or KWallet";

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Outcome find(const std::string& key) const = 0;
  // Adds the item or replaces its value; the value never reaches a command line.
  virtual Outcome add(const std::string& key, const std::string& value) const = 0;
  // A missing item is a failure.
  virtual Outcome remove(const std::string& key) const = 0;
};

// The keychain tool at `program`, run with the macOS arguments.
std::shared_ptr<const Backend> security_tool(std::filesystem::path program);
// The desktop's Secret Service over the session bus: one item per key, attributes service = key
// and account = "". Nothing is contacted before the first call.
std::shared_ptr<const Backend> secret_service();

// Items in memory, with scripted failures; counts its calls.
class MemoryKeychain final : public Backend {
 public:
  enum class Op { Find, Add, Remove };
  Outcome find(const std::string& key) const override;
  Outcome add(const std::string& key, const std::string& value) const override;
  Outcome remove(const std::string& key) const override;

  // Every later call of `op` fails with `text` (none: works again).
  void fail(Op op, std::optional<std::string> text);
  // Every later call of `op` fails to run at all, as a tool that cannot be started.
  void fail_to_run(Op op, bool on);
  // The raw item, as another program would see it.
  std::optional<std::string> item(const std::string& key) const;
  void put(const std::string& key, std::string value);
  size_t calls() const { return calls_.load(); }

 private:
  std::optional<Outcome> scripted(Op op) const;
  mutable std::mutex mu_;
  mutable std::map<std::string, std::string> items_;
  std::map<Op, std::string> failures_;
  std::map<Op, bool> unrunnable_;
  mutable std::atomic<size_t> calls_{0};
};

}  // namespace yeb_auth::keychain
