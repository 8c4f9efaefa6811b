#include "expand/wildcard_capture.h"

// Placeholder until the capture lands.
void CaptureWildcards(std::string_view, ExpansionContext& context) { context.captureCount = -1; }
