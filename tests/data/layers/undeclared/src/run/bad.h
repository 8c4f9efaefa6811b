#pragma once
// run may not use expand: it is not among the folders run declares.
#include "expand/macro_expander.h"
