#include <cstdio>

int main() {
  std::puts("qv: not yet");
  return 0;
}
