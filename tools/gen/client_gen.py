#!/usr/bin/env python3
"""Writes a service client library from its model (sdk/models/<service>.json) onto klt-client-frame.

Usage: client_gen.py MODEL OUTPUT_DIR

Writes OUTPUT_DIR/include/<namespace>/{types,errors,client}.h and OUTPUT_DIR/src/<namespace>.cpp.
The model holds the service's records, enumerations, unions, exceptions, operations and the frame
settings of its client; everything else (codecs, Debug forms, the operation pipeline) is the
frame's, driven by the member lists written here. Output is only rewritten when it changes, so a
model edit rebuilds only what it touches.

Member: [field, wire key, type, flags?, options?]
  type:  string | secret | i32 | i64 | f64 | bool | timestamp | <Enum> | <Record> | <Union>
         | list<type> | map<type>
  flags: space-separated: req (a plain member, else optional), sensitive, omit_default, nowire,
         query, header, not_empty, must (a builder fails without it), unknown_default (a required
         enumeration starts as Unknown("no value was set"))
  options: {"debug": name in Debug forms, "wire_type": the model's type name for reader errors}
"""
import importlib.util
import json
import os
import re
import sys

# The public-header check the configure step runs over the source tree, for the headers written here.
_CHECK_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake",
                           "using_namespace_check.py")
_check_spec = importlib.util.spec_from_file_location("using_namespace_check", _CHECK_PATH)
using_namespace_check = importlib.util.module_from_spec(_check_spec)
_check_spec.loader.exec_module(using_namespace_check)

PRIMITIVES = {
    "string": "std::string",
    "secret": "base::SecretString",
    "i32": "int32_t",
    "i64": "int64_t",
    "f64": "double",
    "bool": "bool",
    "timestamp": "klt_tamber_types::DateTime",
}

FLAG_BITS = {
    "sensitive": "SENSITIVE",
    "omit_default": "OMIT_DEFAULT",
    "nowire": "NO_WIRE",
    "query": "QUERY",
    "header": "HEADER",
    "not_empty": "NOT_EMPTY",
}
KNOWN_FLAGS = set(FLAG_BITS) | {"req", "must", "unknown_default"}


class ModelError(Exception):
    pass


def snake(name):
    s = re.sub(r"(?<=[a-z0-9])([A-Z])", r"_\1", name)
    s = re.sub(r"(?<=[A-Z])([A-Z][a-z])", r"_\1", s)
    return s.lower()


def upper_snake(name):
    return snake(name).upper()


def cstr(text):
    return json.dumps(text, ensure_ascii=False)


class Member:
    def __init__(self, owner, spec):
        if not isinstance(spec, list) or len(spec) < 3:
            raise ModelError(f"{owner}: a member is [field, wire, type, flags?, options?]: {spec!r}")
        self.field, self.wire, self.type = spec[0], spec[1], spec[2]
        self.flags = set(spec[3].split()) if len(spec) > 3 and spec[3] else set()
        unknown = self.flags - KNOWN_FLAGS
        if unknown:
            raise ModelError(f"{owner}.{self.field}: unknown flags {sorted(unknown)}")
        self.options = spec[4] if len(spec) > 4 else {}
        self.debug = self.options.get("debug", self.field)
        self.wire_type = self.options.get("wire_type", "")

    @property
    def required(self):
        return "req" in self.flags


