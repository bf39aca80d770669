#!/usr/bin/env python3
"""Writes a service client library from its model (sdk/models/<service>.json) onto klt-client-frame.

Usage: client_gen.py MODEL OUTPUT_DIR [CLANG_FORMAT STYLE_FILE]

Writes OUTPUT_DIR/include/<namespace>/{types,errors,client}.h and OUTPUT_DIR/src/<namespace>.cpp,
formatted by CLANG_FORMAT with the style of STYLE_FILE when they are given.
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

Auth (frame.auth): {"default": scheme, "overrides": {operation: scheme}, "unmodelled": [operation]}
  every override names an operation of the model, or one listed as unmodelled: an operation of the
  service this client does not call, whose row the service's auth table holds all the same.
"""
import importlib.util
import json
import os
import re
import string
import subprocess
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


def cbool(value):
    return "true" if value else "false"


def clist(items):
    return ", ".join(items)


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
        self.check_auth()

    def check_types(self):
        for name, r in self.records.items():
            for m in r["_members"]:
                self.cpp_type(m.type, f"{name}.{m.field}")

    def check_auth(self):
        # An override is looked up by the operation's name, so one that names no operation of the
        # model is never used: a misspelt name would leave its operation on the service's default.
        # The service's table may hold rows for operations this client does not call; the model
        # lists those under "unmodelled", so that every other name must be one of its own.
        auth = (self.frame or {}).get("auth", {})
        unmodelled = auth.get("unmodelled", [])
        overrides = auth.get("overrides", {})
        for op in unmodelled:
            if op in self.operations:
                raise ModelError(f"auth: unmodelled {op} is an operation of the model")
            if op not in overrides:
                raise ModelError(f"auth: unmodelled {op} has no override")
        dead = [f"auth override {op} ({scheme}): the model has no operation {op}"
                for op, scheme in overrides.items() if op not in self.operations and op not in unmodelled]
        if dead:
            raise ModelError("; ".join(dead))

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


MEMBER = string.Template("shape::Member{$parts}")


def member_desc(m):
    parts = [cstr(m.debug), cstr(m.wire)]
    fe = flags_expr(m)
    if fe != "0" or m.wire_type:
        parts.append(fe)
    if m.wire_type:
        parts.append(cstr(m.wire_type))
    return MEMBER.substitute(parts=clist(parts))


SLOT = re.compile(r"([ \t]*)\$\{([_a-z][_a-z0-9]*)\}", re.IGNORECASE)


def lines(value):
    """The lines of a slot's value: a text (none when empty) or a list of texts and lists."""
    if isinstance(value, str):
        return value.split("\n") if value else []
    return [line for item in value for line in lines(item)]


class Block(string.Template):
    """C++ text with ${fields}, written as it will read. A field alone on its line is a slot: it takes
    the lines of its value, each indented as the field is, and vanishes when the value is empty. The
    template's last newline ends its last line, so a block that ends with a blank line shows one."""

    def __init__(self, template):
        super().__init__(template.removesuffix("\n"))

    def fill(self, **fields):
        out = []
        for line in self.template.split("\n"):
            slot = SLOT.fullmatch(line)
            if slot:
                out.extend(slot.group(1) + x if x else x for x in lines(fields[slot.group(2)]))
            else:
                out.append(string.Template(line).substitute(fields))
        return "\n".join(out)

    def file(self, **fields):
        """The block as a whole file: its last line ends with a newline."""
        return self.fill(**fields) + "\n"


def constant(type_name, name, value):
    """One static member, or nothing for a setting the model leaves out."""
    if value is None:
        return ""
    return f"static constexpr {type_name} {name} = {value};"


ENUM = Block("""\
struct ${name}Tag {
  enum Known { ${known} };
  static constexpr std::string_view NAMES[] = {${names}};
  static constexpr std::string_view WIRE[] = {${wire}};
};
using ${name} = klt_client_frame::open_enum::OpenEnum<${name}Tag>;

""")


def gen_enum(name, spec):
    variants = spec["variants"]
    return ENUM.fill(name=name, known=clist(v for v, _ in variants), names=clist(cstr(v) for v, _ in variants),
                     wire=clist(cstr(x) for _, x in variants))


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


