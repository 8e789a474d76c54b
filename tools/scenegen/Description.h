// The scene description language: a line-oriented text file of statements.
//
//   keyword positional... key=value... [{]
//     child statements
//   }
//
// '#' starts a comment outside quotes; "double quotes" hold text with blanks; a statement that
// ends in '{' owns the statements up to the matching '}'. The keyword "metadata" takes the rest
// of its line as raw text (JSON). Every statement remembers its file and line, so whatever reads
// it can name both in an error.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "AssetFile.h"

namespace scenegen {

struct Vec3;

class Statement {
 public:
  std::string keyword;
  std::vector<std::string> args;
  std::multimap<std::string, std::string> options;
  std::string raw;  // text after the keyword, for "metadata"
  std::vector<Statement> children;
  std::string file;
  int line = 0;
  bool hasBlock = false;

  [[noreturn]] void Fail(const std::string& message) const;

  // Positional arguments.
  void ExpectArgs(size_t min, size_t max) const;
  const std::string& Arg(size_t i) const;
  float Number(size_t i) const;
  int Integer(size_t i) const;

  // key=value options; every option read is marked, and Finish() refuses the rest.
  bool Has(const std::string& key) const;
  std::string Text(const std::string& key, const std::string& fallback) const;
  float Number(const std::string& key, float fallback) const;
  int Integer(const std::string& key, int fallback) const;
  std::vector<float> Numbers(const std::string& key) const;  // comma separated; empty if absent
  std::vector<std::string> Texts(const std::string& key) const;  // comma separated
  std::vector<std::string> All(const std::string& key) const;    // every occurrence
  void Finish() const;  // fails on an option nobody asked for (a misspelt key)

  float ParseNumber(const std::string& text) const;
  std::vector<float> ParseNumbers(const std::string& commaSeparated) const;

 private:
  mutable std::map<std::string, bool> used_;
};

// Reads the whole file into top-level statements, a top-level "include <file>" replaced by that
// file's statements (named relative to the including file); throws assetkit::InputError on
// syntax errors.
std::vector<Statement> ParseDescription(const std::string& path);
std::vector<Statement> ParseDescriptionText(const std::string& text, const std::string& file);

}  // namespace scenegen