class Model:
    def __init__(self, data):
        self.d = data
        self.ns = data["namespace"]
        self.enums = data.get("enums", {})
        self.records = data.get("records", {})
        self.unions = data.get("unions", {})
        self.exceptions = data.get("exceptions", {})
        self.operations = data.get("operations", {})
        self.error_sets = data.get("error_sets", {})
        self.aliases = data.get("aliases", {})
        self.frame = data.get("frame")
        for name, r in self.records.items():
            r["_members"] = [Member(name, m) for m in r["members"]]
        for name, op in self.operations.items():
            for key in ("input", "output"):
                if op[key] not in self.records:
                    raise ModelError(f"{name}: {key} {op[key]} is not a record")
            for e in op.get("errors", []):
                if e not in self.exceptions:
                    raise ModelError(f"{name}: error {e} is not an exception")
        self.check_types()

    def check_types(self):
        for name, r in self.records.items():
            for m in r["_members"]:
                self.cpp_type(m.type, f"{name}.{m.field}")

    def cpp_type(self, t, where="", qual=""):
        if t in PRIMITIVES:
            return PRIMITIVES[t]
        m = re.fullmatch(r"list<(.+)>", t)
        if m:
            return f"std::vector<{self.cpp_type(m.group(1), where, qual)}>"
        m = re.fullmatch(r"map<(.+)>", t)
        if m:
            return f"std::map<std::string, {self.cpp_type(m.group(1), where, qual)}>"
        if t in self.enums or t in self.records or t in self.unions or t in self.aliases:
            return qual + t
        raise ModelError(f"{where}: unknown type {t}")

    def member_type(self, m, qual=""):
        t = self.cpp_type(m.type, qual=qual)
        return t if m.required else f"std::optional<{t}>"

    def member_init(self, m):
        if not m.required:
            return "{}"
        if m.type in self.enums:
            if "default" in m.options:
                return f" = {m.type}Tag::{m.options['default']}"
            if "unknown_default" in m.flags:
                return f" = {m.type}::unknown(std::string(klt_client_frame::open_enum::NO_VALUE))"
            return f" = {m.type}Tag::Known{{}}"
        if m.type in ("i32", "i64", "f64"):
            return " = 0"
        if m.type == "bool":
            return " = false"
        if m.type == "timestamp":
            return " = klt_tamber_types::DateTime::from_secs(0)"
        return "{}"


def flags_expr(m):
    bits = [f"shape::{FLAG_BITS[f]}" for f in sorted(m.flags) if f in FLAG_BITS]
    return " | ".join(bits) if bits else "0"


def member_desc(m):
    parts = [cstr(m.debug), cstr(m.wire)]
    fe = flags_expr(m)
    if fe != "0" or m.wire_type:
        parts.append(fe)
    if m.wire_type:
        parts.append(cstr(m.wire_type))
    return "shape::Member{" + ", ".join(parts) + "}"


class Writer:
    def __init__(self):
        self.lines = []

    def __call__(self, text=""):
        self.lines.extend(text.split("\n") if text else [""])

    def text(self):
        return "\n".join(self.lines) + "\n"


def gen_enum(w, name, spec):
    variants = spec["variants"]
    w(f"struct {name}Tag {{")
    w("  enum Known { " + ", ".join(v for v, _ in variants) + " };")
    w("  static constexpr std::string_view NAMES[] = {" + ", ".join(cstr(v) for v, _ in variants) + "};")
    w("  static constexpr std::string_view WIRE[] = {" + ", ".join(cstr(x) for _, x in variants) + "};")
    w("};")
    w(f"using {name} = klt_client_frame::open_enum::OpenEnum<{name}Tag>;")
    w()


def record_deps(model, name, seen, order):
    if name in seen:
        return
    seen.add(name)
    spec = model.records.get(name) or model.unions.get(name)
    if name in model.records:
        for m in model.records[name]["_members"]:
            for t in re.findall(r"[A-Za-z_][A-Za-z0-9_]*", m.type):
                if t in model.records or t in model.unions:
                    record_deps(model, t, seen, order)
    elif spec is not None:
        for _, _, t in spec["alternatives"]:
            record_deps(model, t, seen, order)
    order.append(name)


def type_path(model, name, spec):
    if "type_path" in spec:
        return spec["type_path"]
    for op_name, op in model.operations.items():
        if name in (op["input"], op["output"]):
            return f"{model.ns}::operation::{snake(op_name)}::{name}"
    return f"{model.ns}::types::{name}"


