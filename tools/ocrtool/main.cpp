// `ocrtool <image_path> [options]`: recognises the text of one image and prints a report.
// `ocrtool --serve [--release-after SECONDS]`: answers such requests one after another (serve.h).
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ocrtool/run.h"
#include "ocrtool/serve.h"
#include "ocrtool/tesseract_engine.h"

int main(int argc, char** argv) {
  // One recogniser thread is faster and steadier than Tesseract's OpenMP team on a busy laptop. The
  // parallel regions run serially through the stand-ins in serial_omp.cpp; these settings keep the
  // real runtime to one thread too, should a region reach it (OMP_THREAD_LIMIT set here only
  // reaches child processes: the runtime read its environment before main).
  setenv("OMP_THREAD_LIMIT", "1", 1);
  using SetLevels = void (*)(int);
  if (auto set_levels = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"))) set_levels(0);

  // The recogniser allocates and frees large buffers for every text line. Small ones stay in the
  // heap (no trimming, saves system time); those of 128 KiB and more are mapped and unmapped on
  // their own, at a fixed threshold: glibc's moving one (an asked 256 MiB is beyond its maximum and
  // was refused) soon put them in the heap, where a frame's read left ~10 MB behind.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_TOP_PAD, 64 << 20);

  std::vector<std::string> args(argv + 1, argv + argc);
  ocrtool::TesseractEngine engine(OCRTOOL_TESSDATA_DIR);
  if (auto serve = ocrtool::parse_serve_args(args)) {
    // Between frames the heap's free pages go back (a busy hour keeps the models alone); idle,
    // the models' memory goes back too instead of being kept for the next frame.
    serve->trim = [] { malloc_trim(0); };
    serve->after_release = [] { malloc_trim(0); };
    return ocrtool::serve(STDIN_FILENO, STDOUT_FILENO, engine, *serve);
  }
  const ocrtool::RunOutput r = ocrtool::run(args, engine);
  std::fwrite(r.out.data(), 1, r.out.size(), stdout);
  std::fwrite(r.err.data(), 1, r.err.size(), stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  return r.exit_code;
}