RECORD = Block("""\
${doc}
struct ${name} {
  static constexpr std::string_view NAME = ${debug_name};
  static constexpr std::string_view TYPE_PATH = ${type_path};
  ${fields}
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    namespace shape = klt_client_frame::shape;
    ${members}
  }
  ${wire_members}
  void debug_fmt(base::Formatter& f) const { klt_client_frame::shape::debug_fmt(f, *this); }
};
${builder}

""")

WIRE_MEMBERS = Block("""\
template <class Self, class F>
static void wire_members(Self& s, F&& f) {
  namespace shape = klt_client_frame::shape;
  ${members}
}
""")

BUILDER = Block("""\
class ${name}Builder {
 public:
  ${fields}
  [[nodiscard]] base::Result<${name}, klt_tamber_types::error::BuildError> build() &&;
};
""")


def member_calls(members):
    return [f"f({member_desc(m)}, s.{m.field});" for m in members]


def gen_record(model, name, spec):
    members = spec["_members"]
    wire_members = ""
    if spec.get("wire_order") == "sorted":
        wire_members = WIRE_MEMBERS.fill(members=member_calls(sorted(members, key=lambda x: x.wire)))
    builder = ""
    if spec.get("builder"):
        fields = [f"std::optional<{model.cpp_type(m.type)}> {m.field}{{}};"
                  for m in members if "nowire" not in m.flags]
        builder = BUILDER.fill(name=name, fields=fields)
    return RECORD.fill(
        doc=f"// {spec['doc']}" if spec.get("doc") else "", name=name,
        debug_name=cstr(spec.get("debug_name", name)), type_path=cstr(type_path(model, name, spec)),
        fields=[f"{model.member_type(m)} {m.field}{model.member_init(m)};" for m in members],
        members=member_calls(members), wire_members=wire_members, builder=builder)


BUILD_BODY = Block("""\
base::Result<${name}, klt_tamber_types::error::BuildError> ${name}Builder::build() && {
  ${name} out;
  ${steps}
  return out;
}

""")

MUST = string.Template(
    "if (!${field}) return base::err(klt_tamber_types::error::BuildError::missing_field(${field_str}, ${text}));")


def gen_builder_body(name, spec):
    steps = []
    for m in spec["_members"]:
        if "nowire" in m.flags:
            continue
        if "must" in m.flags:
            text = f"{m.field} was not specified but it is required when building {name}"
            steps.append(MUST.substitute(field=m.field, field_str=cstr(m.field), text=cstr(text)))
        if m.required:
            steps.append(f"if ({m.field}) out.{m.field} = std::move(*{m.field});")
        else:
            steps.append(f"out.{m.field} = std::move({m.field});")
    return BUILD_BODY.fill(name=name, steps=steps)


UNION = Block("""\
class ${name} : public klt_client_frame::shape::Union<${name}, ${alternatives}> {
 public:
  static constexpr std::string_view NAME = ${name_str};
  static constexpr std::string_view VARIANTS[] = {${variants}};
  static constexpr std::string_view KEYS[] = {${keys}};
  using Union::Union;
};
${unknown}

""")


def gen_union(name, spec):
    alts = spec["alternatives"]
    unknown = spec.get("unknown")
    return UNION.fill(name=name, alternatives=clist(t for _, _, t in alts), name_str=cstr(name),
                      variants=clist(cstr(v) for v, _, _ in alts), keys=clist(cstr(k) for _, k, _ in alts),
                      unknown=f"using {unknown} = klt_client_frame::shape::UnknownMember;" if unknown else "")


def exception_ident(name):
    return upper_snake(name)


# A public header names what it takes from another namespace one by one: a using-directive there
# would pour all of that namespace into every file that includes the header.
# The frame's names the exception tables are written with.
FRAME_ERROR_NAMES = ("ErrorKind", "ExceptionKey", "ExceptionShape", "VARIANTS_OF")
# The names every client offers as its own (klt_client_frame::exports).
FRAME_EXPORTS = ("Builder", "Config", "ConstructionError", "SdkError", "service_error")

