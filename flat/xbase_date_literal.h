// The content of an xBase {..} literal: empty (the blank date), ^yyyy-mm-dd (separators - / .)
// with an optional time hh[:mm[:ss]] [AM|PM] (a datetime), or mm/dd/yy[yy] (two-digit years
// are 19yy). False when it is none of them or names no real date or time.
#pragma once
#include <string_view>

#include "flat/xbase_value.h"

bool flatXbaseParseDateLiteral(std::string_view content, FlatXbaseValue& value);
