// Compiled into every program that links the segmenter, in sanitizer builds
// only. ONNX Runtime (loaded with dlopen, stripped) loses one small block of
// its own by the time the process exits; nothing of ours can free it, so the
// leak checker is told to look past that library.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libonnxruntime.so\n";
}
