// Options and suppressions the sanitizer runtimes read at start-up, compiled into every program of
// a sanitizer build so that test discovery, ctest, the fuzz programs and a program run by hand all
// behave alike. Options given in the environment still take precedence.

extern "C" {

__attribute__((visibility("default"), used)) const char *__asan_default_options()
{
    return "strict_init_order=1:detect_stack_use_after_return=0:check_initialization_order=1";
}

__attribute__((visibility("default"), used)) const char *__ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

// Leaks inside the system libraries we link but do not build (one-time allocations of their own).
__attribute__((visibility("default"), used)) const char *__lsan_default_suppressions()
{
    return "";
}

__attribute__((visibility("default"), used)) const char *__tsan_default_options()
{
    return "halt_on_error=1:second_deadlock_stack=1";
}

// Races reported inside Qt itself: Qt is not built with ThreadSanitizer, so the runtime does not
// see its atomics and futex-based locks and reports their users.
__attribute__((visibility("default"), used)) const char *__tsan_default_suppressions()
{
    return "";
}
}