def gen_record(model, w, name, spec):
    members = spec["_members"]
    if spec.get("doc"):
        w(f"// {spec['doc']}")
    w(f"struct {name} {{")
    w(f"  static constexpr std::string_view NAME = {cstr(spec.get('debug_name', name))};")
    w(f"  static constexpr std::string_view TYPE_PATH = {cstr(type_path(model, name, spec))};")
    for m in members:
        w(f"  {model.member_type(m)} {m.field}{model.member_init(m)};")
    w("  template <class Self, class F>")
    w("  static void members(Self& s, F&& f) {")
    w("    namespace shape = klt_client_frame::shape;")
    for m in members:
        w(f"    f({member_desc(m)}, s.{m.field});")
    w("  }")
    order = spec.get("wire_order")
    if order == "sorted":
        w("  template <class Self, class F>")
        w("  static void wire_members(Self& s, F&& f) {")
        w("    namespace shape = klt_client_frame::shape;")
        for m in sorted(members, key=lambda x: x.wire):
            w(f"    f({member_desc(m)}, s.{m.field});")
        w("  }")
    w("  void debug_fmt(base::Formatter& f) const { klt_client_frame::shape::debug_fmt(f, *this); }")
    w("};")
    if spec.get("builder"):
        w(f"class {name}Builder {{")
        w(" public:")
        for m in members:
            if "nowire" in m.flags:
                continue
            w(f"  std::optional<{model.cpp_type(m.type)}> {m.field}{{}};")
        w(f"  [[nodiscard]] base::Result<{name}, klt_tamber_types::error::BuildError> build() &&;")
        w("};")
    w()


def gen_builder_body(model, w, name, spec):
    w(f"base::Result<{name}, klt_tamber_types::error::BuildError> {name}Builder::build() && {{")
    w(f"  {name} out;")
    for m in spec["_members"]:
        if "nowire" in m.flags:
            continue
        if "must" in m.flags:
            text = f"{m.field} was not specified but it is required when building {name}"
            w(f"  if (!{m.field}) return base::err(klt_tamber_types::error::BuildError::missing_field("
              f"{cstr(m.field)}, {cstr(text)}));")
        if m.required:
            w(f"  if ({m.field}) out.{m.field} = std::move(*{m.field});")
        else:
            w(f"  out.{m.field} = std::move({m.field});")
    w("  return out;")
    w("}")
    w()


def gen_union(model, w, name, spec):
    alts = spec["alternatives"]
    w(f"class {name} : public klt_client_frame::shape::Union<{name}, " + ", ".join(t for _, _, t in alts) + "> {")
    w(" public:")
    w(f"  static constexpr std::string_view NAME = {cstr(name)};")
    w("  static constexpr std::string_view VARIANTS[] = {" + ", ".join(cstr(v) for v, _, _ in alts) + "};")
    w("  static constexpr std::string_view KEYS[] = {" + ", ".join(cstr(k) for _, k, _ in alts) + "};")
    w("  using Union::Union;")
    w("};")
    if spec.get("unknown"):
        w(f"using {spec['unknown']} = klt_client_frame::shape::UnknownMember;")
    w()


def exception_ident(name):
    return upper_snake(name)


# A public header names what it takes from another namespace one by one: a using-directive there
# would pour all of that namespace into every file that includes the header.
# The frame's names the exception tables are written with.
FRAME_ERROR_NAMES = ("ErrorKind", "ExceptionKey", "ExceptionShape", "VARIANTS_OF")
# The names every client offers as its own (klt_client_frame::exports).
FRAME_EXPORTS = ("Builder", "Config", "ConstructionError", "SdkError", "service_error")


def gen_exceptions(model, w):
    for name, e in model.exceptions.items():
        ident = exception_ident(name)
        keys = []
        for k in e["members"]:
            wire, field = k[0], k[1]
            kind = k[2] if len(k) > 2 else None
            if kind is None:
                keys.append(f"{{{cstr(wire)}, {cstr(field)}}}")
            elif kind == "integer":
                keys.append(f"{{{cstr(wire)}, {cstr(field)}, {{}}, true}}")
            else:
                if kind not in model.enums:
                    raise ModelError(f"{name}.{field}: {kind} is not an enumeration")
                sub = "error::" if model.enums[kind].get("ns") == "error" else ""
                keys.append(f"{{{cstr(wire)}, {cstr(field)}, errors::VARIANTS_OF<types::{sub}{kind}Tag>}}")
        w(f"inline constexpr errors::ExceptionKey {ident}_KEYS[] = {{" + ", ".join(keys) + "};")
        retry = f"errors::ErrorKind::{e['retryable']}" if e.get("retryable") else "std::nullopt"
        head = cstr(e.get("head", ""))
        req = "true" if e.get("message_required") else "false"
        w(f"inline constexpr errors::ExceptionShape {ident}{{{cstr(e.get('code', name))}, "
          f"{cstr(e.get('name', name))}, {ident}_KEYS, {retry}, {head}, {req}}};")
    w()


