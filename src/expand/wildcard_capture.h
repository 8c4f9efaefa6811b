#pragma once
/// The text each wildcard of a target pattern matched, for %w0..%w9.

#include <string_view>

#include "expand/macro_expander.h"

/// Fills context.captures and context.captureCount from `pattern` and
/// context.name + context.ext.
void CaptureWildcards(std::string_view pattern, ExpansionContext& context);
