#include "yeb_auth/secret_store.h"

#include "base/utf8.h"
#include "keychain_tool.h"
#include "yeb_settings/settings.h"

namespace yeb_auth::secret_store {

namespace {

using error::Error;

// The tool's text as UTF-8, or the decoding error.
error::Result<std::string> text_of(std::string bytes) {
  if (auto bad = base::utf8::check(bytes)) {
    return base::err(Error(Error::StrFromUtf8{bad->valid_up_to, bad->error_len}));
  }
  return bytes;
}

error::Result<detail::ToolOutput> run(const std::filesystem::path& program, std::vector<std::string> args,
                                      std::string_view input = {}) {
  auto out = detail::run_tool(program, args, input);
  if (!out) return base::err(Error(std::move(out.error())));
  return std::move(*out);
}

error::Result<std::optional<Secret>> get_blocking(const std::filesystem::path& program,
                                                  const SecretStore::Database& database,
                                                  const std::string& key) {
  auto out = run(program, {"find-generic-password", "-s", key, "-a", "", "-w"});
  if (!out) return base::err(std::move(out.error()));
  if (out->success) {
    auto text = text_of(std::move(out->out));
    if (!text) return base::err(std::move(text.error()));
    // Only the one line feed the tool adds goes; everything else belongs to the value.
    if (!text->empty() && text->back() == '\n') text->pop_back();
    return std::optional<Secret>(Secret(std::move(*text)));
  }
  auto why = text_of(std::move(out->err));
  if (!why) return base::err(std::move(why.error()));
  const auto& db = database();
  if (!db) return base::err(Error(db.error()));
  auto row = db->get_auth_value(key);
  if (!row) return base::err(Error(std::move(row.error())));
  if (*row) return std::optional<Secret>(Secret(std::move(**row)));
  if (why->find(NOT_FOUND_TEXT) != std::string::npos) return std::optional<Secret>();
  return base::err(Error(Error::Security{std::move(*why)}));
}

// Success, or the tool's failure as a `Security` error.
error::Result<void> judged(error::Result<detail::ToolOutput> out) {
  if (!out) return base::err(std::move(out.error()));
  if (out->success) return {};
  auto why = text_of(std::move(out->err));
  if (!why) return base::err(std::move(why.error()));
  return base::err(Error(Error::Security{std::move(*why)}));
}

}  // namespace

SecretStore SecretStore::new_() {
  auto program = yeb_settings::settings::get_string_opt(SECURITY_PROGRAM_SETTING);
  return SecretStore(
      program && !program->empty() ? std::filesystem::path(*program)
                                   : std::filesystem::path(DEFAULT_SECURITY_PROGRAM),
      []() -> const auto& { return yeb_settings::sqlite::DATABASE(); });
}

base::Task<error::Result<std::optional<Secret>>> SecretStore::get(std::string key) const {
  // Copies: the blocking call runs to its end even when this task is dropped meanwhile. The
  // function and the task are named before they are awaited (see CONTRIBUTING, g++ 12).
  auto read = [program = program_, database = database_, key = std::move(key)] {
    return get_blocking(program, database, key);
  };
  auto task = base::blocking(std::move(read));
  co_return co_await std::move(task);
}

base::Task<error::Result<void>> SecretStore::set(std::string key, std::string value) const {
  auto write = [program = program_, key = std::move(key), value = Secret(std::move(value))] {
    // "-U" replaces an existing item in place; "-w" last, without a value, reads it from the input.
    return judged(run(program, {"add-generic-password", "-U", "-s", key, "-a", "", "-w"}, value.expose()));
  };
  auto task = base::blocking(std::move(write));
  co_return co_await std::move(task);
}

base::Task<error::Result<void>> SecretStore::delete_(std::string key) const {
  auto remove = [program = program_, key = std::move(key)] {
    return judged(run(program, {"delete-generic-password", "-s", key, "-a", ""}));
  };
  auto task = base::blocking(std::move(remove));
  co_return co_await std::move(task);
}

}  // namespace yeb_auth::secret_store