EXCEPTION = Block("""\
inline constexpr errors::ExceptionKey ${ident}_KEYS[] = {${keys}};
inline constexpr errors::ExceptionShape ${ident}{${code}, ${name}, ${ident}_KEYS, ${retry}, ${head}, ${required}};
""")
# A member of an exception: a text, an integer, or one of the model's enumerations.
KEY_TEXT = string.Template("{$wire, $field}")
KEY_INTEGER = string.Template("{$wire, $field, {}, true}")
KEY_ENUM = string.Template("{$wire, $field, errors::VARIANTS_OF<types::${sub}${kind}Tag>}")


def exception_key(model, name, k):
    wire, field = cstr(k[0]), cstr(k[1])
    kind = k[2] if len(k) > 2 else None
    if kind is None:
        return KEY_TEXT.substitute(wire=wire, field=field)
    if kind == "integer":
        return KEY_INTEGER.substitute(wire=wire, field=field)
    if kind not in model.enums:
        raise ModelError(f"{name}.{k[1]}: {kind} is not an enumeration")
    sub = "error::" if model.enums[kind].get("ns") == "error" else ""
    return KEY_ENUM.substitute(wire=wire, field=field, sub=sub, kind=kind)


def gen_exceptions(model):
    out = []
    for name, e in model.exceptions.items():
        out.append(EXCEPTION.fill(
            ident=exception_ident(name), keys=clist(exception_key(model, name, k) for k in e["members"]),
            code=cstr(e.get("code", name)), name=cstr(e.get("name", name)),
            retry=f"errors::ErrorKind::{e['retryable']}" if e.get("retryable") else "std::nullopt",
            head=cstr(e.get("head", "")), required=cbool(e.get("message_required"))))
    return out


def gen_error_list(ident, names):
    if not names:
        return f"inline constexpr std::span<const errors::ExceptionShape> {ident} = {{}};"
    return f"inline constexpr errors::ExceptionShape {ident}[] = {{{clist(exception_ident(n) for n in names)}}};"


def includes(names):
    return [f"#include {i}" for i in names]


TYPES_H = Block("""\
#pragma once
// The records, enumerations and unions of the ${title} model. Generated from
// its model file by tools/gen/client_gen.py: edit the model, not this file.

${includes}

namespace ${ns}::types {

using base::SecretString;
using klt_client_frame::open_enum::OpenEnum;
using klt_client_frame::open_enum::UnknownVariantValue;
using klt_tamber_types::DateTime;
using klt_tamber_types::error::BuildError;

${constants}
${enums}
${error_enums}
${aliases}
${records}
}  // namespace ${ns}::types
""")

ERROR_ENUMS = Block("""\
namespace error {
${enums}
}  // namespace error

""")

ALIAS = Block("""\
${doc}
using ${name} = ${type};

""")


def gen_types_h(model):
    constants = "".join(f"inline constexpr std::string_view {name} = {cstr(value)};\n"
                        for name, value in model.d.get("constants", {}).items())
    error_enums = [gen_enum(n, sp) for n, sp in model.enums.items() if sp.get("ns") == "error"]
    seen, order = set(), []
    for name in list(model.records) + list(model.unions):
        record_deps(model, name, seen, order)
    return TYPES_H.file(
        title=model.d["title"], ns=model.ns,
        includes=includes(["<cstdint>", "<map>", "<optional>", "<string>", "<string_view>", "<vector>",
                           '"base/debug.h"', '"base/result.h"', '"base/secret.h"', '"klt_client_frame/open_enum.h"',
                           '"klt_client_frame/shape.h"', '"klt_tamber_types/date_time.h"',
                           '"klt_tamber_types/error/operation.h"']),
        constants=constants,
        enums=[gen_enum(n, sp) for n, sp in model.enums.items() if not sp.get("ns")],
        error_enums=ERROR_ENUMS.fill(enums=error_enums) if error_enums else "",
        aliases=[ALIAS.fill(doc=f"// {sp['doc']}" if sp.get("doc") else "", name=name,
                            type=model.cpp_type(sp["type"])) for name, sp in model.aliases.items()],
        records=[gen_record(model, n, model.records[n]) if n in model.records else gen_union(n, model.unions[n])
                 for n in order])


ERRORS_H = Block("""\
#pragma once
// The modelled exceptions of the ${title} and the errors of its operations and of
// the service as a whole. Generated by tools/gen/client_gen.py from the service's model.

${includes}

namespace ${ns} {

namespace errors {
${frame_names}
${exceptions}

${error_lists}
}  // namespace errors

${reason}
${exception_parts}
${error_sets}
}  // namespace ${ns}
""")

