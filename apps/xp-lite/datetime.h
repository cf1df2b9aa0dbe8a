#pragma once
// Date-times: an instant together with the wall-clock fields of the zone it is
// shown in (in practice always the machine's local zone). A default-made
// DateTime is "not set", which is distinct from every real instant,
// 1970-01-01 00:00:00 UTC included.

#include <cstdint>
#include <functional>
#include <string>

struct DateTime {
  bool valid = false;
  int64_t unix = 0;   // seconds since 1970-01-01 00:00:00 UTC
  int32_t nanos = 0;  // and nanoseconds within that second; no format shows them
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int offsetSeconds = 0;  // east of UTC, of the zone the fields are in

  bool isZero() const { return !valid; }
  bool before(const DateTime& o) const { return unix < o.unix || (unix == o.unix && nanos < o.nanos); }
  bool after(const DateTime& o) const { return o.before(*this); }
  bool sameInstant(const DateTime& o) const { return unix == o.unix && nanos == o.nanos; }
};

// The instant t (and nanos, 0 to 999999999, into its second) in the local zone.
DateTime localFromUnix(int64_t t, int32_t nanos = 0);
DateTime nowLocal();
// The instant t in a zone that is offsetSeconds east of UTC at t.
DateTime dateTimeAt(int64_t t, int offsetSeconds);

// The instant at which a zone's clock shows the wall time `wall` (the wall
// fields counted in seconds from 1970-01-01 00:00:00 as if they were UTC), for
// a zone whose offset east of UTC at instant t is offsetAt(t). The same rule
// holds east and west of UTC:
// - a wall time that a clock change skips is read with the offset in effect
//   just before the change, so it comes out later by the length of the gap
//   (02:30 on a day whose clocks jump from 02:00 to 03:00 becomes 03:30);
// - a wall time that a change repeats takes the earlier of its two instants;
// - any other wall time has exactly one instant, and that is returned.
// Assumes the zone changes its offset at most once within a day either side.
int64_t instantFromWall(int64_t wall, const std::function<int(int64_t)>& offsetAt);

// The local wall-clock time y-mo-d h:mi:s. Out-of-range fields are normalised
// the way a calendar does it (month 13 is January of the next year, second 60
// is second 0 of the next minute, day 0 the last day of the month before).
// Clock changes of the local zone are resolved as by instantFromWall, so a
// wall time in a gap moves forward and one in an overlap takes its first
// occurrence. Only fails for years the arithmetic cannot hold (outside
// -100000..100000).
bool makeLocal(int y, int mo, int d, int h, int mi, int s, DateTime* out);

// Moves by whole calendar days in local time, keeping the wall-clock time of day.
DateTime addDaysLocal(const DateTime& t, int days);

// 00:00:00 local of the calendar day of t (in the zone t carries).
DateTime startOfDay(const DateTime& t);

std::string formatDay(const DateTime& t);        // 2008-07-05
std::string formatClock(const DateTime& t);      // 09:05
std::string formatYearMonth(const DateTime& t);  // 2008-07
std::string formatYear(const DateTime& t);       // 2008
std::string formatMinute(const DateTime& t);     // 2008-07-05 09:05
std::string formatRFC3339(const DateTime& t);    // 2008-07-05T09:05:03+08:00, or ...Z
// The same forms appended to out, for text made of many of them.
void appendDay(std::string& out, const DateTime& t);
void appendClock(std::string& out, const DateTime& t);
void appendRFC3339(std::string& out, const DateTime& t);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d);
void civilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d);
