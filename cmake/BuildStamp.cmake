# Writes generated/cmdall_version.h: the version of project(), and the date
# and time of the build stamp in the banner's form ("Nov  6 1997 13:05:09",
# UTC). string(TIMESTAMP) takes SOURCE_DATE_EPOCH when it is set, so a
# package built twice from the same source gets the same stamp.

set(CMDALL_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)

string(TIMESTAMP cmdall_month "%m" UTC)
string(TIMESTAMP cmdall_day "%d" UTC)
string(TIMESTAMP cmdall_year "%Y" UTC)
string(TIMESTAMP CMDALL_BUILD_TIME "%H:%M:%S" UTC)

# Month names in English whatever the locale; the day right-aligned in two.
set(cmdall_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
math(EXPR cmdall_month_index "${cmdall_month} - 1")
list(GET cmdall_months ${cmdall_month_index} cmdall_month_name)
string(REGEX REPLACE "^0" " " cmdall_day "${cmdall_day}")
set(CMDALL_BUILD_DATE "${cmdall_month_name} ${cmdall_day} ${cmdall_year}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/cmdall_version.h.in ${CMDALL_GENERATED_DIR}/cmdall_version.h @ONLY)