REASON = Block("""\
namespace types::error {
using klt_client_frame::errors::reason;
}  // namespace types::error

""")

EXCEPTION_PARTS = Block("""\
// An exception of a table made from its parts, as the streaming readers find them.
using klt_client_frame::errors::exception;
using klt_client_frame::errors::exception_with_code;
using klt_client_frame::errors::response_code;

""")

ERROR_SET = Block("""\
${open}
struct ${type}Tag {
  static constexpr std::string_view ERROR_TYPE_PATH = ${path};
};
using ${type} = klt_client_frame::errors::OperationError<${type}Tag>;
// Its modelled exceptions, in variant order.
inline constexpr std::span<const klt_client_frame::errors::ExceptionShape> ${list} = errors::${ident}_ERRORS;
${close}
${alias}

""")


def gen_error_set(set_name, es):
    path = es["type_path"]
    inner = es.get("namespace", "")
    type_name = es.get("type", path.rsplit("::", 1)[1])
    return ERROR_SET.fill(
        open=f"namespace {inner} {{" if inner else "", close=f"}}  // namespace {inner}" if inner else "",
        type=type_name, path=cstr(path), list=es.get("list_name", "ERRORS"), ident=upper_snake(set_name),
        alias=f"using {es['alias']} = {inner + '::' if inner else ''}{type_name};" if es.get("alias") else "")


def gen_errors_h(model):
    lists = [gen_error_list(f"{upper_snake(n)}_ERRORS", op.get("errors", [])) for n, op in model.operations.items()]
    lists += [gen_error_list(f"{upper_snake(n)}_ERRORS", es["errors"]) for n, es in model.error_sets.items()]
    return ERRORS_H.file(
        title=model.d["title"], ns=model.ns,
        includes=includes(["<optional>", "<span>", "<string_view>", '"klt_client_frame/errors.h"',
                           f'"{model.ns}/types.h"']),
        frame_names=[f"using klt_client_frame::errors::{name};" for name in FRAME_ERROR_NAMES],
        exceptions=gen_exceptions(model), error_lists=lists,
        reason=REASON.fill() if any(sp.get("ns") == "error" for sp in model.enums.values()) else "",
        exception_parts=EXCEPTION_PARTS.fill() if model.frame is None else "",
        error_sets=[gen_error_set(n, es) for n, es in model.error_sets.items()])


TRAITS = Block("""\
struct Traits {
  static constexpr std::string_view SERVICE_NAME = ${service_name};
  static constexpr std::string_view API_ID = ${api_id};
  static constexpr std::string_view API_VERSION = ${api_version};
  static constexpr std::string_view RETRY_PARTITION = ${retry_partition};
  static constexpr std::string_view SERVICE_LAYER = ${service_layer};
  static constexpr std::string_view SIGNING_NAME = ${signing_name};
  static constexpr std::string_view CONFIG_LAYER = ${config_layer};
  static constexpr std::string_view OVERRIDE_LAYER = ${override_layer};
  static constexpr std::string_view ENDPOINT_SERVICE_ID = ${endpoint_service_id};
  ${metrics_scope}
  static constexpr klt_client_frame::protocol::Protocol PROTOCOL = klt_client_frame::protocol::Protocol::${protocol};
  static constexpr std::string_view CONTENT_TYPE = ${content_type};
  ${target_prefix}
  ${query_version}
  static constexpr bool REGIONAL_RETRY_PARTITION = ${regional_retry_partition};
  static constexpr bool RETRY_MODE_TRACKER = ${retry_mode_tracker};
  static constexpr bool SIGV4_SCHEME = ${sigv4_scheme};
  static constexpr bool BEARER_SCHEME = ${bearer_scheme};
  static constexpr bool IDEMPOTENCY_PROVIDER = ${idempotency_provider};
  static constexpr bool AUTH_AND_ENDPOINT_V2 = ${auth_and_endpoint_v2};
  static constexpr bool SERVICE_SPAN = ${service_span};
  ${auth}
  using Params = config::endpoint::Params;
  ${rules}
  static base::Result<klt_client_frame::endpoints::MaybeResolver, klt_client_frame::client::ConstructionError>
  endpoint_resolver(const klt_client_frame::client::Config& conf);
  static Params endpoint_params(const klt_tamber_types::config_bag::ConfigBag& cfg);
};

""")

