#pragma once
/// The text each wildcard of a target pattern matched, for %w0..%w9.

#include <string_view>

#include "expand/macro_expander.h"

/// Fills context.captures and context.captureCount from `pattern` and
/// context.name + context.ext. Slot k gets the text of the (k+1)-th wildcard
/// (an empty text when it matched nothing); slots past the last wildcard are
/// left empty (nullopt). captureCount becomes the number of wildcards, which
/// may exceed MAX_CAPTURES, or -1 when there are none. Wildcards are '?',
/// '*' and, under runSettings.posixMatch, bracket expressions.
void CaptureWildcards(std::string_view pattern, ExpansionContext& context);
