// The leak checker cannot walk the thread-local storage of the TLS backend's threads (its tracer
// crashes), so it skips thread-local storage here; what libraries keep only there, and GLib's
// process-lifetime allocations, then show up as leaks that are not ours.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return "leak:_dlerror_run\n"
         "leak:libglib-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libsoup-3.0.so\n"
         "leak:libgiognutls.so\n"
         "leak:libgnutls.so\n"
         "leak:libp11-kit.so\n";
}
