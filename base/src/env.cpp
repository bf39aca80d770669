/*
 * Reads environment variables through a handle that stands for either the process environment or
 * an in-memory map. The map has its own mutex and is the only one that can be changed; trying to
 * change the real environment is fatal. Lookups by name go through get_os, to which get adds a
 * UTF-8 check and get_path the rule that an empty value counts as unset.
 */
#include "base/env.h"

#include <cstdlib>
#include <mutex>

#include "base/fatal.h"
#include "base/utf8.h"

extern char** environ;

namespace base::env {

namespace {

std::string raw_debug(std::string_view raw) { return "\"" + escape_debug(raw) + "\""; }

// In a NAME=value entry an '=' would end the name, and a NUL would cut it short in c_str, so
// getenv would look up a different variable.
bool names_a_variable(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

struct Env::Fake {
  mutable std::mutex mu;
  VarMap vars;
};

std::string VarError::display() const {
  if (kind_ == Kind::NotPresent) return "environment variable not found";
  return "environment variable was not valid unicode: " + raw_debug(raw_);
}

void VarError::debug_fmt(Formatter& f) const {
  if (kind_ == Kind::NotPresent) {
    f.write("NotPresent");
  } else {
    f.debug_tuple("NotUnicode").field_with([&](Formatter& ff) { ff.write(raw_debug(raw_)); }).finish();
  }
}

Env Env::fake(VarMap vars) {
  auto f = std::make_shared<Fake>();
  f->vars = std::move(vars);
  return Env(std::move(f));
}

std::optional<std::string> Env::get_os(std::string_view name) const {
  if (!names_a_variable(name)) return std::nullopt;
  if (fake_) {
    std::lock_guard lock(fake_->mu);
    auto it = fake_->vars.find(name);
    if (it == fake_->vars.end()) return std::nullopt;
    return it->second;
  }
  // The view may lack a closing NUL, hence the temporary string.
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

Result<std::string, VarError> Env::get(std::string_view name) const {
  auto v = get_os(name);
  if (!v) return err(VarError(VarError::Kind::NotPresent));
  // The raw bytes go into the error, so that its text can show them escaped.
  if (!utf8::is_valid(*v)) return err(VarError(VarError::Kind::NotUnicode, std::move(*v)));
  return std::move(*v);
}

std::optional<std::string> Env::get_path(std::string_view name) const {
  auto v = get_os(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

std::vector<std::pair<std::string, std::string>> Env::vars() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (fake_) {
    std::lock_guard lock(fake_->mu);
    out.assign(fake_->vars.begin(), fake_->vars.end());
    return out;
  }
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view kv = *e;
    const auto eq = kv.find('=');
    // The split is at the first '=', so "A=b=c" gives "A" and "b=c"; an entry without one is
    // skipped.
    if (eq == std::string_view::npos) continue;
    out.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
  }
  return out;
}

void Env::set(std::string_view name, std::string value) const {
  if (!fake_) fatal("the process environment is not changed through an Env handle");
  if (!names_a_variable(name)) fatal("an environment variable's name is empty or holds '=' or NUL");
  std::lock_guard lock(fake_->mu);
  fake_->vars.insert_or_assign(std::string(name), std::move(value));
}

void Env::remove(std::string_view name) const {
  if (!fake_) fatal("the process environment is not changed through an Env handle");
  std::lock_guard lock(fake_->mu);
  // Removing a name that is not set does nothing.
  if (auto it = fake_->vars.find(name); it != fake_->vars.end()) fake_->vars.erase(it);
}

void Env::debug_fmt(Formatter& f) const {
  // Prints only the kind of handle, which keeps the variables' values out of debug output.
  f.debug_struct("Env").field_with("0", [&](Formatter& ff) { ff.write(fake_ ? "Fake" : "Real"); }).finish();
}

}  // namespace base::env
