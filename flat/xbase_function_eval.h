// Evaluation of the built-in xBase functions (declared for the function table).
#pragma once
#include "flat/xbase_expr.h"

// Gives the evaluators one shared signature, so that the function table in xbase_functions.cpp can
// hold them as plain pointers. Each receives the evaluation context, the checked call node and a
// modifiable vector of argument values, writes its result to out and reports through UtStatus. A
// new function needs a declaration here, a definition and a table row. TRIM and RTRIM share
// xbRtrim, while IIF has a row but no evaluator here.
#define FLAT_XBASE_FUNCTION(name)                                                                         \
  UtStatus name(const FlatXbaseEvalContext& context, const FlatXbaseNode& call, std::vector<FlatXbaseValue>& args, \
                FlatXbaseValue& out)
FLAT_XBASE_FUNCTION(xbAbs);
FLAT_XBASE_FUNCTION(xbAlltrim);
FLAT_XBASE_FUNCTION(xbAsc);
FLAT_XBASE_FUNCTION(xbAt);
FLAT_XBASE_FUNCTION(xbBintoc);
FLAT_XBASE_FUNCTION(xbChr);
FLAT_XBASE_FUNCTION(xbCtod);
FLAT_XBASE_FUNCTION(xbDate);
FLAT_XBASE_FUNCTION(xbDay);
FLAT_XBASE_FUNCTION(xbDeleted);
FLAT_XBASE_FUNCTION(xbDescend);
FLAT_XBASE_FUNCTION(xbDtoc);
FLAT_XBASE_FUNCTION(xbDtos);
FLAT_XBASE_FUNCTION(xbEmpty);
FLAT_XBASE_FUNCTION(xbInt);
FLAT_XBASE_FUNCTION(xbIsnull);
FLAT_XBASE_FUNCTION(xbLeft);
FLAT_XBASE_FUNCTION(xbLen);
FLAT_XBASE_FUNCTION(xbLower);
FLAT_XBASE_FUNCTION(xbLtrim);
FLAT_XBASE_FUNCTION(xbMonth);
FLAT_XBASE_FUNCTION(xbNvl);
FLAT_XBASE_FUNCTION(xbPadl);
FLAT_XBASE_FUNCTION(xbPadr);
FLAT_XBASE_FUNCTION(xbRecno);
FLAT_XBASE_FUNCTION(xbReplicate);
FLAT_XBASE_FUNCTION(xbRight);
FLAT_XBASE_FUNCTION(xbRound);
FLAT_XBASE_FUNCTION(xbRtrim);
FLAT_XBASE_FUNCTION(xbSpace);
FLAT_XBASE_FUNCTION(xbStr);
FLAT_XBASE_FUNCTION(xbStrzero);
FLAT_XBASE_FUNCTION(xbSubstr);
FLAT_XBASE_FUNCTION(xbTtoc);
FLAT_XBASE_FUNCTION(xbUpper);
FLAT_XBASE_FUNCTION(xbVal);
FLAT_XBASE_FUNCTION(xbYear);
