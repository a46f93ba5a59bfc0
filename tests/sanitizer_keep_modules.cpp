// Linked into the test programs of a sanitizer build only.
//
// The GL driver (Mesa's, loaded by GLFW's context) keeps the blocks it
// allocates at start in its own static data, and is unloaded when the
// display is closed. LeakSanitizer runs at exit, after the unload: those
// blocks are then referenced from memory no longer mapped and read as
// leaks whose stacks name no module (the module is gone). Every GL case
// failed on 240 bytes the driver still owned. Keeping every loaded module
// mapped until exit leaves them reachable, as they are, and any leak that is
// reported names the library that made it.
extern "C" int dlclose(void* handle) noexcept {
  (void)handle;
  return 0;
}
