#include "Windows/RuntimeRoot.h"

namespace Platform {

std::string JoinInside(const std::string& folder, const std::string& name) {
  if (name.empty()) return "";
  if (name[0] == '/' || name[0] == '\\') return "";
  if (name.size() >= 2 && name[1] == ':') return "";  // a drive: absolute on Windows
  std::string out = folder;
  size_t start = 0;
  bool any = false;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return "";
    if (out.empty() || out.back() != '/') out += '/';
    out += part;
    any = true;
  }
  return any ? out : "";
}

}  // namespace Platform
