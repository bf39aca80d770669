// The leak checker's settings for the sanitizer builds, linked into the application, the test
// executables that open real windows, the shared HTTPS client's tests and the benchmarks.

// The toolkit's libraries keep process-wide caches that they never free (fonts, the script engine,
// the accessibility bus's connection set-up); the checker is told about those libraries, never
// about our own code. A suppression matches any frame of an allocation's stack, so libraries that
// our code calls to allocate (GLib, GObject, GTK) are not named here: a block we forget to free
// through them must still be reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n"
         "leak:libjavascriptcoregtk\n"
         "leak:libdbus\n";
}

// The checker tracks the thread-local blocks of libraries loaded at run time (GIO's TLS backend
// brings GnuTLS and p11-kit in at the first HTTPS request) and takes a block that starts 16 bytes
// past a page boundary for one the C library used to lay out with a header in front: it reads the
// allocator's own chunk header as the block's bounds, and its thread tracer faults on that range at
// exit, which turns a clean exit into status 1. The tracking is not needed: these blocks are
// ordinary heap blocks, found through each thread's own table of them.
extern "C" const char* __lsan_default_options() { return "intercept_tls_get_addr=0"; }
