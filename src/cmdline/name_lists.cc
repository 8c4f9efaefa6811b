#include "cmdline/name_lists.h"

#include "cmdline/run_settings.h"

// Placeholder until the name lists land: names are stored as typed.
void AddString(NameList& list, std::string_view name) { list.emplace_back(name); }
void ReadListFile(NameList&, const std::string&) {}
void AddEnv(EnvSettings& list, std::string_view setting) {
  list.push_back(EnvSetting{std::string(setting), runSettings.envExpand, {}});
}
std::string AbsolutePath(std::string_view name) { return std::string(name); }
