#include "filter/target_filters.h"

#include <cstdint>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "expand/ea_list.h"
#include "match/match_name.h"
#include "platform/file_status.h"

namespace {

/// The last component of `name`. A name from disk is split at '/' only (a
/// '\' is part of a name there); a typed name also at '\'.
std::string_view LastComponent(std::string_view name, bool fromDisk) {
  std::size_t separator = name.find_last_of(fromDisk ? std::string_view("/") : std::string_view("/\\"));
  return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

/// A time passes a row of limits when it is not before a set "after"
/// limit and not past a set "before" limit; both limits are inclusive.

bool TimeWithinLimits(std::int64_t time, const TimeLimit& limit) {
  if (limit.after != 0 && time < static_cast<std::int64_t>(limit.after)) return false;
  if (limit.before != 0 && time > static_cast<std::int64_t>(limit.before)) return false;
  return true;
}

bool AttributesPass(const RunSettings& settings, Attributes attributes) {
  if (settings.attrRequired != 0 && (attributes & settings.attrRequired) != settings.attrRequired) return false;
  if (settings.attrForbidden != 0 && (attributes & settings.attrForbidden) != 0) return false;
  return true;
}

bool SizePasses(const RunSettings& settings, std::int64_t size) {
  if (settings.minSize > 0 && size < settings.minSize) return false;
  if (settings.maxSize > 0 && size > settings.maxSize) return false;
  return true;
}

/// Access and creation limits: the file status is read only when one is set.
bool StatusTimesPass(const RunSettings& settings, const std::string& name, std::string& report) {
  if (!settings.accessed.IsSet() && !settings.created.IsSet()) return true;
  FileTimes times;
  if (!ReadFileTimes(name, times)) {
    // Unknown times pass no limit: the entry is reported and passed over.
    report.append(name.c_str()).append(": ").append(std::strerror(errno)).push_back('\n');
    return false;
  }
  return TimeWithinLimits(times.accessed, settings.accessed) && TimeWithinLimits(times.created, settings.created);
}

/// +E / -E, with or without a name pattern. Leaves eaCount and eaMatchIndex
/// of the context set for the expander.
bool ExtendedAttributesPass(const RunSettings& settings, const std::string& name, ExpansionContext& context) {
  if (context.eaList) EaRead(context.eaList, name);
  context.eaCount = context.eaList ? EaCount(context.eaList) : 0;
  bool wanted = settings.eaCondition == EaCondition::kRequired;
  if (settings.eaPattern.empty()) return (context.eaCount > 0) == wanted;
  // Attribute names keep their case here; both sides are upper-cased, so a
  // bracket of the pattern ignores case too.
  std::string upperPattern = settings.eaPattern;
  ConvertLetters(upperPattern, LetterMode::kUpper);
  std::string upperName;
  for (int i = 1; i <= context.eaCount; ++i) {
    const char* eaName = EaName(context.eaList, i);
    if (!eaName) continue;
    upperName = eaName;
    ConvertLetters(upperName, LetterMode::kUpper);
    if (settings.Matchers().attribute.Matches(upperPattern, upperName)) {
      context.eaMatchIndex = i;
      break;
    }
  }
  return (context.eaMatchIndex != 0) == wanted;
}

bool PosixPatternPasses(const RunSettings& settings, std::string_view pattern, std::string_view lastComponent) {
  return settings.Matchers().pattern.Matches(pattern, lastComponent);
}

/// An absolute exclude path is compared with the whole name (and, through
/// matching a leading directory, excludes everything below it); any other exclude name
/// with the last component. A name from disk is matched as it is stored,
/// a '\' in it being no separator.
bool Excluded(const RunSettings& settings, const std::string& name, std::string_view lastComponent, bool fromDisk) {
  const NameMatchers matchers = settings.Matchers();
  const NameMatcher& matcher = fromDisk ? matchers.excludeOnDisk : matchers.exclude;
  for (const std::string& exclude : settings.excludes) {
    std::string_view compared = !exclude.empty() && exclude.front() == '/' ? std::string_view(name) : lastComponent;
    if (matcher.Matches(exclude, compared)) return true;
  }
  return false;
}

/// Whether the entry `name` is the -o file under another name: a hard link
/// to it, or a symlink that leads to it. Only an entry with the file's
/// inode number, or a symlink, costs a status read.
bool IsOutputFile(const FileIdentity& output, const std::string& name, const DirNode& node) {
  if (node.inode == output.inode) return ReadFileIdentity(name, false) == output;
  bool other = (node.attributes & ATTR_SYSTEM) && !(node.attributes & ATTR_DIRECTORY);
  return other && ReadFileIdentity(name, true) == output;
}

bool KindPasses(const RunSettings& settings, const WalkedEntry& entry) {
  if (settings.filesAreTargets && !(entry.node.attributes & ATTR_DIRECTORY)) return true;
  return settings.directoriesAreTargets && entry.matchesMask;
}

}  // namespace

bool TargetPasses(const RunSettings& settings, const std::string& name, const WalkedEntry* entry,
                  std::optional<std::string_view> posixPattern, ExpansionContext& context, std::string& report,
                  const FileIdentity* outputFile) {
  // The command file is never a target of its own run (names compare
  // exactly: file names here are case-sensitive).
  if (settings.outputOnly && !settings.outputToStdout && name == settings.outputName) return false;
  if (entry) {
    const DirNode& node = entry->node;
    if (outputFile && settings.outputOnly && IsOutputFile(*outputFile, name, node)) return false;
    if (!AttributesPass(settings, node.attributes)) return false;
    context.size = node.size;
    if (!SizePasses(settings, node.size)) return false;
    context.time = node.time;
    if (!TimeWithinLimits(node.time, settings.modified)) return false;
    if (!StatusTimesPass(settings, name, report)) return false;
    if (settings.eaCondition != EaCondition::kNone && !ExtendedAttributesPass(settings, name, context)) return false;
  }
  if (settings.posixMatch || !settings.excludes.empty()) {
    std::string_view lastComponent = LastComponent(name, entry != nullptr);
    if (settings.posixMatch && posixPattern && !PosixPatternPasses(settings, *posixPattern, lastComponent))
      return false;
    if (!settings.excludes.empty() && Excluded(settings, name, lastComponent, entry != nullptr)) return false;
  }
  return !entry || KindPasses(settings, *entry);
}

FilterNeeds FiltersNeed(const RunSettings& settings) {
  FilterNeeds needs;
  needs.status = settings.minSize > 0 || settings.maxSize > 0 || settings.modified.IsSet() ||
                 ((settings.attrRequired | settings.attrForbidden) & ATTR_READONLY);
  needs.beyondTheEntry = settings.eaCondition != EaCondition::kNone;
  return needs;
}
