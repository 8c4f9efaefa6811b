#include "expand/time_stamp.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <limits>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/civil_date.h"
#include "platform/clock.h"

namespace {

const TimeStampForm kForms[] = {TimeStampForm::kFull, TimeStampForm::kUnix, TimeStampForm::kDate,
                                TimeStampForm::kIsoUnix};

/// Sets TZ for the test and back to UTC after it.
class InZone {
 public:
  explicit InZone(const char* zone) {
    setenv("TZ", zone, 1);
    InitTimeZone();
  }
  ~InZone() {
    setenv("TZ", "UTC", 1);
    InitTimeZone();
  }
};

/// Every form of `seconds` by hand and by strftime; the first difference.
std::string Mismatch(std::int64_t seconds, LocalOffsets& offsets) {
  for (TimeStampForm form : kForms) {
    std::string ours;
    AppendTimeStamp(ours, seconds, form, offsets);
    std::string theirs = FormatLocalTime(seconds, TimeStampFormat(form));
    if (ours != theirs) return std::to_string(seconds) + ": " + ours + " != " + theirs;
  }
  return std::string();
}

/// Times around every change of the zone's offset in the years files carry,
/// a regular sweep and random times, in an order that jumps about.
std::vector<std::int64_t> SweepTimes() {
  std::vector<std::int64_t> times = {0, -1, 1, 951782400, 951868799, 4107542399, 253402300799, -62135596800};
  for (std::int64_t t = -2208988800; t < 4102444800; t += 3 * 86400 + 3599) times.push_back(t);
  std::mt19937_64 random(1994);
  for (int i = 0; i < 20000; ++i) times.push_back(static_cast<std::int64_t>(random() % 8000000000ull) - 2000000000);
  std::shuffle(times.begin(), times.end(), random);
  return times;
}

/// The seconds around every offset change between 1900 and 2100, and
/// around the hour before it (the hour that a change back repeats).
std::vector<std::int64_t> ChangeTimes() {
  std::vector<std::int64_t> times;
  constexpr std::int64_t kStep = 6 * 3600;
  std::int64_t previous = 0;
  LocalOffsetAt(-2208988800, previous);
  for (std::int64_t t = -2208988800 + kStep; t < 4102444800; t += kStep) {
    std::int64_t offset = 0;
    if (!LocalOffsetAt(t, offset) || offset == previous) continue;
    previous = offset;
    // The first second of the new offset.
    std::int64_t before = t - kStep, after = t;
    while (after - before > 1) {
      std::int64_t middle = before + (after - before) / 2, found = 0;
      LocalOffsetAt(middle, found);
      (found == offset ? after : before) = middle;
    }
    for (std::int64_t s = after - 2; s <= after + 2; ++s) times.push_back(s);
    for (std::int64_t s = after - 3602; s <= after - 3598; ++s) times.push_back(s);
  }
  return times;
}

TEST(TimeStampTest, EveryFormAsStrftimeWritesItInZonesWithAndWithoutSummerTime) {
  const char* zones[] = {
      "UTC",          "Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3", "America/St_Johns", "Australia/Lord_Howe",
      "Asia/Kolkata", "<-0330>3:30"};
  for (const char* zone : zones) {
    InZone in(zone);
    LocalOffsets offsets;
    int failures = 0;
    for (std::int64_t t : SweepTimes()) {
      std::string mismatch = Mismatch(t, offsets);
      if (!mismatch.empty() && ++failures <= 3) ADD_FAILURE() << zone << " " << mismatch;
    }
    // Fresh offsets, so that the changes are met first from both sides.
    LocalOffsets fresh;
    std::vector<std::int64_t> changes = ChangeTimes();
    bool changesOffset = std::string(zone) != "UTC" && std::string(zone) != "Asia/Kolkata" && zone[0] != '<';
    if (changesOffset) {
      EXPECT_GT(changes.size(), 200u) << zone;
    }
    std::mt19937_64 random(7);
    std::shuffle(changes.begin(), changes.end(), random);
    for (std::int64_t t : changes) {
      std::string mismatch = Mismatch(t, fresh);
      if (!mismatch.empty() && ++failures <= 3) ADD_FAILURE() << zone << " " << mismatch;
    }
    EXPECT_EQ(failures, 0) << zone;
  }
}

/// Every zone and link the system's zone database names; empty when it
/// has no source list.
std::vector<std::string> SystemZones() {
  std::vector<std::string> zones;
  std::ifstream list("/usr/share/zoneinfo/tzdata.zi");
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream words(line);
    std::string kind, first, second;
    words >> kind >> first >> second;
    if (kind == "Z") zones.push_back(first);
    if (kind == "L") zones.push_back(second);
  }
  return zones;
}

/// The first second of each offset change between `from` and `until`,
/// found by probing every `step` seconds and halving.
std::vector<std::int64_t> OffsetChanges(std::int64_t from, std::int64_t until, std::int64_t step) {
  std::vector<std::int64_t> changes;
  std::int64_t previous = 0;
  if (!LocalOffsetAt(from, previous)) return changes;
  for (std::int64_t t = from + step; t < until; t += step) {
    std::int64_t offset = 0;
    if (!LocalOffsetAt(t, offset) || offset == previous) continue;
    std::int64_t before = t - step, after = t;
    while (after - before > 1) {
      std::int64_t middle = before + (after - before) / 2, found = 0;
      LocalOffsetAt(middle, found);
      (found == previous ? before : after) = middle;
    }
    changes.push_back(after);
    LocalOffsetAt(after, previous);
    // A second change within the step is looked for from this one.
    t = after;
  }
  return changes;
}

