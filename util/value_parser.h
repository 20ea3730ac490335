// UtValueParser: the attributes of an ODBC connection string "KEY=value;KEY2={va;lue}".
// Keywords compare ASCII case-insensitively; a declared keyword and its abbreviation name one
// attribute; the first occurrence of an attribute wins. A malformed or over-long string is
// rejected whole with one error; the parser then holds no attributes.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/status.h"
#include "util/types.h"

// Value sets of addAttribute.
constexpr std::string_view UT_VALUES_SWITCH = "<switch>";
constexpr std::string_view UT_VALUES_NUMBER = "<number>";

// The longest connection string accepted, in bytes.
constexpr size_t UT_MAX_ATTRIBUTES_LENGTH = 65536;

class UtValueParser {
 public:
  // `separator` parts the attributes (";" for connection strings).
  explicit UtValueParser(char separator = ';') : Separator(separator) {}

  // Replaces the attributes with those of `text`. A value in braces may hold the separator,
  // "=" and "{"; "}}" inside stands for "}". White space around keywords and unbraced values
  // is dropped; empty segments (";;") are skipped. UT_ERR_ATTRIBUTES_TOO_LONG above
  // UT_MAX_ATTRIBUTES_LENGTH bytes; UT_ERR_ATTRIBUTE_SYNTAX for a segment without "=", an empty
  // keyword, an unclosed brace or text after a closing brace.
  UtStatus parse(std::string_view text);

  // Declares that `keyword` and `abbreviation` name the same attribute (either may be empty),
  // and the values it accepts: empty (any text), UT_VALUES_SWITCH (utParseSwitch),
  // UT_VALUES_NUMBER (decimal digits) or the accepted words separated by '|' ("NONE|RECORD|
  // FILE", compared ignoring ASCII case). May come before or after parse.
  void addAttribute(std::string_view keyword, std::string_view abbreviation, std::string_view accepted = {});

  // The keywords given that no declaration names, in their order.
  std::vector<std::string> getUnknownKeywords() const;
  // The first attribute given whose value its declaration does not accept: false when there
  // is none, else its keyword as given, the value, and the accepted values as text
  // ("NONE, RECORD, FILE"; "1/0, Yes/No, True/False, On/Off"; "a number").
  bool findRefusedValue(std::string& keyword, std::string& value, std::string& accepted) const;

  // The value of the attribute `name` (a keyword, an abbreviation or any other key); null
  // when absent, "" when given empty. Valid until the next parse, setValue or removeValue.
  const char* getValue(std::string_view name) const;
  bool hasValue(std::string_view name) const { return getValue(name) != nullptr; }
  // True when the attribute is present and its value equals `value` ignoring ASCII case.
  bool isAttributeValue(std::string_view name, std::string_view value) const;

  // The value given for `keyword` or `abbreviation` (whichever comes first in the string),
  // else `defaultValue`; *value is null when absent and no default. Returns true when the
  // string gave the value.
  bool getConnectionValue(std::string_view abbreviation, std::string_view keyword, const char* defaultValue,
                          const char** value) const;

  // Sets an attribute's value in place (where it was first given) or appends it.
  void setValue(std::string_view keyword, std::string_view value);
  // Drops every occurrence of an attribute; true when one was there.
  bool removeValue(std::string_view name);

  // The attributes in their order, each once ("KEY=value;..."), values braced where they
  // hold the separator, a brace or surrounding white space ("}" doubled inside).
  std::string getOutputString() const;

  size_t getCount() const { return Entries.size(); }
  void clear() { Entries.clear(); }

 private:
  struct Entry {
    std::string Key;
    std::string Value;
  };
  struct Alias {
    std::string Keyword;
    std::string Abbreviation;
    std::string Accepted;
  };
  bool sameAttribute(std::string_view a, std::string_view b) const;
  const Entry* find(std::string_view name) const;
  Entry* find(std::string_view name);

  char Separator;
  std::vector<Entry> Entries;  // the first occurrence of each attribute only
  std::vector<Alias> Aliases;
};

// A switch as unixODBC users write it: 1/0, Yes/No, True/False, On/Off in any case (also Y/N).
// False, leaving `on` unchanged, for any other text.
bool utParseSwitch(std::string_view text, bool& on);
