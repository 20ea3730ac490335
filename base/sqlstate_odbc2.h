// ODBC 3 to ODBC 2 SQLSTATE translation, for applications that asked for ODBC 2 behaviour.
#pragma once

// Replaces an ODBC 3 SQLSTATE by its ODBC 2 form in place; states that are the same in both
// versions (or have no ODBC 2 form) are left as they are. `state` holds five characters and
// a NUL.
void translate3SQLStateTo2SQLState(char state[6]);