/// At most `count` of `changes`: every change that lies within two days of
/// another (what a cache that probes day by day could miss), then others
/// spread evenly over the list.
std::vector<std::int64_t> SomeChanges(const std::vector<std::int64_t>& changes, std::size_t count) {
  std::vector<std::int64_t> chosen;
  for (std::size_t i = 0; i + 1 < changes.size(); ++i) {
    if (changes[i + 1] - changes[i] <= 2 * 86400) {
      chosen.push_back(changes[i]);
      chosen.push_back(changes[i + 1]);
    }
  }
  std::size_t rest = count > chosen.size() ? count - chosen.size() : 0;
  for (std::size_t i = 0; i < rest && i < changes.size(); ++i)
    chosen.push_back(changes[i * changes.size() / std::min(rest, changes.size())]);
  return chosen;
}

// The cache takes an offset to hold for a stretch around a time once met:
// in every zone of the database, times on both sides of its changes (met in
// an order that jumps about) and times between them are written as the C
// library writes them. The zones are dealt out to several processes: the C
// library keeps every zone's abbreviations it has loaded, and looks them up
// one by one.
class EveryZoneTest : public testing::TestWithParam<int> {};
constexpr int kZoneShares = 16;

TEST_P(EveryZoneTest, AsTheCLibraryWritesIt) {
  std::vector<std::string> zones;
  for (const std::string& zone : SystemZones())
    if (std::hash<std::string>{}(zone) % kZoneShares == static_cast<std::size_t>(GetParam())) zones.push_back(zone);
  if (zones.empty()) GTEST_SKIP() << "no zone list in /usr/share/zoneinfo";
  constexpr std::int64_t kFrom = -2208988800;  // 1900
  constexpr std::int64_t kUntil = 2524608000;  // 2050
  constexpr std::int64_t kWeek = 7 * 86400;
  int failingZones = 0;
  std::mt19937_64 random(2026);
  for (const std::string& zone : zones) {
    InZone in(zone.c_str());
    std::vector<std::int64_t> times;
    for (std::int64_t change : SomeChanges(OffsetChanges(kFrom, kUntil, kWeek), 24))
      for (std::int64_t s : {change - 3601, change - 3600, change - 1, change, change + 1}) times.push_back(s);
    for (int i = 0; i < 40; ++i)
      times.push_back(kFrom + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(kUntil - kFrom)));
    std::shuffle(times.begin(), times.end(), random);
    LocalOffsets offsets;
    for (std::int64_t t : times) {
      std::string ours;
      AppendTimeStamp(ours, t, TimeStampForm::kFull, offsets);
      std::string theirs = FormatLocalTime(t, TimeStampFormat(TimeStampForm::kFull));
      if (ours != theirs) {
        if (++failingZones <= 5) ADD_FAILURE() << zone << " at " << t << ": " << ours << " != " << theirs;
        break;
      }
    }
  }
  EXPECT_EQ(failingZones, 0) << "of " << zones.size() << " zones";
}

INSTANTIATE_TEST_SUITE_P(Shares, EveryZoneTest, testing::Range(0, kZoneShares));

TEST(TimeStampTest, TheFormsOfOneTime) {
  LocalOffsets offsets;
  struct Case {
    TimeStampForm form;
    const char* text;
  };
  const Case cases[] = {
      {TimeStampForm::kFull, "2020-Feb-03 Mon 04:05:06"},
      {TimeStampForm::kUnix, "2020-Feb-03 04:05:06"},
      {TimeStampForm::kDate, "2020-Feb-03"},
      {TimeStampForm::kIsoUnix, "2020-02-03 04:05:06"},
  };
  for (const Case& c : cases) {
    std::string text = "[";
    AppendTimeStamp(text, 1580702706, c.form, offsets);
    EXPECT_EQ(text, std::string("[") + c.text);
  }
}

TEST(CivilDateTest, DaysAndDatesBothWays) {
  for (std::int64_t days = -800000; days <= 800000; days += 7) {
    CivilDate date = CivilFromDays(days);
    ASSERT_EQ(DaysFromCivil(date.year, date.month, date.day), days);
  }
  EXPECT_EQ(DaysFromCivil(2000, 2, 29), 11016);
  EXPECT_EQ(WeekdayFromDays(0), 4u);   // Thursday
  EXPECT_EQ(WeekdayFromDays(-1), 3u);  // Wednesday
  EXPECT_EQ(WeekdayFromDays(-7), 4u);
  EXPECT_EQ(WeekdayFromDays(-12), 6u);  // 1969-12-20, a Saturday
}

TEST(AppendPaddedTest, AsPrintfPadsIt) {
  const std::int64_t values[] = {0,
                                 7,
                                 -7,
                                 99999,
                                 100000,
                                 1234567890123,
                                 -100000000,
                                 std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::int64_t>::max()};
  for (std::int64_t value : values)
    for (int width : {0, 5, 10, 25}) {
      char expected[64];
      std::snprintf(expected, sizeof expected, "%*" PRId64, width, value);
      std::string text = "x";
      AppendPadded(text, value, width);
      EXPECT_EQ(text, std::string("x") + expected) << value << " " << width;
    }
}

}  // namespace
