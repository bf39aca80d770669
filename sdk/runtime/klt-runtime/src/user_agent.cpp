/*
 * Builds the user agent strings that describe the SDK, the platform and the application.
 * new_from_environment fills in the parts known at build time or from the environment, and
 * klt_ua_header joins them with the optional parts, while ua_header gives a shorter form. The
 * display_fmt methods write the form that is sent; the debug_fmt methods are for diagnostics.
 */
#include "klt_runtime/user_agent.h"

#include <string>

namespace klt_runtime::user_agent {

namespace {

constexpr std::string_view SDK_VERSION = "1.3.9";
constexpr std::string_view UA_VERSION = "2.1";
constexpr std::string_view LANG = "cpp";

#define KLT_STR2(x) #x
// The extra step lets the argument expand before it is quoted. Using KLT_STR2(__GNUC__) directly
// would give the text "__GNUC__" and not the number.
#define KLT_STR(x) KLT_STR2(x)
#if defined(__clang__)
// Clang defines __GNUC__ as well, so its own macro has to be tested first.
constexpr std::string_view COMPILER_VERSION =
    KLT_STR(__clang_major__) "." KLT_STR(__clang_minor__) "." KLT_STR(__clang_patchlevel__);
#elif defined(__GNUC__)
constexpr std::string_view COMPILER_VERSION =
    KLT_STR(__GNUC__) "." KLT_STR(__GNUC_MINOR__) "." KLT_STR(__GNUC_PATCHLEVEL__);
#else
constexpr std::string_view COMPILER_VERSION = "0.0.0";
#endif

// Takes an unsigned char so that bytes above 127 compare as large values and are refused. The
// space and '/' are refused too, since they separate the parts of the header.
bool allowed(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string InvalidMetadataValue::display() const {
  return "User agent metadata can only have alphanumeric characters, or any of '!' |  '#' |  '$' |  '%' |  "
         "'&' "
         "|  '\\'' |  '*' |  '+' |  '-' | '.' |  '^' |  '_' |  '`' |  '|' |  '~'";
}

// Returns the value unchanged or fails on the first character that isn't allowed. An empty value
// passes.
base::Result<std::string, InvalidMetadataValue> validate_metadata(std::string value) {
  for (unsigned char c : value) {
    if (!allowed(c)) return base::err(InvalidMetadataValue());
  }
  return value;
}

void SdkMetadata::display_fmt(base::Formatter& f) const {
  f.write("klt-sdk-");
  f.write(name);
  f.write("/");
  f.write(version);
}
void SdkMetadata::debug_fmt(base::Formatter& f) const {
  f.debug_struct("SdkMetadata").field("name", name).field("version", version).finish();
}

void UaMetadata::display_fmt(base::Formatter& f) const {
  f.write("ua/");
  f.write(version);
}
void UaMetadata::debug_fmt(base::Formatter& f) const {
  f.debug_struct("UaMetadata").field("version", version).finish();
}

void ApiMetadata::display_fmt(base::Formatter& f) const {
  f.write("api/");
  f.write(service_id);
  f.write("/");
  f.write(version);
}
void ApiMetadata::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ApiMetadata").field("service_id", service_id).field("version", version).finish();
}

// The switch names the enum values and has no default, so compilers can warn about a new one. The
// last return covers a value outside the enum.
std::string_view os_family_text(OsFamily fam) {
  switch (fam) {
    case OsFamily::Windows:
      return "windows";
    case OsFamily::Linux:
      return "linux";
    case OsFamily::Macos:
      return "macos";
    case OsFamily::Android:
      return "android";
    case OsFamily::Ios:
      return "ios";
    case OsFamily::Other:
      return "other";
  }
  return "other";
}

// The choice is made at compile time. Android also defines __linux__, so its check must come
// before the Linux one.
OsFamily build_os_family() {
#if defined(__APPLE__)
  return OsFamily::Macos;
#elif defined(__ANDROID__)
  return OsFamily::Android;
#elif defined(__linux__)
  return OsFamily::Linux;
#elif defined(_WIN32)
  return OsFamily::Windows;
#else
  return OsFamily::Other;
#endif
}

void OsMetadata::display_fmt(base::Formatter& f) const {
  f.write("os/");
  f.write(os_family_text(os_family));
  // Without a version the slash is left out too, giving "os/linux".
  if (version) {
    f.write("/");
    f.write(*version);
  }
}
void OsMetadata::debug_fmt(base::Formatter& f) const {
  f.debug_struct("OsMetadata")
      .field_with("os_family", [&](base::Formatter& ff) { ff.write(os_family_text(os_family)); })
      .field("version", version)
      .finish();
}

// Checks the text before building the object, so a value made here can't contain a space that
// would split the header part.
base::Result<AdditionalMetadata, InvalidMetadataValue> AdditionalMetadata::new_(std::string value) {
  auto v = validate_metadata(std::move(value));
  if (!v) return base::err(v.error());
  return AdditionalMetadata(std::move(*v));
}
void AdditionalMetadata::display_fmt(base::Formatter& f) const {
  f.write("md/");
  f.write(value_);
}
void AdditionalMetadata::debug_fmt(base::Formatter& f) const {
  f.debug_struct("AdditionalMetadata").field("value", value_).finish();
}

// Writes a space before each item, so an empty list adds nothing and the caller needs no separator
// of its own.
void AdditionalMetadataList::display_fmt(base::Formatter& f) const {
  for (const auto& m : items) {
    f.write(" ");
    f.display(m);
  }
}
void AdditionalMetadataList::debug_fmt(base::Formatter& f) const {
  f.debug_tuple("AdditionalMetadataList").field(items).finish();
}

void LanguageMetadata::display_fmt(base::Formatter& f) const {
  f.write("lang/");
  f.write(lang);
  f.write("/");
  f.write(version);
  // No space is written here because the list brings its own: one extra "a" gives "lang/cpp/1.2.3
  // md/a".
  f.display(extras);
}
void LanguageMetadata::debug_fmt(base::Formatter& f) const {
  f.debug_struct("LanguageMetadata")
      .field("lang", lang)
      .field("version", version)
      .field("extras", extras)
      .finish();
}

void ExecEnvMetadata::display_fmt(base::Formatter& f) const {
  f.write("exec-env/");
  f.write(name);
}
void ExecEnvMetadata::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ExecEnvMetadata").field("name", name).finish();
}

// The version is optional, and the additional metadata follows with its own leading spaces, as in
// "lib/name/1.0 md/a".
void FrameworkMetadata::display_fmt(base::Formatter& f) const {
  f.write("lib/");
  f.write(name);
  if (version) {
    f.write("/");
    f.write(*version);
  }
  f.display(additional);
}
void FrameworkMetadata::debug_fmt(base::Formatter& f) const {
  f.debug_struct("FrameworkMetadata")
      .field("name", name)
      .field("version", version)
      .field("additional", additional)
      .finish();
}

// The OS version and the language extras are left empty, and the execution environment part exists
// only if its variable is set. Metrics, frameworks and the app name aren't filled in here.
KltUserAgent KltUserAgent::new_from_environment(const klt_types::os_shim_internal::Env& env,
                                                ApiMetadata api) {
  KltUserAgent ua;
  ua.sdk_metadata_ = SdkMetadata{LANG, SDK_VERSION};
  ua.ua_metadata_ = UaMetadata{UA_VERSION};
  ua.api_metadata_ = std::move(api);
  ua.os_metadata_ = OsMetadata{build_os_family(), std::nullopt};
  ua.language_metadata_ = LanguageMetadata{LANG, COMPILER_VERSION, {}};
  if (auto v = env.get("KLT_EXECUTION_ENV")) ua.exec_env_metadata_ = ExecEnvMetadata{std::move(*v)};
  return ua;
}

// The order of the parts is fixed by the order of the calls below.
std::string KltUserAgent::klt_ua_header() const {
  std::string out;
  // Leaves a space after every part, so the next one can be appended directly.
  auto add = [&](const auto& part) {
    out.append(base::display(part));
    out.push_back(' ');
  };
  add(sdk_metadata_);
  add(ua_metadata_);
  add(api_metadata_);
  add(os_metadata_);
  add(language_metadata_);
  if (exec_env_metadata_) add(*exec_env_metadata_);
  // An empty metrics list is skipped, since it would otherwise show up as a bare "m/".
  if (!business_metrics_.empty()) add(business_metrics_);
  for (const auto& m : framework_metadata_) add(m);
  for (const auto& m : additional_metadata_) add(m);
  // The app name is written without a trailing space, unlike the parts above.
  if (app_name_) out.append("app/").append(app_name_->as_str());
  if (build_env_additional_metadata_) {
    // A space is needed only after an app name; in other cases the preceding part has already left
    // one.
    if (app_name_) out.push_back(' ');
    out.append(base::display(*build_env_additional_metadata_));
  }
  // Removes the space left by the last add() when neither the app name nor the build metadata
  // follows.
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Contains just the SDK, OS and language parts, so metrics, app name and execution environment
// don't appear in it.
std::string KltUserAgent::ua_header() const {
  return base::display(sdk_metadata_) + " " + base::display(os_metadata_) + " " +
         base::display(language_metadata_);
}

void KltUserAgent::debug_fmt(base::Formatter& f) const {
  f.debug_struct("KltUserAgent")
      .field("sdk_metadata", sdk_metadata_)
      .field("ua_metadata", ua_metadata_)
      .field("api_metadata", api_metadata_)
      .field("os_metadata", os_metadata_)
      .field("language_metadata", language_metadata_)
      .field("exec_env_metadata", exec_env_metadata_)
      .field("business_metrics", business_metrics_)
      .field("framework_metadata", framework_metadata_)
      .field("app_name", app_name_)
      .field("build_env_additional_metadata", build_env_additional_metadata_)
      .field("additional_metadata", additional_metadata_)
      .finish();
}

}  // namespace klt_runtime::user_agent
