// qv's command line and file handling, through qv::run as the binary runs
// it. The input is a command line followed by the contents of the one file
// it reads:
//   byte 0           how many argument tokens follow (low 4 bits)
//   one byte each    a token of the vocabulary below
//   the rest         written to input.dat or input.qva (bit 4 of byte 0)
// Words come only from the vocabulary and paths only from the sandbox, a
// private directory the process works in and empties after each run, so no
// input can reach a file outside it. qv's error lines go to the descriptor
// libFuzzer is told to close (-close_fd_mask=2); standard output and input
// are the null device.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "fuzz_input.hpp"
#include "qv.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* FILE_TOKEN = "@file";

// The first tokens are the commands that read a file; the rest are what
// their options take. "sample" writes a whole world and is left out.
const std::vector<std::string> VOCABULARY = {
    "info", "ls", "cat", "dump", "decode", "export", "strip", "verify",
    FILE_TOKEN, FILE_TOKEN, FILE_TOKEN, FILE_TOKEN,
    "--ns", "eor/portal", "eor/cell", "--kind", "Model", "Landblock", "Nope",
    "--source", "-o", "--output", "out.bin", "out.png", "out.glb", "out.gltf", "out.wav", "out.qva", "-",
    "--factor", "1", "2", "0", "257", "-1", "--mip", "--height-scale", "0.5", "nan", "--seed",
    "--normal-map", "--height-map", "--surface",
    "--portal", "--cell", "--manifest", "logic", "micro", "boot:0xA9B4", "boot:", "--prune", "--follow-models",
    "--threads",
    "0x01000001", "0x02000001", "0x06000001", "0x08000001", "0x0A000001", "0x0E00000E", "0x13000000",
    "0xA9B4FFFF", "0xA9B40100", "#12", "0xZZ", "0x",
    "gfx_obj", "setup_model", "texture", "surface", "wave", "spell_table", "region", "env_cell", "landblock",
    "--help", "-h", "--", "extra",
};

/// A private working directory; standard output and input are the null device.
class Sandbox {
 public:
  Sandbox() {
    std::string dir_template = (fs::temp_directory_path() / "fuzz_qv.XXXXXX").string();
    if (::mkdtemp(dir_template.data()) == nullptr) std::abort();
    dir_ = dir_template;
    fs::current_path(dir_);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) std::abort();
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    // Keep descriptor 2 taken even when libFuzzer closed it, so no file qv
    // opens becomes "stderr".
    if (::fcntl(STDERR_FILENO, F_GETFD) < 0) ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  ~Sandbox() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  /// Removes what the last run wrote.
  void clear() const {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir_, ignored)) fs::remove_all(entry.path(), ignored);
  }

 private:
  fs::path dir_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Sandbox sandbox;
  auto [header, rest] = quorvane::fuzz::select(data, size);
  const std::size_t token_count = header & 0x0F;
  if (rest.size() < token_count) return 0;
  const std::string file = (header & 0x10) != 0 ? "input.qva" : "input.dat";

  std::vector<std::string> words{"qv"};
  for (std::size_t i = 0; i < token_count; ++i) {
    const auto& token = VOCABULARY[rest[i] % VOCABULARY.size()];
    words.push_back(token == FILE_TOKEN ? file : token);
  }
  const auto contents = rest.subspan(token_count);
  {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    for (auto left = contents; !left.empty();) {
      const auto n = ::write(fd, left.data(), left.size());
      if (n <= 0) std::abort();
      left = left.subspan(static_cast<std::size_t>(n));
    }
    ::close(fd);
  }

  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int status = qv::run(static_cast<int>(words.size()), argv.data());
  quorvane::fuzz::require(status == 0 || status == 1 || status == qv::EXIT_USAGE, "exit status 0, 1 or 2");
  sandbox.clear();
  return 0;
}
