// One stored value of the settings tree ("<type>: <text>"), as the registry hands it over:
// the first line of the input is the value's name, the rest its bytes.
#include <cstdint>
#include <string>

#include "Utils/CLogFile.h"
#include "Utils/Node.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_Log.SetMaxLines(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  const std::string name = nl == std::string::npos ? "Value" : input.substr(0, nl);
  const std::string bytes = nl == std::string::npos ? input : input.substr(nl + 1);
  Node node;
  node.m_Entries[name + "Sub"] = Node::Entry::Subtree(false);
  node.LoadValue(name, bytes.data(), bytes.size());
  node.LoadValue(name + "Sub", bytes.data(), bytes.size());
  for (const auto& entry : node.m_Entries) entry.second.GetString();
  return 0;
}
