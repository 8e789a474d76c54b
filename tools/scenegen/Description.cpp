/*
 * Turns scene description text into a tree of statements and gives their readers checked access to
 * the values. Each line is split into tokens, which become a keyword, positional arguments and
 * options; a stack of open blocks decides which statement receives the next one as a child.
 * Includes are then expanded file by file, at the top level only. Values stay text until a getter
 * converts them, and each option getter records its key, so Finish must run after the last option
 * has been read. Errors leave as InputError with the statement's file and line.
 */
#include "Description.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace scenegen {

void Statement::Fail(const std::string& message) const {
  throw assetkit::InputError(file, line, message);
}

void Statement::ExpectArgs(size_t min, size_t max) const {
  if (args.size() < min || args.size() > max) {
    Fail("'" + keyword + "' takes " +
         (min == max ? std::to_string(min) : std::to_string(min) + " to " + std::to_string(max)) +
         " values, not " + std::to_string(args.size()));
  }
}

const std::string& Statement::Arg(size_t i) const {
  // The index counts from 0 but the message from 1, so a missing Arg(1) is reported as value 2.
  if (i >= args.size()) Fail("'" + keyword + "' lacks value " + std::to_string(i + 1));
  return args[i];
}

float Statement::ParseNumber(const std::string& text) const {
  // strtof sets errno on a range error but does not clear it, so an old value would fail a good
  // number. The end pointer must reach the terminator, which refuses "1.5x".
  errno = 0;
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v))
    Fail("'" + text + "' is not a number");
  return v;
}

float Statement::Number(size_t i) const { return ParseNumber(Arg(i)); }

int Statement::Integer(size_t i) const {
  const float v = Number(i);
  // The bound keeps the cast to int within range.
  if (v != std::floor(v) || std::fabs(v) > 1e9f) Fail("'" + Arg(i) + "' is not a whole number");
  return static_cast<int>(v);
}

bool Statement::Has(const std::string& key) const {
  // Asking counts as reading, even if the option is absent, so a key tested only with Has also
  // passes Finish.
  used_[key] = true;
  return options.count(key) != 0;
}

std::string Statement::Text(const std::string& key, const std::string& fallback) const {
  used_[key] = true;
  const auto range = options.equal_range(key);
  if (range.first == range.second) return fallback;
  // Options sit in a multimap, so repeats survive parsing and are refused here; All is the getter
  // that accepts them.
  if (std::next(range.first) != range.second) Fail("option '" + key + "' given twice");
  return range.first->second;
}

float Statement::Number(const std::string& key, float fallback) const {
  return Has(key) ? ParseNumber(Text(key, "")) : fallback;
}

int Statement::Integer(const std::string& key, int fallback) const {
  if (!Has(key)) return fallback;
  // The fallback 0 is not used, since the option is known to be present.
  const float v = Number(key, 0);
  if (v != std::floor(v) || std::fabs(v) > 1e9f) Fail("option '" + key + "' is not a whole number");
  return static_cast<int>(v);
}

namespace {

std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, by)) parts.push_back(part);
  // getline yields nothing after a final separator, so the empty last part is added by hand:
  // "1,2," gives three parts, and ParseNumber then refuses the empty one. Empty text gives no
  // parts.
  if (!text.empty() && text.back() == by) parts.push_back("");
  return parts;
}

}  // namespace

std::vector<float> Statement::ParseNumbers(const std::string& commaSeparated) const {
  std::vector<float> out;
  for (const std::string& p : Split(commaSeparated, ',')) out.push_back(ParseNumber(p));
  return out;
}

std::vector<float> Statement::Numbers(const std::string& key) const {
  return Has(key) ? ParseNumbers(Text(key, "")) : std::vector<float>{};
}

std::vector<std::string> Statement::Texts(const std::string& key) const {
  if (!Has(key)) return {};
  return Split(Text(key, ""), ',');
}

std::vector<std::string> Statement::All(const std::string& key) const {
  used_[key] = true;
  std::vector<std::string> out;
  // Equal keys keep the order in which they were inserted, so the values come back as written on
  // the line.
  const auto range = options.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  return out;
}

void Statement::Finish() const {
  // Checks this statement's options only; children need their own call.
  for (const auto& option : options) {
    if (!used_.count(option.first)) Fail("'" + keyword + "' has no option '" + option.first + "'");
  }
}

