// FlatDescriptor: a statement the engine does not run in SQLite but hands to the driver (the
// data-definition statements and the driver's special statements). The statement's factory
// operation allocates it, parse() is given the statement text, then execute() runs it, as often
// as the statement is executed. Both return UTFAILURE after recording one error.
#pragma once
#include <string_view>

#include "util/status.h"

class FlatDescriptor {
 public:
  FlatDescriptor() = default;
  virtual ~FlatDescriptor() = default;
  FlatDescriptor(const FlatDescriptor&) = delete;
  FlatDescriptor& operator=(const FlatDescriptor&) = delete;

  virtual UtStatus parse(std::string_view text) = 0;
  virtual UtStatus execute() = 0;
};
