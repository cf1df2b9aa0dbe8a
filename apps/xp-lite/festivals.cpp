#include "festivals.h"

// Row order matters: where two windows overlap (2025-10-06 is both 中秋节 and
// inside 国庆节) the earlier row wins.
const std::vector<festSpec>& festSpecs() {
  static const std::vector<festSpec> specs = {
      {"chunjie", "春节", {{2023, {1, 22}}, {2024, {2, 10}}, {2025, {1, 29}}, {2026, {2, 17}}}, 0, 0, 7, 1},
      {"yuanxiao", "元宵节", {{2023, {2, 5}}, {2024, {2, 24}}, {2025, {2, 12}}, {2026, {3, 3}}}, 0, 0, 1, 0},
      {"qingming", "清明节", {{2023, {4, 5}}, {2024, {4, 4}}, {2025, {4, 4}}, {2026, {4, 5}}}, 0, 0, 1, 0},
      {"laodong", "劳动节", {}, 5, 1, 5, 0},
      {"duanwu", "端午节", {{2023, {6, 22}}, {2024, {6, 10}}, {2025, {5, 31}}, {2026, {6, 19}}}, 0, 0, 1, 0},
      {"zhongqiu", "中秋节", {{2023, {9, 29}}, {2024, {9, 17}}, {2025, {10, 6}}, {2026, {9, 25}}}, 0, 0, 1, 0},
      {"guoqing", "国庆节", {}, 10, 1, 7, 0},
      {"yuandan", "元旦", {}, 1, 1, 1, 0},
  };
  return specs;
}

const std::vector<int>& festYears() {
  static const std::vector<int> years = {2023, 2024, 2025, 2026};
  return years;
}

static std::vector<festOccurrence>& table() {
  static std::vector<festOccurrence> t;
  return t;
}

const std::vector<festOccurrence>& festTable() { return table(); }

void buildFestivalTable() {
  // The bounds are instants of local midnights, so a change of zone needs a
  // rebuild; starting empty makes a rebuild give the same table as the first.
  std::vector<festOccurrence>& out = table();
  out.clear();
  for (const festSpec& spec : festSpecs()) {
    for (int year : festYears()) {
      int month = spec.SolarMonth, day = spec.SolarDay;
      if (spec.SolarMonth < 1) {
        auto it = spec.Dates.find(year);
        if (it == spec.Dates.end()) continue;
        month = it->second.first;
        day = it->second.second;
      }
      DateTime festDay;
      if (!makeLocal(year, month, day, 0, 0, 0, &festDay)) continue;
      festOccurrence occ;
      occ.Key = spec.Key;
      occ.Name = spec.Name;
      occ.Year = year;
      // Whole calendar days in local time: a window across a daylight-saving
      // change still ends at midnight of its last day.
      occ.Start = addDaysLocal(festDay, -spec.BeforeDays);
      occ.End = addDaysLocal(occ.Start, spec.BeforeDays + spec.SpanDays - 1);
      out.push_back(std::move(occ));
    }
  }
}

bool matchFestival(const DateTime& t, festOccurrence* out) {
  if (out) *out = festOccurrence();
  if (t.isZero()) return false;
  const DateTime d = startOfDay(t);
  if (d.isZero()) return false;
  for (const festOccurrence& occ : table()) {
    if (!d.before(occ.Start) && !d.after(occ.End)) {
      if (out) *out = occ;
      return true;
    }
  }
  return false;
}
