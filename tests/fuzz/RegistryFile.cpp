// The registry store file: whatever the parser accepts, the writer writes back so that it reads
// again whole and the same (a store that reads once must survive being written).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Windows/RegistryStore.h"

namespace R = Platform::Registry;

namespace {

void CheckRoundTrip(const std::string& text) {
  R::Tree tree;
  std::string error;
  std::vector<std::string> skipped;
  if (!R::Parse(text, tree, error, &skipped)) return;
  const std::string written = R::Serialize(tree);
  R::Tree back;
  std::vector<std::string> skippedAgain;
  if (!R::Parse(written, back, error, &skippedAgain) || !skippedAgain.empty() || R::Serialize(back) != written) {
    std::fprintf(stderr, "written store does not read back: %s\n", error.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckRoundTrip(text);
  std::string body = text;
  if (!body.empty() && body.back() != '\n') body += '\n';
  CheckRoundTrip(R::WithChecksumLine(body));  // reaches the records behind the checksum
  return 0;
}