AUTH_TABLE = Block("""\
static constexpr std::string_view AUTH_DEFAULT = ${default};
static constexpr std::string_view AUTH_PARAMS_TYPE_PATH = ${params_type_path};
static constexpr klt_client_frame::auth::AuthOverride AUTH_OVERRIDES[] = {${rows}};
static klt_tamber_runtime_api::client::auth::SharedAuthSchemeOptionResolver auth_resolver();
""")
AUTH_ROW = string.Template("{$operation, $scheme}")

NAMED_RULES = Block("""\
static constexpr klt_endpoint_lib::rules::RuleSet RULES = klt_endpoint_lib::rules::${rules};
static const klt_endpoint_lib::partition::DefaultPartitionResolver& partitions();
""")

OWN_RULES = Block("""\
static constexpr klt_endpoint_lib::rules::RuleSet RULES{${plain}, ${fips}, klt_endpoint_lib::rules::RuleSetKind::${kind}};
static const klt_endpoint_lib::partition::DefaultPartitionResolver& partitions();
""")

PROTOCOLS = {"restJson": "RestJson", "jsonRpc": "JsonRpc", "query": "Query"}


def traits_block(model):
    fr = model.frame
    schemes = fr.get("auth_schemes", ["sigv4"])
    auth = fr.get("auth", {})
    auth_table = ""
    if "default" in auth:
        rows = clist(AUTH_ROW.substitute(operation=cstr(k), scheme=cstr(v))
                     for k, v in sorted(auth.get("overrides", {}).items()))
        auth_table = AUTH_TABLE.fill(default=cstr(auth["default"]),
                                     params_type_path=cstr(f"{model.ns}::config::auth::Params"), rows=rows)
    rules = ""
    ep = fr["endpoint"]
    if ep["kind"] == "rules":
        r = ep["rules"]
        if isinstance(r, str):
            rules = NAMED_RULES.fill(rules=r)
        else:
            rules = OWN_RULES.fill(plain=cstr(r["plain"]), fips=cstr(r["fips"]), kind=r["kind"])
    optional = {key: cstr(fr[key]) if fr.get(key) else None
                for key in ("metrics_scope", "target_prefix", "query_version")}
    return TRAITS.fill(
        **{key: cstr(fr[key]) for key in ("service_name", "api_id", "api_version", "retry_partition",
                                          "service_layer", "signing_name")},
        config_layer=cstr(f"{model.ns}::config::Config"),
        override_layer=cstr(f"{model.ns}::config::ConfigOverrideRuntimePlugin"),
        endpoint_service_id=cstr(fr.get("endpoint_service_id", "")),
        metrics_scope=constant("std::string_view", "METRICS_SCOPE", optional["metrics_scope"]),
        protocol=PROTOCOLS[fr["protocol"]],
        content_type=cstr(fr.get("content_type", "application/json")),
        target_prefix=constant("std::string_view", "TARGET_PREFIX", optional["target_prefix"]),
        query_version=constant("std::string_view", "QUERY_VERSION", optional["query_version"]),
        regional_retry_partition=cbool(fr.get("regional_retry_partition", True)),
        retry_mode_tracker=cbool(fr.get("retry_mode_tracker", True)),
        sigv4_scheme=cbool("sigv4" in schemes), bearer_scheme=cbool("bearer" in schemes),
        idempotency_provider=cbool(fr.get("idempotency_provider", False)),
        # The attempt resolves the endpoint after the identity, with the identity at hand.
        auth_and_endpoint_v2=cbool(fr.get("auth_and_endpoint_v2", False)),
        service_span=cbool(fr.get("service_span", True)),
        auth=auth_table, rules=rules)


PARAMS = Block("""\
namespace config::endpoint {
${params}
}  // namespace config::endpoint

""")

GLOBAL_FLAG_PARAMS = Block("""\
// The operations never ask for the global endpoint; the flag shows, false, in the Debug text.
struct Params : klt_endpoint_lib::rules::ParamsFields {
  static constexpr std::string_view TYPE_PATH = ${path};
  Params() { use_global_endpoint = false; }
  void debug_fmt(base::Formatter& f) const { debug_fields(f); }
};
""")