def gen_error_list(w, ident, names):
    if not names:
        w(f"inline constexpr std::span<const errors::ExceptionShape> {ident} = {{}};")
        return
    w(f"inline constexpr errors::ExceptionShape {ident}[] = {{" + ", ".join(exception_ident(n) for n in names) + "};")


def header_guard_includes(includes):
    return "\n".join(f"#include {i}" for i in includes)


def gen_types_h(model):
    w = Writer()
    w("#pragma once")
    w(f"// The records, enumerations and unions of the {model.d['title']} model. Generated from")
    w(f"// its model file by tools/gen/client_gen.py: edit the model, not this file.")
    w()
    w(header_guard_includes([
        "<cstdint>", "<map>", "<optional>", "<string>", "<string_view>", "<vector>", '"base/debug.h"',
        '"base/result.h"', '"base/secret.h"', '"klt_client_frame/open_enum.h"', '"klt_client_frame/shape.h"',
        '"klt_tamber_types/date_time.h"', '"klt_tamber_types/error/operation.h"']))
    w()
    w(f"namespace {model.ns}::types {{")
    w()
    w("using base::SecretString;")
    w("using klt_client_frame::open_enum::OpenEnum;")
    w("using klt_client_frame::open_enum::UnknownVariantValue;")
    w("using klt_tamber_types::DateTime;")
    w("using klt_tamber_types::error::BuildError;")
    w()
    for name, value in model.d.get("constants", {}).items():
        w(f"inline constexpr std::string_view {name} = {cstr(value)};")
    if model.d.get("constants"):
        w()
    for name, spec in model.enums.items():
        if not spec.get("ns"):
            gen_enum(w, name, spec)
    error_enums = [(n, sp) for n, sp in model.enums.items() if sp.get("ns") == "error"]
    if error_enums:
        w("namespace error {")
        for name, spec in error_enums:
            gen_enum(w, name, spec)
        w("}  // namespace error")
        w()
    for name, spec in model.aliases.items():
        if spec.get("doc"):
            w(f"// {spec['doc']}")
        w(f"using {name} = {model.cpp_type(spec['type'])};")
        w()
    seen, order = set(), []
    for name in list(model.records) + list(model.unions):
        record_deps(model, name, seen, order)
    for name in order:
        if name in model.records:
            gen_record(model, w, name, model.records[name])
        else:
            gen_union(model, w, name, model.unions[name])
    w(f"}}  // namespace {model.ns}::types")
    return w.text()


def gen_errors_h(model):
    w = Writer()
    w("#pragma once")
    w(f"// The modelled exceptions of the {model.d['title']} and the errors of its operations and of")
    w("// the service as a whole. Generated by tools/gen/client_gen.py from the service's model.")
    w()
    w(header_guard_includes(['<optional>', '<span>', '<string_view>', '"klt_client_frame/errors.h"',
                             f'"{model.ns}/types.h"']))
    w()
    w(f"namespace {model.ns} {{")
    w()
    w("namespace errors {")
    for name in FRAME_ERROR_NAMES:
        w(f"using klt_client_frame::errors::{name};")
    gen_exceptions(model, w)
    for op_name, op in model.operations.items():
        gen_error_list(w, f"{upper_snake(op_name)}_ERRORS", op.get("errors", []))
    for set_name, es in model.error_sets.items():
        gen_error_list(w, f"{upper_snake(set_name)}_ERRORS", es["errors"])
    w("}  // namespace errors")
    w()
    if any(sp.get("ns") == "error" for sp in model.enums.values()):
        w("namespace types::error {")
        w("using klt_client_frame::errors::reason;")
        w("}  // namespace types::error")
        w()
    if model.frame is None:
        w("// An exception of a table made from its parts, as the streaming readers find them.")
        w("using klt_client_frame::errors::exception;")
        w("using klt_client_frame::errors::exception_with_code;")
        w("using klt_client_frame::errors::response_code;")
        w()
    for set_name, es in model.error_sets.items():
        path = es["type_path"]
        inner = es.get("namespace", "")
        type_name = es.get("type", path.rsplit("::", 1)[1])
        if inner:
            w(f"namespace {inner} {{")
        w(f"struct {type_name}Tag {{")
        w(f"  static constexpr std::string_view ERROR_TYPE_PATH = {cstr(path)};")
        w("};")
        w(f"using {type_name} = klt_client_frame::errors::OperationError<{type_name}Tag>;")
        w(f"// Its modelled exceptions, in variant order.")
        w(f"inline constexpr std::span<const klt_client_frame::errors::ExceptionShape> "
          f"{es.get('list_name', 'ERRORS')} = errors::{upper_snake(set_name)}_ERRORS;")
        if inner:
            w(f"}}  // namespace {inner}")
        if es.get("alias"):
            w(f"using {es['alias']} = {inner + '::' if inner else ''}{type_name};")
        w()
    w(f"}}  // namespace {model.ns}")
    return w.text()


