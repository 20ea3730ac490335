// Preparing an index's FOR condition text before it is compiled: the dBASE operators turned
// into SQL words, and the NOT DELETED() conjuncts that make an index leave out deleted records
// taken out of the filter. Both work on growable strings and never look inside quotes.
#pragma once
#include <string>

// Replaces .AND., .OR., .NOT. (in any case) and a `!` that is not part of `!=` by the words
// AND, OR, NOT with blanks around them; text inside '..', ".." and [..] is left as it is,
// and `!=` and `#` stay not-equal.
void massageForExpr(std::string& forExpression);

// Removes every top-level conjunct of the form NOT DELETED() (any spelling: .NOT., !, NOT,
// any case, blanks, enclosing parentheses, the DELE abbreviation) and returns true when one
// was removed: the index then leaves out deleted records. Any other use of DELETED() (alone,
// under OR, nested in a function) stays in the text and is evaluated on each record. Text the
// expression tokenizer rejects is left unchanged (its compile reports it).
bool stripDeletedFromForExpr(std::string& forExpression);
