// Every text the programs pass to their translation, read from their sources, is in their
// language table in all four languages: a text missing there is shown in English (and logged as
// untranslatable) to a user who chose another language.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The string literals of a C++ expression, adjacent ones joined as the compiler joins them.
std::vector<std::string> Literals(const std::string& expr) {
  std::vector<std::string> out;
  bool joinable = false;
  for (size_t i = 0; i < expr.size(); ++i) {
    const char c = expr[i];
    if (c == '"') {
      std::string text;
      for (++i; i < expr.size() && expr[i] != '"'; ++i) {
        if (expr[i] == '\\' && i + 1 < expr.size()) {
          const char e = expr[++i];
          text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        } else {
          text += expr[i];
        }
      }
      if (joinable) {
        out.back() += text;
      } else {
        out.push_back(text);
      }
      joinable = true;
    } else if (!std::isspace(static_cast<unsigned char>(c))) {
      joinable = false;
    }
  }
  return out;
}

// The argument texts of every call of the named functions in a source file: its literals, or the
// literal a constant of the file ("kName[] = ...") holds.
void CollectCalls(const std::string& source, const std::vector<std::string>& functions, std::set<std::string>* texts) {
  for (const std::string& f : functions) {
    const std::string call = f + "(";
    for (size_t at = source.find(call); at != std::string::npos; at = source.find(call, at + 1)) {
      if (at > 0 && (std::isalnum(static_cast<unsigned char>(source[at - 1])) || source[at - 1] == '_')) continue;
      int depth = 0;
      size_t end = at + call.size() - 1;
      bool inString = false;
      for (; end < source.size(); ++end) {
        const char c = source[end];
        if (inString) {
          if (c == '\\') ++end;
          else if (c == '"') inString = false;
        } else if (c == '"') {
          inString = true;
        } else if (c == '(') {
          ++depth;
        } else if (c == ')' && --depth == 0) {
          break;
        }
      }
      const std::string args = source.substr(at + call.size(), end - at - call.size());
      for (const std::string& l : Literals(args)) texts->insert(l);
      if (args.size() > 1 && args[0] == 'k' && std::isupper(static_cast<unsigned char>(args[1]))) {
        const size_t def = source.find(args + "[] = ");
        if (def != std::string::npos) {
          const std::vector<std::string> l = Literals(source.substr(def, source.find(';', def) - def));
          if (!l.empty()) texts->insert(l.front());
        }
      }
    }
  }
}

struct Program {
  const char* name;
  std::vector<const char*> folders;  // under the source tree
  const char* table;                 // its language table
};

TEST(Translations, EveryTranslatedTextIsInAllFourLanguages) {
  const fs::path root = HM_SOURCE_DIR;
  const Program kPrograms[] = {
      {"the renderer", {"src/D3DApplication", "scene"}, "scene/resources/Languages.xml"},
      {"the settings module", {"settings"}, "settings/resources/Languages.xml"},
  };
  const std::vector<std::string> kFunctions = {"Translate", "TranslateShown", "ShowTrayBalloon", "TranslateOrKeep"};
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    std::set<std::string> texts;
    for (const char* folder : p.folders) {
      for (const auto& e : fs::recursive_directory_iterator(root / folder)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".cpp" || ext == ".h") CollectCalls(ReadText(e.path()), kFunctions, &texts);
      }
    }
    EXPECT_GT(texts.size(), 10u) << "the sources were read";
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file((root / p.table).c_str())) << p.table;
    std::map<std::string, std::set<std::string>> languages;  // tag -> languages that have it
    for (pugi::xpath_node v : doc.select_nodes("//Var")) {
      for (pugi::xml_node s : v.node().children("String"))
        if (*s.attribute("Text").value()) languages[v.node().attribute("Tag").value()].insert(s.attribute("Lang").value());
    }
    for (const std::string& text : texts) {
      if (text.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos) continue;  // no words
      for (const char* lang : {"en", "de", "fr", "ru"})
        EXPECT_EQ(languages[text].count(lang), 1u) << '"' << text << "\" has no " << lang << " text in " << p.table;
    }
  }
}

}  // namespace