def traits_block(model, w):
    fr = model.frame
    w("struct Traits {")
    for key in ("service_name", "api_id", "api_version", "retry_partition", "service_layer", "signing_name"):
        w(f"  static constexpr std::string_view {key.upper()} = {cstr(fr[key])};")
    w(f"  static constexpr std::string_view CONFIG_LAYER = {cstr(model.ns + '::config::Config')};")
    w(f"  static constexpr std::string_view OVERRIDE_LAYER = {cstr(model.ns + '::config::ConfigOverrideRuntimePlugin')};")
    w(f"  static constexpr std::string_view ENDPOINT_SERVICE_ID = {cstr(fr.get('endpoint_service_id', ''))};")
    if fr.get("metrics_scope"):
        w(f"  static constexpr std::string_view METRICS_SCOPE = {cstr(fr['metrics_scope'])};")
    proto = {"restJson": "RestJson", "jsonRpc": "JsonRpc", "query": "Query"}[fr["protocol"]]
    w(f"  static constexpr klt_client_frame::protocol::Protocol PROTOCOL = klt_client_frame::protocol::Protocol::{proto};")
    w(f"  static constexpr std::string_view CONTENT_TYPE = {cstr(fr.get('content_type', 'application/json'))};")
    if fr.get("target_prefix"):
        w(f"  static constexpr std::string_view TARGET_PREFIX = {cstr(fr['target_prefix'])};")
    if fr.get("query_version"):
        w(f"  static constexpr std::string_view QUERY_VERSION = {cstr(fr['query_version'])};")
    w(f"  static constexpr bool REGIONAL_RETRY_PARTITION = {str(fr.get('regional_retry_partition', True)).lower()};")
    w(f"  static constexpr bool RETRY_MODE_TRACKER = {str(fr.get('retry_mode_tracker', True)).lower()};")
    schemes = fr.get("auth_schemes", ["sigv4"])
    w(f"  static constexpr bool SIGV4_SCHEME = {str('sigv4' in schemes).lower()};")
    w(f"  static constexpr bool BEARER_SCHEME = {str('bearer' in schemes).lower()};")
    w(f"  static constexpr bool IDEMPOTENCY_PROVIDER = {str(fr.get('idempotency_provider', False)).lower()};")
    # The attempt resolves the endpoint after the identity, with the identity at hand.
    w(f"  static constexpr bool AUTH_AND_ENDPOINT_V2 = {str(fr.get('auth_and_endpoint_v2', False)).lower()};")
    w(f"  static constexpr bool SERVICE_SPAN = {str(fr.get('service_span', True)).lower()};")
    auth = fr.get("auth", {})
    if "default" in auth:
        w(f"  static constexpr std::string_view AUTH_DEFAULT = {cstr(auth['default'])};")
        w(f"  static constexpr std::string_view AUTH_PARAMS_TYPE_PATH = {cstr(model.ns + '::config::auth::Params')};")
        rows = ", ".join(f"{{{cstr(k)}, {cstr(v)}}}" for k, v in sorted(auth.get("overrides", {}).items()))
        w(f"  static constexpr klt_client_frame::auth::AuthOverride AUTH_OVERRIDES[] = {{{rows}}};")
        w("  static klt_tamber_runtime_api::client::auth::SharedAuthSchemeOptionResolver auth_resolver();")
    ep = fr["endpoint"]
    w("  using Params = config::endpoint::Params;")
    if ep["kind"] == "rules":
        rules = ep["rules"]
        if isinstance(rules, str):
            w(f"  static constexpr klt_endpoint_lib::rules::RuleSet RULES = klt_endpoint_lib::rules::{rules};")
        else:
            w(f"  static constexpr klt_endpoint_lib::rules::RuleSet RULES{{{cstr(rules['plain'])}, {cstr(rules['fips'])}, "
              f"klt_endpoint_lib::rules::RuleSetKind::{rules['kind']}}};")
        w("  static const klt_endpoint_lib::partition::DefaultPartitionResolver& partitions();")
    w("  static base::Result<klt_client_frame::endpoints::MaybeResolver, klt_client_frame::client::ConstructionError>")
    w("  endpoint_resolver(const klt_client_frame::client::Config& conf);")
    w("  static Params endpoint_params(const klt_tamber_types::config_bag::ConfigBag& cfg);")
    w("};")
    w()


