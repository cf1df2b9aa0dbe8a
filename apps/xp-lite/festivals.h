#pragma once
// The built-in festival calendar.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "datetime.h"

struct festSpec {
  std::string Key;
  std::string Name;
  std::map<int, std::pair<int, int>> Dates;  // year -> (month, day); table-dated holidays
  int SolarMonth = 0;
  int SolarDay = 0;
  int SpanDays = 0;
  int BeforeDays = 0;
};

struct festOccurrence {
  std::string Key;
  std::string Name;
  int Year = 0;
  DateTime Start;  // 00:00 local of the first day
  DateTime End;    // 00:00 local of the last day
};

const std::vector<festSpec>& festSpecs();
const std::vector<int>& festYears();

// Fills the table from festSpecs and festYears; run once at start-up.
void buildFestivalTable();
const std::vector<festOccurrence>& festTable();

bool matchFestival(const DateTime& t, festOccurrence* out);
