/*
 * Throws each fatal error as a FatalError, with or without a message.
 */
#include "common/fatal_error.h"

void ErrorExit(ReturnCode code, std::string_view message) { throw FatalError(code, std::string(message)); }

void ErrorExit(ReturnCode code) { throw FatalError(code, std::nullopt); }