def params_block(model, w):
    ep = model.frame["endpoint"]
    path = f"{model.ns}::config::endpoint::Params"
    w("namespace config::endpoint {")
    if ep["kind"] == "rules":
        if ep.get("global_endpoint_flag"):
            w("// The operations never ask for the global endpoint; the flag shows, false, in the Debug text.")
            w("struct Params : klt_endpoint_lib::rules::ParamsFields {")
            w(f"  static constexpr std::string_view TYPE_PATH = {cstr(path)};")
            w("  Params() { use_global_endpoint = false; }")
            w("  void debug_fmt(base::Formatter& f) const { debug_fields(f); }")
            w("};")
        else:
            w(f"using Params = klt_endpoint_lib::rules::TypedParams<{cstr(path)}>;")
    else:
        w("struct ParamsTag {")
        w(f"  static constexpr std::string_view PARAMS_TYPE_PATH = {cstr(path)};")
        w("};")
        w("// The service has no endpoint rules: nothing in a call decides its endpoint.")
        w("using Params = klt_client_frame::endpoints::EmptyParams<ParamsTag>;")
    w("}  // namespace config::endpoint")
    w()


def op_block(model, w, name, op):
    module = f"{model.ns}::operation::{snake(name)}"
    w(f"struct {name} {{")
    w(f"  static constexpr std::string_view NAME = {cstr(name)};")
    w(f"  static constexpr std::string_view MODULE = {cstr(module)};")
    err_path = op.get("error_type_path", f"{module}::{name}Error")
    w(f"  static constexpr std::string_view ERROR_TYPE_PATH = {cstr(err_path)};")
    w("  using Service = Traits;")
    w(f"  using Input = types::{op['input']};")
    w(f"  using Output = types::{op['output']};")
    w(f"  using Error = klt_client_frame::errors::OperationError<{name}>;")
    w(f"  static constexpr std::span<const klt_client_frame::errors::ExceptionShape> ERRORS = "
      f"errors::{upper_snake(name)}_ERRORS;")
    if "http" in op:
        w(f"  static constexpr std::string_view METHOD = {cstr(op['http'][0])};")
        w(f"  static constexpr std::string_view PATH = {cstr(op['http'][1])};")
    if "xml" in op:
        w(f"  static constexpr std::string_view XML_ROOT = {cstr(op['xml'][0])};")
        w(f"  static constexpr std::string_view XML_RESULT = {cstr(op['xml'][1])};")
    w(f"  static constexpr bool READS_BODY = {str(op.get('reads_body', True)).lower()};")
    w(f"  static constexpr bool SENSITIVE_OUTPUT = {str(op.get('sensitive_output', False)).lower()};")
    w(f"  static constexpr bool SIGNED = {str(op.get('signed', False)).lower()};")
    if op.get("idempotency_token"):
        w(f"  static constexpr auto IDEMPOTENCY_TOKEN = &Input::{op['idempotency_token']};")
    w("};")
    w()