EMPTY_PARAMS = Block("""\
struct ParamsTag {
  static constexpr std::string_view PARAMS_TYPE_PATH = ${path};
};
// The service has no endpoint rules: nothing in a call decides its endpoint.
using Params = klt_client_frame::endpoints::EmptyParams<ParamsTag>;
""")


def params_block(model):
    ep = model.frame["endpoint"]
    path = cstr(f"{model.ns}::config::endpoint::Params")
    if ep["kind"] != "rules":
        params = EMPTY_PARAMS.fill(path=path)
    elif ep.get("global_endpoint_flag"):
        params = GLOBAL_FLAG_PARAMS.fill(path=path)
    else:
        params = f"using Params = klt_endpoint_lib::rules::TypedParams<{path}>;"
    return PARAMS.fill(params=params)


OPERATION = Block("""\
struct ${name} {
  static constexpr std::string_view NAME = ${name_str};
  static constexpr std::string_view MODULE = ${module};
  static constexpr std::string_view ERROR_TYPE_PATH = ${error_type_path};
  using Service = Traits;
  using Input = types::${input};
  using Output = types::${output};
  using Error = klt_client_frame::errors::OperationError<${name}>;
  static constexpr std::span<const klt_client_frame::errors::ExceptionShape> ERRORS = errors::${ident}_ERRORS;
  ${http}
  ${xml}
  static constexpr bool READS_BODY = ${reads_body};
  static constexpr bool SENSITIVE_OUTPUT = ${sensitive_output};
  static constexpr bool SIGNED = ${signed};
  ${idempotency_token}
};

""")

HTTP = Block("""\
static constexpr std::string_view METHOD = ${method};
static constexpr std::string_view PATH = ${path};
""")

XML = Block("""\
static constexpr std::string_view XML_ROOT = ${root};
static constexpr std::string_view XML_RESULT = ${result};
""")


def op_block(model, name, op):
    module = f"{model.ns}::operation::{snake(name)}"
    token = op.get("idempotency_token")
    return OPERATION.fill(
        name=name, name_str=cstr(name), module=cstr(module),
        error_type_path=cstr(op.get("error_type_path", f"{module}::{name}Error")),
        input=op["input"], output=op["output"], ident=upper_snake(name),
        http=HTTP.fill(method=cstr(op["http"][0]), path=cstr(op["http"][1])) if "http" in op else "",
        xml=XML.fill(root=cstr(op["xml"][0]), result=cstr(op["xml"][1])) if "xml" in op else "",
        reads_body=cbool(op.get("reads_body", True)), sensitive_output=cbool(op.get("sensitive_output", False)),
        signed=cbool(op.get("signed", False)),
        idempotency_token=constant("auto", "IDEMPOTENCY_TOKEN", f"&Input::{token}" if token else None))


FLUENT = Block("""\
namespace ${fn}::builders {
class ${cls} : public klt_client_frame::operation::FluentBuilder<${name}, ${cls}> {
 public:
  using FluentBuilder::FluentBuilder;
  ${setters}
};
}  // namespace ${fn}::builders

""")
# A list member takes one element per call; any other member is set whole.
ADD = string.Template("${cls}& ${field}(${arg} v) { return add(&Input::${field}, std::move(v)); }")
SET = string.Template("${cls}& ${setter}(${arg} v) { return set(&Input::${field}, std::move(v)); }")


def fluent_block(model, name, op):
    cls = f"{name}FluentBuilder"
    setters = []
    for m in model.records[op["input"]]["_members"]:
        lm = re.fullmatch(r"list<(.+)>", m.type)
        if lm:
            elem = lm.group(1)
            arg = "std::string" if elem in ("string", "secret") else model.cpp_type(elem, qual="types::")
            setters.append(ADD.substitute(cls=cls, field=m.field, arg=arg))
        elif m.type in ("string", "secret"):
            setters.append(SET.substitute(cls=cls, setter=m.field, field=m.field, arg="std::string"))
        else:
            whole = model.cpp_type(m.type, qual="types::")
            setters.append(SET.substitute(cls=cls, setter=m.field, field=m.field, arg=whole))
            setters.append(SET.substitute(cls=cls, setter=f"set_{m.field}", field=m.field,
                                          arg=model.member_type(m, "types::")))
    return FLUENT.fill(fn=snake(name), cls=cls, name=name, setters=setters)


