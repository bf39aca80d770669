#include "yeb_auth/secret_store.h"

#include "base/utf8.h"
#include "yeb_settings/settings.h"

namespace yeb_auth::secret_store {

namespace {

using error::Error;
using Backend = std::shared_ptr<const keychain::Backend>;

// The keychain's text as UTF-8, or the decoding error.
error::Result<std::string> text_of(std::string bytes) {
  if (auto bad = base::utf8::check(bytes)) {
    return base::err(Error(Error::StrFromUtf8{bad->valid_up_to, bad->error_len}));
  }
  return bytes;
}

error::Result<keychain::Answer> ran(keychain::Outcome out) {
  if (!out) return base::err(Error(std::move(out.error())));
  return std::move(*out);
}

error::Result<std::optional<Secret>> get_blocking(const keychain::Backend& keychain,
                                                  const SecretStore::Database& database,
                                                  const std::string& key) {
  auto out = ran(keychain.find(key));
  if (!out) return base::err(std::move(out.error()));
  if (out->success) {
    auto text = text_of(std::move(out->out));
    if (!text) return base::err(std::move(text.error()));
    // Only the one line feed the keychain adds goes; everything else belongs to the value.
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

// Success, or the keychain's failure as a `Security` error.
error::Result<void> judged(error::Result<keychain::Answer> out) {
  if (!out) return base::err(std::move(out.error()));
  if (out->success) return {};
  auto why = text_of(std::move(out->err));
  if (!why) return base::err(std::move(why.error()));
  return base::err(Error(Error::Security{std::move(*why)}));
}

error::Result<void> delete_blocking(const keychain::Backend& keychain, const SecretStore::Database& database,
                                    const std::string& key) {
  auto removed = judged(ran(keychain.remove(key)));
  // The older copy goes too, or the next read would bring the secret back from it. A database that
  // never opened holds nothing a read could return.
  const auto& db = database();
  if (db) {
    auto row = db->unset_value(yeb_settings::sqlite::Table::auth_kv, key);
    if (!row && removed) return base::err(Error(std::move(row.error())));
  }
  return removed;
}

}  // namespace

SecretStore SecretStore::new_() {
  auto program = yeb_settings::settings::get_string_opt(SECURITY_PROGRAM_SETTING);
  // One Secret Service handle for the process: it holds no connection of its own.
  static const Backend SECRET_SERVICE = keychain::secret_service();
  return SecretStore(
      program && !program->empty() ? keychain::security_tool(*program) : SECRET_SERVICE,
      []() -> const auto& { return yeb_settings::sqlite::DATABASE(); });
}

base::Task<error::Result<std::optional<Secret>>> SecretStore::get(std::string key) const {
  // Copies: the blocking call runs to its end even when this task is dropped meanwhile. The
  // function and the task are named before they are awaited (see CONTRIBUTING, g++ 12).
  auto read = [keychain = keychain_, database = database_, key = std::move(key)] {
    return get_blocking(*keychain, database, key);
  };
  auto task = base::blocking(std::move(read));
  co_return co_await std::move(task);
}

base::Task<error::Result<void>> SecretStore::set(std::string key, std::string value) const {
  auto write = [keychain = keychain_, key = std::move(key), value = Secret(std::move(value))] {
    return judged(ran(keychain->add(key, value.expose())));
  };
  auto task = base::blocking(std::move(write));
  co_return co_await std::move(task);
}

base::Task<error::Result<void>> SecretStore::delete_(std::string key) const {
  auto remove = [keychain = keychain_, database = database_, key = std::move(key)] {
    return delete_blocking(*keychain, database, key);
  };
  auto task = base::blocking(std::move(remove));
  co_return co_await std::move(task);
}

}  // namespace yeb_auth::secret_store
