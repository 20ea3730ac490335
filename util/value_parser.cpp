/*
 * Turns a connection string into an ordered list of keyword and value entries, then answers
 * lookups, edits and checks on that list. Declared aliases let a keyword and its abbreviation name
 * the same attribute; they survive a new parse, and may be declared before or after it. Lookups,
 * duplicate removal and edits all compare names through the same alias-aware test. The checks for
 * unknown keywords and refused values instead compare entries with the declarations themselves, so
 * they depend on the attributes having been added first.
 */
#include "util/value_parser.h"

#include "util/error.h"
#include "util/strings.h"
#include "util/tokenizer.h"

namespace {

std::string_view trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && utIsTokenSpace(s[b])) ++b;
  while (e > b && utIsTokenSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

// Two names match when they are equal without regard to ASCII case, or when both belong to one
// alias, in either role. Empty alias fields are skipped so that a missing abbreviation cannot
// match an empty name.
bool UtValueParser::sameAttribute(std::string_view a, std::string_view b) const {
  if (strCompareCi(a, b) == 0) return true;
  for (const Alias& alias : Aliases) {
    const bool aIn = (!alias.Keyword.empty() && strCompareCi(a, alias.Keyword) == 0) ||
                     (!alias.Abbreviation.empty() && strCompareCi(a, alias.Abbreviation) == 0);
    const bool bIn = (!alias.Keyword.empty() && strCompareCi(b, alias.Keyword) == 0) ||
                     (!alias.Abbreviation.empty() && strCompareCi(b, alias.Abbreviation) == 0);
    if (aIn && bIn) return true;
  }
  return false;
}

const UtValueParser::Entry* UtValueParser::find(std::string_view name) const {
  for (const Entry& e : Entries)
    if (sameAttribute(e.Key, name)) return &e;
  return nullptr;
}

UtValueParser::Entry* UtValueParser::find(std::string_view name) {
  return const_cast<Entry*>(static_cast<const UtValueParser*>(this)->find(name));
}

// Scans one segment per round and collects into a local list that replaces Entries only at the
// end; since Entries is cleared first, a syntax error leaves the parser empty, not half filled.
// With ";" as Separator, "A=x;;B={p;q}}r}" gives A the value "x", skips the empty segment and
// gives B the value "p;q}r".
UtStatus UtValueParser::parse(std::string_view text) {
  Entries.clear();
  if (text.size() > UT_MAX_ATTRIBUTES_LENGTH) {
    utAddError(UT_ERR_ATTRIBUTES_TOO_LONG) << ": the connection string has " << text.size()
                                           << " bytes, more than " << UT_MAX_ATTRIBUTES_LENGTH;
    return UTFAILURE;
  }
  std::vector<Entry> parsed;
  size_t i = 0;
  auto fail = [&](size_t at, std::string_view why) {
    utAddError(UT_ERR_ATTRIBUTE_SYNTAX) << ": connection string: " << why << " at offset " << at;
    return UTFAILURE;
  };
  while (i < text.size()) {
    const size_t start = i;
    // The key ends at the first "=", so later ones belong to the value: "A=b=c" gives "b=c".
    size_t eq = i;
    while (eq < text.size() && text[eq] != '=' && text[eq] != Separator) ++eq;
    if (eq >= text.size() || text[eq] == Separator) {
      // Only blank segments may lack "=". The offset reported is the start of the segment, so
      // "A=x;foo" fails at offset 4.
      if (!trimmed(text.substr(start, eq - start)).empty()) return fail(start, "an attribute without \"=\"");
      i = eq + 1;  // an empty segment
      continue;
    }
    const std::string_view key = trimmed(text.substr(start, eq - start));
    if (key.empty()) return fail(start, "an empty keyword");

    size_t v = eq + 1;
    while (v < text.size() && utIsTokenSpace(text[v])) ++v;
    std::string value;
    // A brace opens a quoted value only as the first non-blank byte. Inside it, separators and
    // outer blanks are kept, and "}}" stands for one "}".
    if (v < text.size() && text[v] == '{') {
      size_t j = v + 1;
      bool closed = false;
      while (j < text.size()) {
        if (text[j] == '}') {
          if (j + 1 < text.size() && text[j + 1] == '}') {
            value += '}';
            j += 2;
            continue;
          }
          closed = true;
          ++j;
          break;
        }
        value += text[j++];
      }
      if (!closed) return fail(v, "an unclosed \"{\"");
      while (j < text.size() && utIsTokenSpace(text[j])) ++j;
      if (j < text.size() && text[j] != Separator) return fail(j, "text after a closing \"}\"");
      // Steps over the separator. At the end of the text this goes one past its size, which the
      // loop condition tolerates.
      i = j + 1;
    } else {
      size_t j = v;
      while (j < text.size() && text[j] != Separator) ++j;
      value = std::string(trimmed(text.substr(v, j - v)));
      i = j + 1;
    }
    bool seen = false;
    // The test uses the aliases known now; duplicates under names declared later are merged by
    // addAttribute.
    for (const Entry& e : parsed) seen = seen || sameAttribute(e.Key, key);
    if (!seen) parsed.push_back(Entry{std::string(key), std::move(value)});  // the first one wins
  }
  Entries = std::move(parsed);
  return UTSUCCESS;
}

void UtValueParser::addAttribute(std::string_view keyword, std::string_view abbreviation, std::string_view accepted) {
  Aliases.push_back(Alias{std::string(keyword), std::string(abbreviation), std::string(accepted)});
  // Entries given under both names now denote one attribute: keep the first.
  for (size_t i = 0; i < Entries.size(); ++i)
    for (size_t j = Entries.size(); j-- > i + 1;)
      if (sameAttribute(Entries[i].Key, Entries[j].Key)) Entries.erase(Entries.begin() + static_cast<long>(j));
}

// Null means the attribute is absent, while an attribute with an empty value gives "". The pointer
// refers to the stored entry, so a later change to the entries can invalidate it.
const char* UtValueParser::getValue(std::string_view name) const {
  const Entry* e = find(name);
  return e ? e->Value.c_str() : nullptr;
}

bool UtValueParser::isAttributeValue(std::string_view name, std::string_view value) const {
  const Entry* e = find(name);
  return e && strCompareCi(e->Value, value) == 0;
}

// Matches either name even if the pair was never declared as an alias. The earliest matching entry
// wins, whichever of the two names it uses. A null value pointer asks only whether the attribute
// is present.
bool UtValueParser::getConnectionValue(std::string_view abbreviation, std::string_view keyword,
                                       const char* defaultValue, const char** value) const {
  for (const Entry& e : Entries) {
    if ((!keyword.empty() && sameAttribute(e.Key, keyword)) ||
        (!abbreviation.empty() && sameAttribute(e.Key, abbreviation))) {
      if (value) *value = e.Value.c_str();
      return true;
    }
  }
  if (value) *value = defaultValue;
  return false;
}

void UtValueParser::setValue(std::string_view keyword, std::string_view value) {
  if (Entry* e = find(keyword)) {
    // The entry keeps its position and the spelling of its key, even when it was found through its
    // other name.
    e->Value.assign(value);
    return;
  }
  Entries.push_back(Entry{std::string(keyword), std::string(value)});
}

bool UtValueParser::removeValue(std::string_view name) {
  const size_t before = Entries.size();
  std::erase_if(Entries, [&](const Entry& e) { return sameAttribute(e.Key, name); });
  return Entries.size() != before;
}

// Writes the entries in their stored order, bracing values that parse would otherwise cut, trim or
// misread. A value "a}b" becomes "{a}}b}", which parse reads back as "a}b".
std::string UtValueParser::getOutputString() const {
  std::string out;
  for (const Entry& e : Entries) {
    if (!out.empty()) out += Separator;
    out += e.Key;
    out += '=';
    const std::string& v = e.Value;
    const bool braced = v.find(Separator) != std::string::npos || v.find('{') != std::string::npos ||
                        v.find('}') != std::string::npos || (!v.empty() && (utIsTokenSpace(v.front()) ||
                                                                            utIsTokenSpace(v.back())));
    if (!braced) {
      out += v;
      continue;
    }
    out += '{';
    for (char c : v) {
      out += c;
      if (c == '}') out += '}';
    }
    out += '}';
  }
  return out;
}

// Sets `on` only when a whole word matches, ignoring ASCII case and outer white space; otherwise
// it returns false and leaves `on` as it was.
bool utParseSwitch(std::string_view text, bool& on) {
  static const char* const OnWords[] = {"1", "Yes", "Y", "True", "On"};
  static const char* const OffWords[] = {"0", "No", "N", "False", "Off"};
  const std::string_view t = trimmed(text);
  for (const char* w : OnWords)
    if (strCompareCi(t, w) == 0) return on = true, true;
  for (const char* w : OffWords)
    if (strCompareCi(t, w) == 0) return on = false, true;
  return false;
}

namespace {

bool acceptedValue(std::string_view accepted, std::string_view value) {
  // An attribute declared without a list of accepted values takes anything.
  if (accepted.empty()) return true;
  bool on = false;
  if (accepted == UT_VALUES_SWITCH) return utParseSwitch(value, on);
  if (accepted == UT_VALUES_NUMBER) {
    const std::string_view t = trimmed(value);
    // Nine digits at most keeps the number within 999999999, which fits a signed 32-bit integer.
    // Signs and decimal points are refused.
    return !t.empty() && t.size() <= 9 && t.find_first_not_of("0123456789") == std::string_view::npos;
  }
  size_t begin = 0;
  // Using <= lets an empty last alternative count: with "A|" the second round starts at 2, the
  // size, and compares with "", so an empty value is accepted.
  while (begin <= accepted.size()) {
    size_t end = accepted.find('|', begin);
    if (end == std::string_view::npos) end = accepted.size();
    if (strCompareCi(trimmed(value), accepted.substr(begin, end - begin)) == 0) return true;
    begin = end + 1;
  }
  return false;
}

std::string acceptedText(std::string_view accepted) {
  if (accepted == UT_VALUES_SWITCH) return "1/0, Yes/No, True/False, On/Off";
  if (accepted == UT_VALUES_NUMBER) return "a number";
  std::string text;
  for (char c : accepted) text += c == '|' ? std::string(", ") : std::string(1, c);
  return text;
}

}  // namespace

std::vector<std::string> UtValueParser::getUnknownKeywords() const {
  std::vector<std::string> unknown;
  for (const Entry& e : Entries) {
    bool declared = false;
    for (const Alias& a : Aliases)
      declared = declared || (!a.Keyword.empty() && strCompareCi(e.Key, a.Keyword) == 0) ||
                 (!a.Abbreviation.empty() && strCompareCi(e.Key, a.Abbreviation) == 0);
    if (!declared) unknown.push_back(e.Key);
  }
  return unknown;
}

// Reports the first entry, in stored order, whose value its declaration refuses, and leaves the
// outputs untouched when there is none. Entries that no alias names are passed over here;
// getUnknownKeywords lists those.
bool UtValueParser::findRefusedValue(std::string& keyword, std::string& value, std::string& accepted) const {
  for (const Entry& e : Entries) {
    for (const Alias& a : Aliases) {
      const bool names = (!a.Keyword.empty() && strCompareCi(e.Key, a.Keyword) == 0) ||
                         (!a.Abbreviation.empty() && strCompareCi(e.Key, a.Abbreviation) == 0);
      if (!names || a.Accepted.empty()) continue;
      // The first matching alias with a list decides, so once it accepts the value, later aliases
      // for the same name are not consulted.
      if (acceptedValue(a.Accepted, e.Value)) break;
      // Prefers the declared keyword, so an entry given by its abbreviation is reported under the
      // full name.
      keyword = a.Keyword.empty() ? e.Key : a.Keyword;
      value = e.Value;
      accepted = acceptedText(a.Accepted);
      return true;
    }
  }
  return false;
}
