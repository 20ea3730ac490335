// Declarations of framework pieces built on other branches (SQLGetInfo defaults, ODBC 2 state
// translation) until their headers land here. Removed when they do.
#pragma once
#include <string>

#include "base/type_info.h"

bool baseDefaultInfo(U16 infoType, BaseInfoValue& value);
void translate3SQLStateTo2SQLState(char state[6]);
