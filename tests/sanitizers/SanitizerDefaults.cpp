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
    // Qt, GLib and the other system libraries are not built with ThreadSanitizer: their own memory
    // accesses through intercepted calls (allocation, eventfd writes...) are not ours to check.
    return "halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1";
}

// Orderings that ThreadSanitizer cannot see because they happen inside Qt, which is not built with
// it; each was checked to be ordered in fact.
__attribute__((visibility("default"), used)) const char *__tsan_default_suppressions()
{
    return
        // A functor queued to an object of another thread travels through Qt's event queue, whose
        // lock ThreadSanitizer does not see.
        "race_top:QtPrivate::QFunctorSlotObject\n"
        // A task handed to the thread pool (QtConcurrent::run) is built on the calling thread and
        // run on a pool thread; the hand-over goes through the pool's lock, a futex ThreadSanitizer
        // does not see, so it takes the pool thread's first call through the new task's vptr for
        // a race with its construction.
        "race_top:QtConcurrent::RunFunctionTaskBase\n"
        // The same hand-over seen from the task's captured values: the pool thread moves them out
        // of the task that the caller built inside QtConcurrent::run. Only an access made while
        // the task is being built matches, never one made by the work itself.
        "race:QtConcurrent::NonPromiseTaskResolver\n"
        // The same for the audio thread's blocking calls (Qt::BlockingQueuedConnection): the caller
        // waits on Qt's semaphore while the capture thread uses the caller's stack.
        "race:quorvane::platform::QtAudioInput::start\n"
        "race:quorvane::platform::QtAudioInput::stop\n"
        // The crash handler formats and logs from the fatal signal's handler on purpose, bounded by
        // an alarm: the process is ending either way.
        "signal:onFatalSignal\n";
}
}
