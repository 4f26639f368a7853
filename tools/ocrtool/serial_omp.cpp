// Serial stand-ins for the OpenMP entry points the recogniser calls (it is built with OpenMP).
// The tool runs the recogniser on one thread anyway, but libgomp still builds a team and wakes a
// futex at the end of every parallel region: the recogniser opens one for each LSTM time step, some
// 100,000 per screen, which cost about a quarter of the recognition time. Defined in the executable,
// these take precedence over libgomp's and run each region's body once, on the calling thread. Inside
// a body omp_get_num_threads() is 1 and omp_get_thread_num() 0, so work-sharing loops take all
// iterations. Only this executable defines them: the tests and the app keep the real runtime.
namespace {

// The sections of the innermost running "parallel sections" region, handed out in order.
struct Sections {
  unsigned next = 0;
  unsigned count = 0;
};
thread_local Sections t_sections;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void GOMP_parallel(void (*fn)(void*), void* data, unsigned /*threads*/,
                                                          unsigned /*flags*/) {
  fn(data);
}

__attribute__((visibility("default"))) void GOMP_parallel_sections(void (*fn)(void*), void* data, unsigned /*threads*/,
                                                                   unsigned count, unsigned /*flags*/) {
  const Sections outer = t_sections;
  t_sections = Sections{1, count};
  fn(data);
  t_sections = outer;
}

// The next section number (1-based), 0 when all have been handed out.
__attribute__((visibility("default"))) unsigned GOMP_sections_next() {
  return t_sections.next <= t_sections.count ? t_sections.next++ : 0;
}

__attribute__((visibility("default"))) void GOMP_sections_end_nowait() {}

}  // extern "C"
