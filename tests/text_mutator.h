// Random edits of statement text for the bounded mutation runs of the statement front end:
// pieces the front end looks at inserted, bytes cut, the text cut short, a run of it repeated,
// a byte replaced. Deterministic for a given generator.
#pragma once
#include <random>
#include <string>
#include <vector>

namespace dbftest {

// Pieces worth inserting: escape, quote and comment delimiters, legacy-clause punctuation and
// index names, special-statement words, odd bytes and a token longer than the tokenizer takes.
inline const std::vector<std::string>& statementPieces() {
  static const std::vector<std::string> pieces = {
      "{", "}", "(", ")", "'", "\"", "[", "]", "`", ",", "=", "/", ";", "{fn ", "{d ", "{ts ", "{oj ",
      "{escape ", "--", "/*", "*/", ".NDX", " FROM T (", " JOIN T (", "PACK ", "VERIFY ", "INDEX ", "\\", " ",
      "\x80", "\xff", std::string(1, '\0'), std::string(300, 'x')};
  return pieces;
}

// Applies 1 to `maxEdits` random edits to `s`.
inline void mutateStatement(std::string& s, std::mt19937& rng, int maxEdits) {
  const std::vector<std::string>& pieces = statementPieces();
  const int edits = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxEdits));
  for (int e = 0; e < edits; ++e) {
    const size_t at = rng() % (s.size() + 1);
    switch (rng() % 5) {
      case 0: s.insert(at, pieces[rng() % pieces.size()]); break;
      case 1: s.erase(at, rng() % 12); break;
      case 2: s.resize(at); break;
      case 3: s.insert(at, s.substr(rng() % (s.size() + 1), rng() % 40)); break;
      default:
        if (!s.empty()) s[rng() % s.size()] = static_cast<char>(rng());
        break;
    }
  }
}

}  // namespace dbftest
