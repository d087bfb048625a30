// Uses a little of the public API to prove the installed headers and
// library link: a namespace label and a compressed integer round trip.
#include <cstdio>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/resource.hpp"

int main() {
  auto ns = quorvane::ResourceNamespace::create(quorvane::EOR_PORTAL_NAMESPACE);
  if (!ns) return 1;
  quorvane::BinWriter w;
  if (!quorvane::write_compressed_u32(w, 16384)) return 1;
  quorvane::BinReader r(w.bytes());
  auto value = quorvane::read_compressed_u32(r);
  if (!value || *value != 16384) return 1;
  std::printf("%.*s ok\n", static_cast<int>(ns->as_str().size()), ns->as_str().data());
  return 0;
}
