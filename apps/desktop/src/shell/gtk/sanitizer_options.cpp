// Compiled into every program that links the desktop shell, in sanitizer
// builds only. The toolkit's libraries are built without frame pointers:
// with the fast unwinder a leak's stack stops inside them, and the leak
// checker's suppressions (cmake/lsan_desktop.supp) cannot see whose it is.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