def fluent_block(model, w, name, op):
    inp = model.records[op["input"]]
    cls = f"{name}FluentBuilder"
    w(f"namespace {snake(name)}::builders {{")
    w(f"class {cls} : public klt_client_frame::operation::FluentBuilder<{name}, {cls}> {{")
    w(" public:")
    w("  using FluentBuilder::FluentBuilder;")
    for m in inp["_members"]:
        t = m.type
        lm = re.fullmatch(r"list<(.+)>", t)
        if lm:
            elem = model.cpp_type(lm.group(1), qual="types::")
            arg = "std::string" if lm.group(1) in ("string", "secret") else elem
            w(f"  {cls}& {m.field}({arg} v) {{ return add(&Input::{m.field}, std::move(v)); }}")
        elif t in ("string", "secret"):
            w(f"  {cls}& {m.field}(std::string v) {{ return set(&Input::{m.field}, std::move(v)); }}")
        else:
            ct = model.cpp_type(t, qual="types::")
            w(f"  {cls}& {m.field}({ct} v) {{ return set(&Input::{m.field}, std::move(v)); }}")
            w(f"  {cls}& set_{m.field}({model.member_type(m, 'types::')} v) {{ return set(&Input::{m.field}, std::move(v)); }}")
    w("};")
    w(f"}}  // namespace {snake(name)}::builders")
    w()


def gen_client_h(model):
    w = Writer()
    fr = model.frame
    w("#pragma once")
    for line in model.d.get("doc", "").split("\n"):
        w(f"// {line}" if line else "//")
    w("// Generated from the service's model by tools/gen/client_gen.py: edit the model, not this file.")
    w()
    w(header_guard_includes([
        "<optional>", "<span>", "<string>", "<string_view>", '"base/async/runtime.h"', '"base/result.h"',
        '"klt_client_frame/auth.h"', '"klt_client_frame/client.h"', '"klt_client_frame/endpoints.h"',
        '"klt_client_frame/errors.h"', '"klt_client_frame/fluent.h"', '"klt_client_frame/operation.h"',
        '"klt_client_frame/paginator.h"', '"klt_client_frame/protocol.h"', '"klt_endpoint_lib/partition.h"',
        '"klt_endpoint_lib/rules.h"', f'"{model.ns}/errors.h"', f'"{model.ns}/types.h"']))
    w()
    w(f"namespace {model.ns} {{")
    w()
    for name in FRAME_EXPORTS:
        w(f"using klt_client_frame::exports::{name};")
    w("using klt_tamber_runtime_api::http::Request;")
    w("using klt_tamber_runtime_api::http::Response;")
    w()
    params_block(model, w)
    traits_block(model, w)
    w("namespace operation {")
    for name, op in model.operations.items():
        op_block(model, w, name, op)
    for name, op in model.operations.items():
        if op.get("fluent"):
            fluent_block(model, w, name, op)
    w("}  // namespace operation")
    w()
    for name in model.operations:
        w(f"using {name}Error = operation::{name}::Error;")
    w("template <class Op>")
    w("using PageResult = base::Result<typename Op::Output, SdkError<Op>>;")
    w("template <class Op>")
    w("using PageStream = klt_client_frame::paginator::Stream<Op>;")
    w()
    w("class Client : public klt_client_frame::client::ServiceClient<Traits, Client> {")
    w(" public:")
    w("  using ServiceClient::ServiceClient;")
    for name, op in model.operations.items():
        fn = snake(name)
        inp = f"types::{op['input']}"
        if op.get("paginated"):
            w(f"  // One page per next(); the stream ends after an error, an absent or empty token, or a token")
            w(f"  // equal to the one just sent. Dropping the stream stops it.")
            w(f"  PageStream<operation::{name}> {fn}({inp} input = {{}}) const;")
        else:
            w(f"  base::Task<PageResult<operation::{name}>> {fn}({inp} input) const;")
            if op.get("fluent"):
                w(f"  operation::{fn}::builders::{name}FluentBuilder {fn}() const {{")
                w(f"    return fluent<operation::{fn}::builders::{name}FluentBuilder>();")
                w("  }")
    w("};")
    w()
    w(f"}}  // namespace {model.ns}")
    return w.text()


