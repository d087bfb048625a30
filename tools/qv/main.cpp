// qv: the command-line face of the library (the commands are in cli.cpp).

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>

#include "output.hpp"
#include "qv.hpp"

int main(int argc, char** argv) {
  // qv moves resources of up to several MiB through short-lived buffers, on
  // several threads when stripping. Keeping freed memory for reuse, rather
  // than mapping and unmapping it for each large resource, saves a page
  // fault for every page of every such buffer.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // Past a file-size limit a write then fails with EFBIG, which qv reports
  // and cleans up after, instead of the process being killed mid-file.
  std::signal(SIGXFSZ, SIG_IGN);
  constexpr qv::CommandRegistrar binary_commands[] = {qv::register_serve_command};
  int status = qv::run(argc, argv, binary_commands);
  // The last of standard output reaches the device only now; a failure here
  // is a loss like any other.
  if (std::fclose(stdout) != 0 && status == EXIT_SUCCESS) {
    std::fprintf(stderr, "qv: %s\n", qv::system_error_text("stdout", errno).c_str());
    status = EXIT_FAILURE;
  }
  return status;
}
