// The toolkit keeps process-wide caches (fonts, type registries, the script engine) for the whole
// process; the leak checker is told about those libraries, not about our own code. Linked into every
// test executable that opens real windows.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n"
         "leak:libjavascriptcoregtk\n"
         "leak:libwebkit2gtk\n"
         "leak:libgtk-3\n"
         "leak:libgdk-3\n"
         "leak:libglib-2.0\n"
         "leak:libgobject-2.0\n"
         "leak:libgio-2.0\n"
         "leak:libpango\n"
         "leak:libcairo\n"
         "leak:libharfbuzz\n"
         "leak:libatk\n"
         "leak:libatspi\n"
         "leak:libdbus\n"
         "leak:libsoup\n"
         "leak:libX11\n"
         "leak:libEGL\n"
         "leak:libGL\n";
}
