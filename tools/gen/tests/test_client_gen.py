"""The generator refuses a model it cannot write faithfully, and writes what the model says."""
import contextlib
import importlib.util
import io
import json
import os
import shutil
import subprocess
import tempfile
import unittest

spec = importlib.util.spec_from_file_location("client_gen", os.environ.get("CLIENT_GEN", "../client_gen.py"))
client_gen = importlib.util.module_from_spec(spec)
spec.loader.exec_module(client_gen)

BASE = {
    "title": "t",
    "namespace": "t_client",
    "frame": {"service_name": "T", "api_id": "t", "api_version": "1", "retry_partition": "t",
              "service_layer": "TService", "signing_name": "t", "protocol": "jsonRpc",
              "target_prefix": "TService", "endpoint": {"kind": "static"}},
    "records": {"In": {"members": [["a", "A", "string"]]}, "Out": {"members": []}},
    "operations": {"Op": {"input": "In", "output": "Out"}},
}


def model(**changes):
    m = json.loads(json.dumps(BASE))
    for path, value in changes.items():
        node = m
        keys = path.split(".")
        for k in keys[:-1]:
            node = node[k]
        node[keys[-1]] = value
    return m


def generate(m):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "m.json")
        with open(path, "w") as f:
            json.dump(m, f)
        client_gen.generate(path, d)
        out = {}
        for root, _, files in os.walk(d):
            for name in files:
                if name != "m.json":
                    with open(os.path.join(root, name)) as f:
                        out[name] = f.read()
        return out


class ModelChecks(unittest.TestCase):
    def test_faults_are_named(self):
        cases = [
            (model(**{"records.In.members": [["a", "A", "strnig"]]}), "In.a: unknown type strnig"),
            (model(**{"records.In.members": [["a", "A", "string", "requried"]]}), "In.a: unknown flags ['requried']"),
            (model(**{"operations.Op.input": "Nope"}), "Op: input Nope is not a record"),
            (model(**{"operations.Op.errors": ["Gone"]}), "Op: error Gone is not an exception"),
            (model(**{"records.In.members": [["a", "A"]]}), "In: a member is [field, wire, type, flags?, options?]"),
            (model(**{"frame.auth": {"default": "sigv4", "overrides": {"Op": "noAuth", "Opp": "noAuth"}}}),
             "auth override Opp (noAuth): the model has no operation Opp"),
            (model(**{"frame.auth": {"default": "sigv4", "overrides": {"Op": "noAuth"}, "unmodelled": ["Op"]}}),
             "auth: unmodelled Op is an operation of the model"),
            (model(**{"frame.auth": {"default": "sigv4", "overrides": {}, "unmodelled": ["Other"]}}),
             "auth: unmodelled Other has no override"),
        ]
        for m, text in cases:
            with self.subTest(text):
                with self.assertRaises(client_gen.ModelError) as e:
                    generate(m)
                self.assertIn(text, str(e.exception))

    def test_a_refused_model_exits_non_zero_naming_its_file_and_writes_nothing(self):
        m = model(**{"frame.auth": {"default": "sigv4", "overrides": {"Gone": "noAuth", "Lost": "bearer"}}})
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "m.json")
            with open(path, "w") as f:
                json.dump(m, f)
            err = io.StringIO()
            with contextlib.redirect_stderr(err):
                self.assertEqual(client_gen.main(["client_gen.py", path, d]), 1)
            self.assertEqual(err.getvalue(), f"{path}: auth override Gone (noAuth): the model has no operation Gone; "
                             "auth override Lost (bearer): the model has no operation Lost\n")
            self.assertEqual(os.listdir(d), ["m.json"])

    def test_the_auth_table_keeps_the_rows_of_operations_the_model_leaves_out(self):
        m = model(**{"frame.auth": {"default": "sigv4", "overrides": {"Op": "noAuth", "Other": "noAuth"},
                                    "unmodelled": ["Other"]}})
        self.assertIn('AUTH_OVERRIDES[] = {{"Op", "noAuth"}, {"Other", "noAuth"}};', generate(m)["client.h"])

    def test_members_are_listed_once_in_model_order_and_sorted_for_the_wire_when_asked(self):
        m = model(**{"records.In.members": [["b", "B", "i32", "req omit_default"], ["a", "A", "secret", "sensitive"]],
                     "records.In.wire_order": "sorted"})
        out = generate(m)["types.h"]
        members = out.index("static void members")
        wire = out.index("static void wire_members")
        self.assertLess(out.index('shape::Member{"b", "B", shape::OMIT_DEFAULT}', members),
                        out.index('shape::Member{"a", "A", shape::SENSITIVE}', members))
        self.assertLess(out.index('shape::Member{"a", "A", shape::SENSITIVE}', wire),
                        out.index('shape::Member{"b", "B", shape::OMIT_DEFAULT}', wire))
        self.assertIn("int32_t b = 0;", out)
        self.assertIn("std::optional<base::SecretString> a{};", out)

    def test_an_unchanged_model_rewrites_nothing(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "m.json")
            with open(path, "w") as f:
                json.dump(BASE, f)
            client_gen.generate(path, d)
            header = os.path.join(d, "include", "t_client", "client.h")
            before = os.stat(header).st_mtime_ns
            os.utime(header, ns=(before - 10**9, before - 10**9))
            client_gen.generate(path, d)
            self.assertEqual(os.stat(header).st_mtime_ns, before - 10**9)