CLIENT_H = Block("""\
#pragma once
${doc}
// Generated from the service's model by tools/gen/client_gen.py: edit the model, not this file.

${includes}

namespace ${ns} {

${exports}
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;

${params}
${traits}
namespace operation {
${operations}
${fluent_builders}
}  // namespace operation

${error_aliases}
template <class Op>
using PageResult = base::Result<typename Op::Output, SdkError<Op>>;
template <class Op>
using PageStream = klt_client_frame::paginator::Stream<Op>;

class Client : public klt_client_frame::client::ServiceClient<Traits, Client> {
 public:
  using ServiceClient::ServiceClient;
  ${calls}
};

}  // namespace ${ns}
""")

PAGED_CALL = Block("""\
// One page per next(); the stream ends after an error, an absent or empty token, or a token
// equal to the one just sent. Dropping the stream stops it.
PageStream<operation::${name}> ${fn}(${input} input = {}) const;
""")

CALL = Block("""\
base::Task<PageResult<operation::${name}>> ${fn}(${input} input) const;
${fluent}
""")

FLUENT_CALL = Block("""\
operation::${fn}::builders::${name}FluentBuilder ${fn}() const {
  return fluent<operation::${fn}::builders::${name}FluentBuilder>();
}
""")


def client_call(name, op):
    fields = {"name": name, "fn": snake(name), "input": f"types::{op['input']}"}
    if op.get("paginated"):
        return PAGED_CALL.fill(**fields)
    return CALL.fill(**fields, fluent=FLUENT_CALL.fill(**fields) if op.get("fluent") else "")


def gen_client_h(model):
    return CLIENT_H.file(
        doc=[f"// {line}" if line else "//" for line in model.d.get("doc", "").split("\n")],
        includes=includes([
            "<optional>", "<span>", "<string>", "<string_view>", '"base/async/runtime.h"', '"base/result.h"',
            '"klt_client_frame/auth.h"', '"klt_client_frame/client.h"', '"klt_client_frame/endpoints.h"',
            '"klt_client_frame/errors.h"', '"klt_client_frame/fluent.h"', '"klt_client_frame/operation.h"',
            '"klt_client_frame/paginator.h"', '"klt_client_frame/protocol.h"', '"klt_endpoint_lib/partition.h"',
            '"klt_endpoint_lib/rules.h"', f'"{model.ns}/errors.h"', f'"{model.ns}/types.h"']),
        ns=model.ns, exports=[f"using klt_client_frame::exports::{name};" for name in FRAME_EXPORTS],
        params=params_block(model), traits=traits_block(model),
        operations=[op_block(model, name, op) for name, op in model.operations.items()],
        fluent_builders=[fluent_block(model, name, op) for name, op in model.operations.items() if op.get("fluent")],
        error_aliases=[f"using {name}Error = operation::{name}::Error;" for name in model.operations],
        calls=[client_call(name, op) for name, op in model.operations.items()])


CLIENT_CPP = Block("""\
// The parts of the ${title} client that are not templates. Generated by
// tools/gen/client_gen.py from the service's model.

#include "${ns}/client.h"

namespace ${ns} {

${partitions}
base::Result<klt_client_frame::endpoints::MaybeResolver, klt_client_frame::client::ConstructionError>
Traits::endpoint_resolver(const klt_client_frame::client::Config& conf) {
  ${resolver}
}

Traits::Params Traits::endpoint_params(const klt_tamber_types::config_bag::ConfigBag& cfg) {
  ${params}
}

${auth_resolver}
${calls}
}  // namespace ${ns}

namespace ${ns}::types {

${builders}
}  // namespace ${ns}::types
""")

PARTITIONS = Block("""\
const klt_endpoint_lib::partition::DefaultPartitionResolver& Traits::partitions() {
  static const klt_endpoint_lib::partition::DefaultPartitionResolver table(${endpoint_lib});
  return table;
}

""")

