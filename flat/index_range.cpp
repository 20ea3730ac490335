// Index ranges are plain holders; see index_range.h.
#include "flat/index_range.h"
