#include "targets/target_filters.h"

#include <cstdint>
#include <string_view>

#include "cmdline/run_settings.h"
#include "expand/ea_list.h"
#include "platform/file_status.h"
#include "targets/match_name.h"

namespace {

/// The last component of `name`. A name from disk is split at '/' only (a
/// '\' is part of a name there); a typed name also at '\'.
std::string_view LastComponent(std::string_view name, bool fromDisk) {
  std::size_t separator = name.find_last_of(fromDisk ? std::string_view("/") : std::string_view("/\\"));
  return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

/// A time passes a row of limits when it is not before a set "after"
/// limit and not past a set "before" limit; both limits are inclusive.
bool TimeWithinLimits(std::int64_t time, const std::uint32_t (&limits)[2]) {
  if (limits[LIMIT_AFTER] != 0 && time < static_cast<std::int64_t>(limits[LIMIT_AFTER])) return false;
  if (limits[LIMIT_BEFORE] != 0 && time > static_cast<std::int64_t>(limits[LIMIT_BEFORE])) return false;
  return true;
}

bool AnyLimit(const std::uint32_t (&limits)[2]) { return limits[LIMIT_AFTER] != 0 || limits[LIMIT_BEFORE] != 0; }

bool AttributesPass(std::uint8_t attributes) {
  if (runSettings.attrRequired != 0 && (attributes & runSettings.attrRequired) != runSettings.attrRequired)
    return false;
  if (runSettings.attrForbidden != 0 && (attributes & runSettings.attrForbidden) != 0) return false;
  return true;
}

bool SizePasses(std::int64_t size) {
  if (runSettings.minSize > 0 && size < runSettings.minSize) return false;
  if (runSettings.maxSize > 0 && size > runSettings.maxSize) return false;
  return true;
}

/// Access and creation limits: the file status is read only when one is set.
bool StatusTimesPass(const std::string& name) {
  const auto& accessed = runSettings.timeLimits[TIME_ACCESSED];
  const auto& created = runSettings.timeLimits[TIME_CREATED];
  if (!AnyLimit(accessed) && !AnyLimit(created)) return true;
  FileTimes times;
  ReadFileTimes(name, times);  // unreadable: both times stay 0
  return TimeWithinLimits(times.accessed, accessed) && TimeWithinLimits(times.created, created);
}

/// +E / -E, with or without a name pattern. Leaves eaCount and
/// eaMatchIndex set for the expander.
bool ExtendedAttributesPass(const std::string& name) {
  if (runSettings.eaList) EaRead(runSettings.eaList, name);
  runSettings.eaCount = runSettings.eaList ? EaCount(runSettings.eaList) : 0;
  bool wanted = runSettings.eaCondition > 0;
  if (runSettings.eaPattern.empty()) return (runSettings.eaCount > 0) == wanted;
  ConvertLetters(runSettings.eaPattern, LETTERS_UPPER);
  // Attribute names keep their case here; both sides are upper-cased, so a
  // bracket of the pattern ignores case too.
  std::string upperName;
  for (int i = 1; i <= runSettings.eaCount; ++i) {
    const char* eaName = EaName(runSettings.eaList, i);
    if (!eaName) continue;
    upperName = eaName;
    ConvertLetters(upperName, LETTERS_UPPER);
    if (MatchName(runSettings.eaPattern, upperName, MATCH_STYLE_POSIX | MATCH_IGNORECASE) == 0) {
      runSettings.eaMatchIndex = i;
      break;
    }
  }
  return (runSettings.eaMatchIndex != 0) == wanted;
}

bool PosixPatternPasses(std::string_view lastComponent) {
  unsigned flags = MATCH_STYLE_POSIX | MATCH_PATHNAME | MATCH_PERIOD | runSettings.posixCaseFlag;
  return MatchName(runSettings.posixPattern, lastComponent, flags) == 0;
}

/// An absolute exclude path is compared with the whole name (and, through
/// MATCH_PATHPREFIX, excludes everything below it); any other exclude name
/// with the last component. A name from disk is matched as it is stored,
/// a '\' in it being no separator.
bool Excluded(const std::string& name, std::string_view lastComponent, bool fromDisk) {
  unsigned flags = runSettings.posixMatch
                       ? MATCH_STYLE_POSIX | MATCH_PATHNAME | MATCH_PERIOD | MATCH_PATHPREFIX | runSettings.posixCaseFlag
                       : MATCH_STYLE_OS2 | MATCH_PATHNAME | MATCH_PERIOD | MATCH_IGNORECASE | MATCH_PATHPREFIX;
  for (const std::string& exclude : runSettings.excludes) {
    std::string_view compared = !exclude.empty() && exclude.front() == '/' ? std::string_view(name) : lastComponent;
    if (MatchName(exclude, compared, fromDisk ? flags | MATCH_SLASH_ONLY : flags) == 0) return true;
  }
  return false;
}

bool KindPasses(const DirNode& entry) {
  if ((runSettings.targetKinds & KIND_FILES) && !(entry.attributes & ATTR_DIRECTORY)) return true;
  return (runSettings.targetKinds & KIND_DIRS) && (entry.marks & NODE_MATCHED);
}

}  // namespace

bool TargetPasses(const std::string& name, const DirNode* entry, ExpansionContext& context) {
  // The command file is never a target of its own run (names compare
  // exactly: file names here are case-sensitive).
  if (runSettings.outputOnly && runSettings.outputStream != stdout && name == runSettings.outputName) return false;
  if (entry) {
    if (!AttributesPass(entry->attributes)) return false;
    context.size = entry->size;
    if (!SizePasses(entry->size)) return false;
    context.time = entry->time;
    if (!TimeWithinLimits(entry->time, runSettings.timeLimits[TIME_MODIFIED])) return false;
    if (!StatusTimesPass(name)) return false;
    if (runSettings.eaCondition != 0 && !ExtendedAttributesPass(name)) return false;
  }
  if (runSettings.posixMatch || !runSettings.excludes.empty()) {
    std::string_view lastComponent = LastComponent(name, entry != nullptr);
    if (runSettings.posixMatch && !PosixPatternPasses(lastComponent)) return false;
    if (!runSettings.excludes.empty() && Excluded(name, lastComponent, entry != nullptr)) return false;
  }
  return !entry || KindPasses(*entry);
}
