/*
 * Defines the one settings object that the header declares extern.
 */
#include "cmdline/run_settings.h"

RunSettings runSettings;