# How each kind of endpoint finds its resolver, and the parameters it is given.
RESOLVERS = {
    "rules": ["(void)conf;", "return klt_client_frame::endpoints::from_rules<Traits>();"],
    "static": ["return klt_client_frame::endpoints::static_url(conf);"],
}
GIVEN_RESOLVER = ["return klt_client_frame::endpoints::given<Params>(conf);"]
RULES_PARAMS = ["return klt_client_frame::endpoints::rules_params<Params>(cfg);"]
NO_PARAMS = ["(void)cfg;", "return Params{};"]

AUTH_RESOLVER = Block("""\
klt_tamber_runtime_api::client::auth::SharedAuthSchemeOptionResolver Traits::auth_resolver() {
  return klt_tamber_runtime_api::client::auth::SharedAuthSchemeOptionResolver::new_(
      klt_client_frame::auth::DowncastParams<klt_client_frame::auth::Params<Traits>>(
          klt_client_frame::auth::DefaultAuthSchemeResolver(AUTH_DEFAULT, AUTH_OVERRIDES)));
}

""")

PAGED_CALL_BODY = Block("""\
PageStream<operation::${name}> Client::${fn}(${input} input) const {
  return klt_client_frame::paginator::paginate<operation::${name}>(handle(), std::move(input));
}

""")

CALL_BODY = Block("""\
base::Task<PageResult<operation::${name}>> Client::${fn}(${input} input) const {
  return klt_client_frame::operation::send<operation::${name}>(handle(), std::move(input));
}

""")


def gen_cpp(model):
    fr = model.frame
    kind = fr["endpoint"]["kind"]
    calls = [(PAGED_CALL_BODY if op.get("paginated") else CALL_BODY).fill(
        name=name, fn=snake(name), input=f"types::{op['input']}") for name, op in model.operations.items()]
    return CLIENT_CPP.file(
        title=model.d["title"], ns=model.ns,
        partitions=PARTITIONS.fill(endpoint_lib=cstr(f"{model.ns}::endpoint_lib")) if kind == "rules" else "",
        resolver=RESOLVERS.get(kind, GIVEN_RESOLVER), params=RULES_PARAMS if kind == "rules" else NO_PARAMS,
        auth_resolver=AUTH_RESOLVER.fill() if "default" in fr.get("auth", {}) else "", calls=calls,
        builders=[gen_builder_body(name, spec) for name, spec in model.records.items() if spec.get("builder")])


ERRORS_CPP = Block("""\
// The ${title} library holds errors only; its definitions are all in its headers.
// Generated by tools/gen/client_gen.py from the service's model.

#include "${ns}/errors.h"
""")


def gen_errors_cpp(model):
    return ERRORS_CPP.file(title=model.d["title"], ns=model.ns)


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


class FormatError(Exception):
    """clang-format could not format a generated file."""


def formatted(path, text, clang_format):
    """text as clang-format lays it out; path tells it the language. clang_format: (program, style file)."""
    program, style = clang_format
    try:
        done = subprocess.run([program, f"--style=file:{style}", f"--assume-filename={path}"], input=text,
                              capture_output=True, encoding="utf-8")
    except OSError as e:
        raise FormatError(f"{path}: {program}: {e.strerror}")
    # An empty answer to a file that has text is a failure too: writing it would empty the file.
    if done.returncode != 0 or not done.stdout:
        raise FormatError(f"{path}: {program} failed (exit {done.returncode}): {done.stderr.strip()}")
    return done.stdout


def generate(model_path, out_dir, clang_format=None):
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
    if clang_format:
        files = {path: formatted(path, text, clang_format) for path, text in files.items()}
    # Checked before anything is written, so a refused header never stands in the build tree.
    for path, text in files.items():
        if path.endswith(".h"):
            for line in using_namespace_check.violations(text):
                raise HeaderError(f"{path}:{line}: {using_namespace_check.MESSAGE}")
    for path, text in files.items():
        write_if_changed(path, text)


def main(argv):
    if len(argv) not in (3, 5):
        print(__doc__, file=sys.stderr)
        return 2
    try:
        generate(argv[1], argv[2], tuple(argv[3:5]) or None)
    except (ModelError, KeyError) as e:
        print(f"{argv[1]}: {e}", file=sys.stderr)
        return 1
    except (HeaderError, FormatError) as e:
        print(f"{e}.", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
