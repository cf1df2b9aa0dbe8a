#include "datetime.h"

#include "platform.h"
#include "text.h"

// Howard Hinnant's days-from-civil algorithms (proleptic Gregorian calendar).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

static int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

DateTime dateTimeAt(int64_t t, int offset) {
  DateTime dt;
  dt.valid = true;
  dt.unix = t;
  dt.offsetSeconds = offset;
  int64_t local = t + offset;
  int64_t days = floorDiv(local, 86400);
  int64_t secs = local - days * 86400;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, &y, &m, &d);
  dt.year = static_cast<int>(y);
  dt.month = static_cast<int>(m);
  dt.day = static_cast<int>(d);
  dt.hour = static_cast<int>(secs / 3600);
  dt.minute = static_cast<int>(secs / 60 % 60);
  dt.second = static_cast<int>(secs % 60);
  return dt;
}

DateTime localFromUnix(int64_t t, int32_t nanos) {
  DateTime dt = dateTimeAt(t, platform::localOffsetSeconds(t));
  dt.nanos = nanos;
  return dt;
}

DateTime nowLocal() { return localFromUnix(platform::nowUnix()); }

int64_t instantFromWall(int64_t wall, const std::function<int(int64_t)>& offsetAt) {
  // No zone is a day or more away from UTC, so every instant at which the
  // clock can show `wall` lies within a day of it either way: the offsets a
  // day before and a day after are those before and after any change near it.
  const int before = offsetAt(wall - 86400);
  const int after = offsetAt(wall + 86400);
  const int64_t early = wall - before;
  // Shown before the change; in an overlap this is the first of the two.
  if (before == after || offsetAt(early) == before) return early;
  const int64_t late = wall - after;
  if (offsetAt(late) == after) return late;
  // Neither offset shows `wall`: it lies in the gap, and the clock as it ran
  // before the change carries it past the jump.
  return early;
}

bool makeLocal(int y, int mo, int d, int h, int mi, int s, DateTime* out) {
  // Normalise the month into the year first, then count everything else as
  // seconds from the first day of that month.
  int64_t year = y;
  int64_t month0 = static_cast<int64_t>(mo) - 1;
  year += floorDiv(month0, 12);
  month0 -= floorDiv(month0, 12) * 12;
  if (year < -100000 || year > 100000) return false;
  int64_t wall = (daysFromCivil(year, static_cast<unsigned>(month0 + 1), 1) + (static_cast<int64_t>(d) - 1)) * 86400 +
                 static_cast<int64_t>(h) * 3600 + static_cast<int64_t>(mi) * 60 + s;
  *out = localFromUnix(instantFromWall(wall, platform::localOffsetSeconds));
  return true;
}

DateTime addDaysLocal(const DateTime& t, int days) {
  DateTime out;
  makeLocal(t.year, t.month, t.day + days, t.hour, t.minute, t.second, &out);
  return out;
}

DateTime startOfDay(const DateTime& t) {
  DateTime out;
  makeLocal(t.year, t.month, t.day, 0, 0, 0, &out);
  return out;
}

// The formats are written field by field: a large album formats a few of
// them for every photo.
void appendDay(std::string& out, const DateTime& t) {
  appendZeroPadded(out, t.year, 4);
  out += '-';
  appendZeroPadded(out, t.month, 2);
  out += '-';
  appendZeroPadded(out, t.day, 2);
}

void appendClock(std::string& out, const DateTime& t) {
  appendZeroPadded(out, t.hour, 2);
  out += ':';
  appendZeroPadded(out, t.minute, 2);
}

std::string formatDay(const DateTime& t) {
  std::string out;
  appendDay(out, t);
  return out;
}

std::string formatClock(const DateTime& t) {
  std::string out;
  appendClock(out, t);
  return out;
}

std::string formatYearMonth(const DateTime& t) {
  std::string out;
  appendZeroPadded(out, t.year, 4);
  out += '-';
  appendZeroPadded(out, t.month, 2);
  return out;
}

std::string formatYear(const DateTime& t) {
  std::string out;
  appendZeroPadded(out, t.year, 4);
  return out;
}

std::string formatMinute(const DateTime& t) {
  std::string out;
  appendDay(out, t);
  out += ' ';
  appendClock(out, t);
  return out;
}

void appendRFC3339(std::string& out, const DateTime& t) {
  appendDay(out, t);
  out += 'T';
  appendClock(out, t);
  out += ':';
  appendZeroPadded(out, t.second, 2);
  if (t.offsetSeconds == 0) {
    out += 'Z';
    return;
  }
  // Whole minutes: a zone's offset has no seconds that the form could show.
  const int64_t off = t.offsetSeconds < 0 ? -static_cast<int64_t>(t.offsetSeconds) : t.offsetSeconds;
  out += t.offsetSeconds < 0 ? '-' : '+';
  appendZeroPadded(out, off / 3600, 2);
  out += ':';
  appendZeroPadded(out, off / 60 % 60, 2);
}

std::string formatRFC3339(const DateTime& t) {
  std::string out;
  out.reserve(25);
  appendRFC3339(out, t);
  return out;
}