CLANG_FORMAT = os.environ.get("CLANG_FORMAT") or shutil.which("clang-format-14")
STYLE = os.path.join(os.path.dirname(os.path.abspath(spec.origin)), "..", "..", ".clang-format")


class Formatting(unittest.TestCase):
    def written(self, d):
        return {os.path.join(root, n): os.stat(os.path.join(root, n)).st_mtime_ns
                for root, _, names in os.walk(os.path.join(d, "out")) for n in names}

    def test_files_are_laid_out_by_clang_format_and_an_unchanged_model_rewrites_nothing(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "m.json")
            with open(path, "w") as f:
                json.dump(BASE, f)
            out = os.path.join(d, "out")
            client_gen.generate(path, out)
            self.assertTrue(any(len(line) > 110 for p in self.written(d) for line in open(p)))
            client_gen.generate(path, out, (CLANG_FORMAT, STYLE))
            files = list(self.written(d))
            self.assertEqual(len(files), 4)
            check = subprocess.run([CLANG_FORMAT, f"--style=file:{STYLE}", "--dry-run", "--Werror", *files],
                                   capture_output=True, text=True)
            self.assertEqual((check.returncode, check.stderr), (0, ""))
            for p in files:
                os.utime(p, ns=(10**9, 10**9))
            client_gen.generate(path, out, (CLANG_FORMAT, STYLE))
            self.assertEqual(set(self.written(d).values()), {10**9})

    def test_a_formatter_that_fails_stops_the_generation_and_writes_nothing(self):
        cases = [(("/nonexistent/clang-format", STYLE), "/nonexistent/clang-format: No such file or directory"),
                 ((CLANG_FORMAT, "/nonexistent/.clang-format"), "failed (exit 1)")]
        for clang_format, text in cases:
            with self.subTest(text), tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "m.json")
                with open(path, "w") as f:
                    json.dump(BASE, f)
                with self.assertRaises(client_gen.FormatError) as e:
                    client_gen.generate(path, os.path.join(d, "out"), clang_format)
                self.assertIn(text, str(e.exception))
                self.assertEqual(self.written(d), {})


class PublicHeaders(unittest.TestCase):
    def test_headers_name_what_they_take_from_the_frame(self):
        m = model(**{"exceptions": {"Bad": {"members": [["message", "message"]]}}, "operations.Op.errors": ["Bad"]})
        out = generate(m)
        for name in ("types.h", "errors.h", "client.h"):
            self.assertEqual(client_gen.using_namespace_check.violations(out[name]), [], name)
        self.assertIn("using klt_client_frame::exports::Config;", out["client.h"])
        self.assertIn("using klt_client_frame::exports::SdkError;", out["client.h"])
        self.assertIn("using klt_client_frame::errors::ExceptionShape;", out["errors.h"])

    def test_a_header_with_a_directive_is_refused_and_nothing_is_written(self):
        real = client_gen.gen_errors_h
        client_gen.gen_errors_h = lambda m: real(m) + "namespace x {\nusing namespace std;\n}\n"
        try:
            with tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "m.json")
                with open(path, "w") as f:
                    json.dump(BASE, f)
                with self.assertRaises(client_gen.HeaderError) as e:
                    client_gen.generate(path, d)
                self.assertRegex(str(e.exception), r"t_client/errors\.h:\d+: `using namespace` at namespace scope")
                self.assertFalse(os.path.exists(os.path.join(d, "include")))
        finally:
            client_gen.gen_errors_h = real

    def test_only_namespace_scope_directives_count(self):
        cases = [
            ("using namespace a;\n", [1]),
            ("namespace n {\nnamespace m::k {\n\nusing namespace a;\n}\n}\n", [4]),
            ("namespace {\nusing namespace a;\n}\n", [2]),
            ('extern "C" {\nusing namespace a;\n}\n', [2]),
            ("inline void f() {\n  using namespace a;\n}\nusing namespace b;\n", [4]),
            ("inline auto f = [] { using namespace a; };\n", []),
            ("struct S {\n  void f() { if (x) { using namespace a; } }\n};\n", []),
            ("// using namespace a;\n/* using namespace b; */\n", []),
            ('const char* t = "using namespace a; {";\nusing namespace b;\n', [2]),
            ('auto r = R"x(using namespace a; { )x";\n', []),
            ("int n = 1'000;\nchar c = '{';\nusing namespace a;\n", [3]),
            ("#define X { using namespace a;\nusing namespace b;\n", [2]),
        ]
        for text, lines in cases:
            with self.subTest(text):
                self.assertEqual(client_gen.using_namespace_check.violations(text), lines)


if __name__ == "__main__":
    unittest.main()
