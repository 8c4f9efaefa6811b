#pragma once
// walk is below dispatch.
#include "dispatch/process_target.h"
