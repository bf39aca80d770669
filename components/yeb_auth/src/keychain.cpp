#include "yeb_auth/keychain.h"

#include <vector>

#include "keychain_tool.h"

namespace yeb_auth::keychain {

namespace {

Outcome answer_of(base::Result<secret_store::detail::ToolOutput, base::IoError> out) {
  if (!out) return base::err(std::move(out.error()));
  return Answer{out->success, std::move(out->out), std::move(out->err)};
}

class SecurityTool final : public Backend {
 public:
  explicit SecurityTool(std::filesystem::path program) : program_(std::move(program)) {}
  Outcome find(const std::string& key) const override {
    return answer_of(
        secret_store::detail::run_tool(program_, {"find-generic-password", "-s", key, "-a", "", "-w"}));
  }
  Outcome add(const std::string& key, const std::string& value) const override {
    // "-U" replaces an existing item in place; "-w" last, without a value, reads it from the input.
    return answer_of(secret_store::detail::run_tool(
        program_, {"add-generic-password", "-U", "-s", key, "-a", "", "-w"}, value));
  }
  Outcome remove(const std::string& key) const override {
    return answer_of(
        secret_store::detail::run_tool(program_, {"delete-generic-password", "-s", key, "-a", ""}));
  }

 private:
  std::filesystem::path program_;
};

}  // namespace

std::shared_ptr<const Backend> security_tool(std::filesystem::path program) {
  return std::make_shared<const SecurityTool>(std::move(program));
}

std::optional<Outcome> MemoryKeychain::scripted(Op op) const {
  ++calls_;
  std::lock_guard lk(mu_);
  if (auto it = unrunnable_.find(op); it != unrunnable_.end() && it->second) {
    return Outcome(base::err(base::IoError::from_errno(ENOENT)));
  }
  if (auto it = failures_.find(op); it != failures_.end()) return Outcome(Answer{false, "", it->second});
  return std::nullopt;
}

Outcome MemoryKeychain::find(const std::string& key) const {
  if (auto s = scripted(Op::Find)) return std::move(*s);
  std::lock_guard lk(mu_);
  auto it = items_.find(key);
  if (it == items_.end()) return Answer{false, "", std::string(MISSING_ITEM_TEXT)};
  return Answer{true, it->second + "\n", ""};
}

Outcome MemoryKeychain::add(const std::string& key, const std::string& value) const {
  if (auto s = scripted(Op::Add)) return std::move(*s);
  std::lock_guard lk(mu_);
  items_[key] = value;
  return Answer{true, "", ""};
}

Outcome MemoryKeychain::remove(const std::string& key) const {
  if (auto s = scripted(Op::Remove)) return std::move(*s);
  std::lock_guard lk(mu_);
  if (items_.erase(key) == 0) {
    return Answer{false, "", std::string(MISSING_ITEM_TEXT)};
  }
  return Answer{true, "", ""};
}

void MemoryKeychain::fail(Op op, std::optional<std::string> text) {
  std::lock_guard lk(mu_);
  if (text) {
    failures_[op] = std::move(*text);
  } else {
    failures_.erase(op);
  }
}

void MemoryKeychain::fail_to_run(Op op, bool on) {
  std::lock_guard lk(mu_);
  unrunnable_[op] = on;
}

std::optional<std::string> MemoryKeychain::item(const std::string& key) const {
  std::lock_guard lk(mu_);
  auto it = items_.find(key);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void MemoryKeychain::put(const std::string& key, std::string value) {
  std::lock_guard lk(mu_);
  items_[key] = std::move(value);
}

}  // namespace yeb_auth::keychain