def gen_cpp(model):
    w = Writer()
    fr = model.frame
    w(f"// The parts of the {model.d['title']} client that are not templates. Generated by")
    w("// tools/gen/client_gen.py from the service's model.")
    w()
    w(f'#include "{model.ns}/client.h"')
    w()
    w(f"namespace {model.ns} {{")
    w()
    ep = fr["endpoint"]
    if ep["kind"] == "rules":
        w("const klt_endpoint_lib::partition::DefaultPartitionResolver& Traits::partitions() {")
        w(f"  static const klt_endpoint_lib::partition::DefaultPartitionResolver table({cstr(model.ns + '::endpoint_lib')});")
        w("  return table;")
        w("}")
        w()
    w("base::Result<klt_client_frame::endpoints::MaybeResolver, klt_client_frame::client::ConstructionError>")
    w("Traits::endpoint_resolver(const klt_client_frame::client::Config& conf) {")
    if ep["kind"] == "rules":
        w("  (void)conf;")
        w("  return klt_client_frame::endpoints::from_rules<Traits>();")
    elif ep["kind"] == "static":
        w("  return klt_client_frame::endpoints::static_url(conf);")
    else:
        w("  return klt_client_frame::endpoints::given<Params>(conf);")
    w("}")
    w()
    w("Traits::Params Traits::endpoint_params(const klt_tamber_types::config_bag::ConfigBag& cfg) {")
    if ep["kind"] == "rules":
        w("  return klt_client_frame::endpoints::rules_params<Params>(cfg);")
    else:
        w("  (void)cfg;")
        w("  return Params{};")
    w("}")
    w()
    if "default" in fr.get("auth", {}):
        w("klt_tamber_runtime_api::client::auth::SharedAuthSchemeOptionResolver Traits::auth_resolver() {")
        w("  return klt_tamber_runtime_api::client::auth::SharedAuthSchemeOptionResolver::new_(")
        w("      klt_client_frame::auth::DowncastParams<klt_client_frame::auth::Params<Traits>>(")
        w("          klt_client_frame::auth::DefaultAuthSchemeResolver(AUTH_DEFAULT, AUTH_OVERRIDES)));")
        w("}")
        w()
    for name, op in model.operations.items():
        fn = snake(name)
        inp = f"types::{op['input']}"
        if op.get("paginated"):
            w(f"PageStream<operation::{name}> Client::{fn}({inp} input) const {{")
            w(f"  return klt_client_frame::paginator::paginate<operation::{name}>(handle(), std::move(input));")
        else:
            w(f"base::Task<PageResult<operation::{name}>> Client::{fn}({inp} input) const {{")
            w(f"  return klt_client_frame::operation::send<operation::{name}>(handle(), std::move(input));")
        w("}")
        w()
    w(f"}}  // namespace {model.ns}")
    w()
    w(f"namespace {model.ns}::types {{")
    w()
    for name, spec in model.records.items():
        if spec.get("builder"):
            gen_builder_body(model, w, name, spec)
    w(f"}}  // namespace {model.ns}::types")
    return w.text()


def gen_errors_cpp(model):
    w = Writer()
    w(f"// The {model.d['title']} library holds errors only; its definitions are all in its headers.")
    w("// Generated by tools/gen/client_gen.py from the service's model.")
    w()
    w(f'#include "{model.ns}/errors.h"')
    return w.text()


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class HeaderError(Exception):
    """A generated public header that breaks the rules every public header keeps."""


def generate(model_path, out_dir):
    with open(model_path, encoding="utf-8") as f:
        model = Model(json.load(f))
    inc = os.path.join(out_dir, "include", model.ns)
    files = {os.path.join(inc, "types.h"): gen_types_h(model), os.path.join(inc, "errors.h"): gen_errors_h(model)}
    if model.frame is None:
        # A library of errors only: the errors of a client whose calls are made elsewhere.
        files[os.path.join(out_dir, "src", model.ns + ".cpp")] = gen_errors_cpp(model)
    else:
        files[os.path.join(inc, "client.h")] = gen_client_h(model)
        files[os.path.join(out_dir, "src", model.ns + ".cpp")] = gen_cpp(model)
    # Checked before anything is written, so a refused header never stands in the build tree.
    for path, text in files.items():
        if path.endswith(".h"):
            for line in using_namespace_check.violations(text):
                raise HeaderError(f"{path}:{line}: {using_namespace_check.MESSAGE}")
    for path, text in files.items():
        write_if_changed(path, text)


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        generate(argv[1], argv[2])
    except (ModelError, KeyError) as e:
        print(f"{argv[1]}: {e}", file=sys.stderr)
        return 1
    except HeaderError as e:
        print(f"{e}.", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