namespace {

struct Token {
  std::string text;
  bool quoted = false;
  size_t keyLength = 0;  // length of "key" in key=value (an unquoted '=' before any quote), or 0
};

// Splits one line into tokens; a quoted stretch may sit inside a token (key="a b").
std::vector<Token> Tokenise(const std::string& line, const std::string& file, int number) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    if (line[i] == '#') break;
    Token t;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
      if (line[i] == '"') {
        // A quoted stretch joins the token without its quotes, so name="a b" becomes the text
        // name=a b with keyLength 4.
        const size_t close = line.find('"', i + 1);
        if (close == std::string::npos) throw assetkit::InputError(file, number, "unclosed quote");
        t.text += line.substr(i + 1, close - i - 1);
        t.quoted = true;
        i = close + 1;
      } else if (line[i] == '#') {
        // Leaves i on the '#', so the token so far is kept and the outer loop then ends the line.
        break;
      } else {
        // Only the first '=' splits: a=b=c is key a with value b=c. A quote before it makes the
        // token positional, so "a=b" in quotes is plain text.
        if (line[i] == '=' && !t.quoted && t.keyLength == 0 && !t.text.empty()) t.keyLength = t.text.size();
        t.text += line[i++];
      }
    }
    tokens.push_back(t);
  }
  return tokens;
}

}  // namespace

std::vector<Statement> ParseDescriptionText(const std::string& text, const std::string& file) {
  std::vector<Statement> top;
  std::vector<Statement*> open;  // the statements whose blocks are open, innermost last
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::vector<Token> tokens = Tokenise(line, file, number);
    if (tokens.empty()) continue;
    // A closing brace counts only when it is alone on its line and unquoted.
    if (tokens.size() == 1 && !tokens[0].quoted && tokens[0].text == "}") {
      if (open.empty()) throw assetkit::InputError(file, number, "'}' without an open block");
      open.pop_back();
      continue;
    }
    Statement s;
    s.file = file;
    s.line = number;
    s.keyword = tokens[0].text;
    if (s.keyword == "metadata") {
      // Cut from the line itself, not from the tokens, so quotes and '#' survive. The 8 is the
      // length of the keyword, and a '{' at the end stays text and opens no block.
      const size_t at = line.find("metadata") + 8;
      s.raw = line.substr(at);
      const size_t first = s.raw.find_first_not_of(" \t");
      s.raw = first == std::string::npos ? "" : s.raw.substr(first);
      while (!s.raw.empty() && (s.raw.back() == '\r' || s.raw.back() == ' ')) s.raw.pop_back();
    } else {
      if (!tokens.back().quoted && tokens.back().text == "{") {
        s.hasBlock = true;
        tokens.pop_back();
      }
      for (size_t k = 1; k < tokens.size(); ++k) {
        const Token& t = tokens[k];
        if (t.keyLength > 0) {
          s.options.emplace(t.text.substr(0, t.keyLength), t.text.substr(t.keyLength + 1));
        } else {
          s.args.push_back(t.text);
        }
      }
    }
    if (open.size() >= 64) throw assetkit::InputError(file, number, "blocks nest deeper than 64");
    std::vector<Statement>& into = open.empty() ? top : open.back()->children;
    into.push_back(std::move(s));
    // The pointer stays valid because, while this statement is open, new ones go into its children
    // and not into the vector that holds it. It must be taken after the push, when the statement
    // is in its final place.
    if (into.back().hasBlock) open.push_back(&into.back());
  }
  if (!open.empty()) {
    // Names the line where the innermost open block began, not the end of the file.
    throw assetkit::InputError(file, open.back()->line,
                               "the block of '" + open.back()->keyword + "' is never closed");
  }
  return top;
}

namespace {

std::vector<Statement> ParseFile(const std::string& path, int depth) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw assetkit::InputError(path, 0, "cannot read the scene description");
  std::ostringstream text;
  text << in.rdbuf();
  std::vector<Statement> top;
  for (Statement& s : ParseDescriptionText(text.str(), path)) {
    if (s.keyword != "include") {
      top.push_back(std::move(s));
      continue;
    }
    // The statements of another description, named relative to this one, in place of the line.
    s.ExpectArgs(1, 1);
    // No option has been read yet, so any option on an include line is refused.
    s.Finish();
    if (s.hasBlock) s.Fail("include takes no block");
    // The first file has depth 0. The limit also ends a ring of files that include one another.
    if (depth >= 8) s.Fail("includes nest deeper than 8");
    const size_t slash = path.find_last_of('/');
    // From scenes/main.txt, trees.txt becomes scenes/trees.txt; a name starting with '/' is used
    // as it stands. The joined name is passed on, so nested includes resolve against their own
    // file.
    const std::string name = s.Arg(0)[0] == '/' || slash == std::string::npos ? s.Arg(0) : path.substr(0, slash + 1) + s.Arg(0);
    for (Statement& included : ParseFile(name, depth + 1)) top.push_back(std::move(included));
  }
  return top;
}

}  // namespace

std::vector<Statement> ParseDescription(const std::string& path) { return ParseFile(path, 0); }

}  // namespace scenegen
