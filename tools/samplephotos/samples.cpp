#include "samples.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>

#include "exifwriter.h"

namespace samplephotos {
namespace {

// Cameras as their files name themselves. Olympus pads its names with blanks,
// which a reader trims. kEdited is a picture program that keeps an EXIF block
// without camera names.
const Camera kNoExif{nullptr, nullptr, false};
const Camera kEdited{"", "", false};
const Camera kNikonD80{"NIKON CORPORATION", "NIKON D80", true};
const Camera kKodak{"EASTMAN KODAK COMPANY", "KODAK EASYSHARE C613 ZOOM DIGITAL CAMERA", false};
const Camera kOlympus{"OLYMPUS IMAGING CORP.  ", "FE-230/X-790  ", false};
const Camera kPanasonic{"Panasonic", "DMC-FX35", false};
const Camera kCanonSX230{"Canon", "Canon PowerShot SX230 HS", false};
const Camera kCanon600D{"Canon", "Canon EOS 600D", false};
const Camera kSony{"SONY", "DSC-W350", false};
const Camera kXiaomi{"Xiaomi", "MI 4LTE", false};
const Camera kHuaweiPlk{"HUAWEI", "PLK-AL10", false};
const Camera kHuawei{"HUAWEI", "VOG-AL00", false};
const Camera kIPhone6{"Apple", "iPhone 6", true};
const Camera kIPhone12{"Apple", "iPhone 12", true};

// Places, each well inside the 160 km of one city of the place table or far
// from all of them (abroad, and Kashgar in the far west of China).
const Gps kNoGps{false, 0, 0, false, 0};
const Gps kTiananmen{true, 39.9075, 116.3973, false, 0};       // 北京
const Gps kBadaling{true, 40.3587, 116.0200, true, 1015};      // 北京, about 60 km out
const Gps kExpoSite{true, 31.1870, 121.4890, false, 0};        // 上海
const Gps kWestLake{true, 30.2460, 120.1480, true, 12};        // 杭州
const Gps kYangshuo{true, 24.7785, 110.4966, false, 0};        // 桂林, about 60 km out
const Gps kGuilinCity{true, 25.2820, 110.2960, false, 0};      // 桂林
const Gps kSanyaBay{true, 18.2300, 109.5100, false, 0};        // 三亚
const Gps kWanChai{true, 22.2783, 114.1747, false, 0};         // 香港 (深圳 is 30 km away)
const Gps kChengdu{true, 30.6586, 104.0647, true, 500};        // 成都
const Gps kBellTower{true, 34.2583, 108.9426, false, 0};       // 西安
const Gps kEiffelTower{true, 48.8584, 2.2945, true, 35};       // grid 49.0°N 2.5°E
const Gps kLouvre{true, 48.8606, 2.3376, false, 0};            // grid 49.0°N 2.5°E
const Gps kOperaHouse{true, -33.8568, 151.2153, true, 5};      // grid 34.0°S 151.0°E
const Gps kLiberty{true, 40.6892, -74.0445, false, 0};         // grid 40.5°N 74.0°W
const Gps kKashgar{true, 39.4704, 75.9898, true, 1289};        // grid 39.5°N 76.0°E

// The drive was copied on this day; photos that name no other time keep it.
const char kCopied[] = "2025-12-20 20:00:00";

// relPath, camera, DateTimeOriginal, orientation, GPS, stored width and
// height, file time, damage, IFD0 DateTime.
const std::vector<Sample>& table() {
  static const std::vector<Sample> samples = {
      // Directly in the photo folder: named by a phone, no EXIF.
      {"IMG_20150301_101530.jpg", kNoExif, "", 0, kNoGps, 320, 240, kCopied},

      {"2008/北京奥运/DSC_0012.JPG", kNikonD80, "2008:08:09 15:20:11", 1, kTiananmen, 400, 300, kCopied},
      {"2008/北京奥运/DSC_0015.JPG", kNikonD80, "2008:08:10 09:05:42", 8, kBadaling, 400, 300, kCopied},
      // Chinese New Year 2008: the festival calendar does not reach back that far.
      {"2008/春节/100_0345.JPG", kKodak, "2008:02:07 11:30:00", 0, kNoGps, 320, 240, kCopied},

      {"2010/上海世博/P1000123.JPG", kPanasonic, "2010:05:01 10:12:00", 1, kExpoSite, 400, 300, kCopied},
      {"2010/杭州西湖.jpg", kOlympus, "2010:05:03 09:20:00", 1, kWestLake, 320, 240, kCopied},

      // Sorted by month into folders, no EXIF, names without dates.
      {"2012年5月/家庭聚会 001.jpg", kNoExif, "", 0, kNoGps, 320, 240, "2013-02-03 10:00:00"},
      {"2012年5月/小区花园.jpg", kNoExif, "", 0, kNoGps, 240, 320, "2012-06-01 08:00:00"},

      {"2014/桂林阳朔/IMG_0456.JPG", kCanonSX230, "2014:07:20 08:30:00", 1, kYangshuo, 400, 300, kCopied},
      {"2014/桂林阳朔/IMG_0460.JPG", kCanonSX230, "2014:07:20 16:45:10", 3, kGuilinCity, 400, 300, kCopied},
      {"2014/三亚/DSC01234.JPG", kSony, "2014:12:28 11:00:00", 1, kSanyaBay, 400, 300, kCopied},
      // Copied off a failing card: the file ends inside its EXIF block.
      {"2014/损坏的照片.jpg", kSony, "2014:12:29 10:00:00", 1, kSanyaBay, 400, 300, kCopied, Damage::kCutInExif},

      {"2015/手机/IMG_20150815_183000.jpg", kNoExif, "", 0, kNoGps, 320, 240, kCopied},
      // National Day 2015: outside the festival calendar's years.
      {"2015/手机/20151001093012.jpg", kNoExif, "", 0, kNoGps, 240, 320, kCopied},
      {"2015/手机/2015-10-02 14.05.09.jpg", kNoExif, "", 0, kNoGps, 320, 240, kCopied},
      // The phone's clock and the name disagree; EXIF wins. Held upright, stored on its side.
      {"2015/手机/IMG_20151003_120000.jpg", kXiaomi, "2015:10:03 11:58:47", 6, kWanChai, 400, 300, kCopied},
      // An unset camera clock: the name gives the time.
      {"2015/手机/IMG_20151004_090000.jpg", kXiaomi, "0000:00:00 00:00:00", 1, kNoGps, 400, 300, kCopied},
      {"2015/2015.04.05 春游.jpg", kNoExif, "", 0, kNoGps, 320, 240, kCopied},
      {"2015/DSC20150606.JPG", kNoExif, "", 0, kNoGps, 320, 240, kCopied},
      // Retouched: only the IFD0 DateTime is left.
      {"2015/修图/全家福.jpg", kEdited, "", 0, kNoGps, 400, 300, kCopied, Damage::kNone, "2015:02:19 16:20:00"},

      {"2016/巴黎/DSC_2001.jpeg", kCanon600D, "2016:07:14 21:30:00", 1, kEiffelTower, 400, 300, kCopied},
      // Edited later (IFD0 DateTime), DateTimeOriginal still wins.
      {"2016/巴黎/DSC_2010.Jpeg", kCanon600D, "2016:07:15 10:00:00", 1, kLouvre, 400, 300, kCopied,
       Damage::kNone, "2016:07:20 22:10:00"},
      // Cut off after its headers: the metadata reads, the pixels do not.
      {"2016/巴黎/DSC_2011.JPG", kCanon600D, "2016:07:15 10:05:30", 1, kLouvre, 400, 300, kCopied,
       Damage::kCutBeforeScan},
      {"2016/悉尼/IMG_3001.JPG", kIPhone6, "2016:12:25 18:40:00", 1, kOperaHouse, 400, 300, kCopied},
      {"2016/纽约/IMG_3101.JPG", kIPhone6, "2016:12:31 23:59:59", 1, kLiberty, 400, 300, kCopied},
      {"2016/新疆/喀什老城.jpg", kHuaweiPlk, "2016:09:10 13:00:00", 1, kKashgar, 400, 300, kCopied},

      // Scanned prints: no EXIF, no date in name or folder, only the file time. One
      // name holds the characters a URL must escape.
      {"扫描的老照片/老照片 01.jpg", kNoExif, "", 0, kNoGps, 320, 240, "2009-11-20 20:00:00"},
      {"扫描的老照片/全家福 #2 (100%).jpg", kNoExif, "", 0, kNoGps, 240, 320, "2011-03-15 08:20:00"},

      // Festival days of the calendar's years.
      {"2023/春节/除夕年夜饭.jpg", kHuawei, "2023:01:21 19:30:00", 1, kChengdu, 400, 300, kCopied},
      {"2024/春节/IMG_20240210_100512.jpg", kHuawei, "2024:02:10 10:05:12", 6, kChengdu, 400, 300, kCopied},
      {"2024/春节/拜年.jpg", kHuawei, "2024:02:12 15:00:00", 1, kNoGps, 400, 300, kCopied},
      {"2024/元宵节/IMG_20240224_200001.jpg", kIPhone12, "2024:02:24 20:00:01", 1, kNoGps, 400, 300, kCopied},
      {"2024/清明/踏青.jpg", kIPhone12, "2024:04:04 10:00:00", 1, kWestLake, 400, 300, kCopied},
      {"2024/五一/IMG_0501.JPG", kIPhone12, "2024:05:03 09:30:00", 1, kBellTower, 400, 300, kCopied},
      {"2024/端午/赛龙舟.jpg", kHuawei, "2024:06:10 11:00:00", 1, kNoGps, 400, 300, kCopied},
      {"2024/中秋/赏月.jpg", kIPhone12, "2024:09:17 21:15:00", 1, kNoGps, 400, 300, kCopied},
      {"2024/国庆/DSC_0001.JPG", kCanon600D, "2024:10:01 09:00:00", 1, kTiananmen, 400, 300, kCopied},
      {"2025/元旦/新年第一天.jpg", kIPhone12, "2025:01:01 00:30:00", 1, kNoGps, 400, 300, kCopied},
      {"2025/春节/IMG_20250129_083000.jpg", kHuawei, "2025:01:29 08:30:00", 1, kChengdu, 400, 300, kCopied},
      // 2025-10-06 is both Mid-Autumn and within National Day: Mid-Autumn comes first.
      {"2025/国庆中秋/IMG_20251006_203000.jpg", kIPhone12, "2025:10:06 20:30:00", 1, kNoGps, 400, 300, kCopied},
      {"2025/国庆中秋/IMG_20251007_100000.jpg", kIPhone12, "2025:10:07 10:00:00", 1, kNoGps, 400, 300, kCopied},
  };
  return samples;
}

int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  y = int(yoe + era * 400 + (m <= 2));
}

struct WallClock {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::string text() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return buf;
  }
};

bool validDate(int y, int m, int d) {
  if (m < 1 || m > 12 || d < 1 || d > 31) return false;
  int yy, mm, dd;
  civilFromDays(daysFromCivil(y, m, d), yy, mm, dd);
  return yy == y && mm == m && dd == d;
}

// EXIF date text "YYYY:MM:DD HH:MM:SS", strictly, years 1970 to 2100; a
// text of only the date is midnight.
bool parseExifDate(const std::string& text, WallClock& out) {
  auto digits = [&](size_t at, size_t n, int& v) {
    v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      v = v * 10 + (text[i] - '0');
    }
    return true;
  };
  WallClock w;
  if (text.size() < 10 || !digits(0, 4, w.year) || !digits(5, 2, w.month) || !digits(8, 2, w.day)) return false;
  if (text[4] != ':' || text[7] != ':') return false;
  if (text.size() >= 19) {
    if (!digits(11, 2, w.hour) || !digits(14, 2, w.minute) || !digits(17, 2, w.second)) return false;
    if (text[13] != ':' || text[16] != ':') return false;
    if (w.hour > 23 || w.minute > 59 || w.second > 59) return false;
  }
  if (!validDate(w.year, w.month, w.day) || w.year < 1970 || w.year > 2100) return false;
  out = w;
  return true;
}

// Names carry years 1990 to 2035; a second of 60 rolls into the next minute
// but never into the next day.
bool makeLocal(int y, int mo, int d, int h, int mi, int s, WallClock& out) {
  if (y < 1990 || y > 2035 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
      s < 0 || s > 60)
    return false;
  if (!validDate(y, mo, d)) return false;
  int64_t t = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  WallClock w;
  civilFromDays(t / 86400, w.year, w.month, w.day);
  if (w.year != y || w.month != mo || w.day != d) return false;
  w.hour = int(t % 86400 / 3600);
  w.minute = int(t % 3600 / 60);
  w.second = int(t % 60);
  out = w;
  return true;
}

struct NamePattern {
  std::regex re;
  int order[6];
};

bool dateFromFileName(const std::string& name, WallClock& out) {
  static const NamePattern patterns[] = {
      {std::regex(R"((20\d{2})(\d{2})(\d{2})[_\- ](\d{2})(\d{2})(\d{2}))"), {1, 2, 3, 4, 5, 6}},
      {std::regex(R"((20\d{2})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2}))"), {1, 2, 3, 4, 5, 6}},
      {std::regex(R"((20\d{2})[-_](0[1-9]|1[0-2])[-_](0[1-9]|[12]\d|3[01])[-_ T]+([01]\d|2[0-3])[:.\-]?([0-5]\d)[:.\-]?([0-5]\d))"),
       {1, 2, 3, 4, 5, 6}},
      {std::regex(R"((20\d{2})[-_.](0[1-9]|1[0-2])[-_.](0[1-9]|[12]\d|3[01]))"), {1, 2, 3, -1, -1, -1}},
      {std::regex(R"((20\d{2})(0[1-9]|1[0-2])(0[1-9]|[12]\d|3[01]))"), {1, 2, 3, -1, -1, -1}},
  };
  for (const NamePattern& p : patterns) {
    std::smatch m;
    if (!std::regex_search(name, m, p.re)) continue;
    int v[6];
    for (int i = 0; i < 6; ++i) v[i] = p.order[i] < 0 ? 0 : std::stoi(m[size_t(p.order[i])].str());
    if (makeLocal(v[0], v[1], v[2], v[3], v[4], v[5], out)) return true;
  }
  return false;
}

// Year and optional month of a folder such as 2012年5月; the month is 0 when
// the name gives none or an invalid one.
bool dateFromDirHint(const std::string& folder, int& year, int& month) {
  static const std::regex re(R"((20\d{2})\s*(?:年)?\s*(\d{1,2})?\s*(?:月)?)");
  std::smatch m;
  if (!std::regex_search(folder, m, re)) return false;
  year = std::stoi(m[1].str());
  if (year < 1990 || year > 2035) return false;
  month = m[2].matched ? std::stoi(m[2].str()) : 0;
  if (month < 1 || month > 12) month = 0;
  return true;
}

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  const size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

// The place and festival rules are written out again here, from the same
// tables, on purpose: the manifest is the end-to-end check of the program's
// own code, so it must not share it.
struct City {
  const char* name;
  double lat, lon;
};
const City kCities[] = {
    {"北京", 39.9042, 116.4074},   {"上海", 31.2304, 121.4737},   {"广州", 23.1291, 113.2644},
    {"深圳", 22.5431, 114.0579},   {"成都", 30.5728, 104.0668},   {"重庆", 29.563, 106.5516},
    {"杭州", 30.2741, 120.1551},   {"南京", 32.0603, 118.7969},   {"武汉", 30.5928, 114.3055},
    {"西安", 34.3416, 108.9398},   {"天津", 39.3434, 117.3616},   {"苏州", 31.2989, 120.5853},
    {"郑州", 34.7466, 113.6254},   {"长沙", 28.2282, 112.9388},   {"沈阳", 41.8057, 123.4315},
    {"青岛", 36.0671, 120.3826},   {"大连", 38.914, 121.6147},    {"厦门", 24.4798, 118.0894},
    {"福州", 26.0745, 119.2965},   {"合肥", 31.8206, 117.2272},   {"昆明", 25.0389, 102.7183},
    {"南宁", 22.817, 108.3665},    {"贵阳", 26.647, 106.6302},    {"哈尔滨", 45.8038, 126.5349},
    {"长春", 43.8171, 125.3235},   {"济南", 36.6512, 117.1201},   {"石家庄", 38.0428, 114.5149},
    {"太原", 37.8706, 112.5489},   {"兰州", 36.0611, 103.8343},   {"乌鲁木齐", 43.8256, 87.6168},
    {"西宁", 36.6171, 101.7782},   {"拉萨", 29.652, 91.1721},     {"南昌", 28.682, 115.8579},
    {"呼和浩特", 40.8424, 111.749}, {"银川", 38.4872, 106.2309},   {"海口", 20.0444, 110.1999},
    {"桂林", 25.2736, 110.29},     {"丽江", 26.8721, 100.2299},   {"三亚", 18.2528, 109.5119},
    {"大理", 25.6065, 100.2676},   {"香港", 22.3193, 114.1694},   {"澳门", 22.1987, 113.5439},
    {"台北", 25.033, 121.5654},
};

double haversineKm(double lat1, double lon1, double lat2, double lon2) {
  const double r = 0.017453292519943295;
  const double dlat = (lat2 - lat1) * r, dlon = (lon2 - lon1) * r;
  const double a = std::sin(dlat / 2) * std::sin(dlat / 2) +
                   std::cos(lat1 * r) * std::cos(lat2 * r) * std::sin(dlon / 2) * std::sin(dlon / 2);
  return 6371 * 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

void locate(double lat, double lon, std::string& name, std::string& key) {
  int best = -1;
  double bestKm = 0;
  for (int i = 0; i < int(sizeof kCities / sizeof kCities[0]); ++i) {
    const double km = haversineKm(lat, lon, kCities[i].lat, kCities[i].lon);
    if (best < 0 || km < bestKm) {
      best = i;
      bestKm = km;
    }
  }
  if (best >= 0 && bestKm <= 160) {
    name = kCities[best].name;
    key = "c" + std::to_string(best);
    return;
  }
  const double g = std::round(2 * lat) / 2, h = std::round(2 * lon) / 2;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f\u00B0%s %.1f\u00B0%s", std::fabs(g), g < 0 ? "S" : "N", std::fabs(h),
                h < 0 ? "W" : "E");
  name = buf;
  std::snprintf(buf, sizeof buf, "g%+.2f_%+.2f", g, h);
  key = buf;
}

struct Festival {
  const char* key;
  int solarMonth, solarDay;  // 0 for the table-dated ones
  int span, before;
  int dates[4][2];           // month, day for 2023 to 2026
};
const Festival kFestivals[] = {
    {"chunjie", 0, 0, 7, 1, {{1, 22}, {2, 10}, {1, 29}, {2, 17}}},
    {"yuanxiao", 0, 0, 1, 0, {{2, 5}, {2, 24}, {2, 12}, {3, 3}}},
    {"qingming", 0, 0, 1, 0, {{4, 5}, {4, 4}, {4, 4}, {4, 5}}},
    {"laodong", 5, 1, 5, 0, {}},
    {"duanwu", 0, 0, 1, 0, {{6, 22}, {6, 10}, {5, 31}, {6, 19}}},
    {"zhongqiu", 0, 0, 1, 0, {{9, 29}, {9, 17}, {10, 6}, {9, 25}}},
    {"guoqing", 10, 1, 7, 0, {}},
    {"yuandan", 1, 1, 1, 0, {}},
};

std::string festivalOf(const WallClock& w) {
  const int64_t day = daysFromCivil(w.year, w.month, w.day);
  for (const Festival& f : kFestivals) {
    for (int i = 0; i < 4; ++i) {
      const int year = 2023 + i;
      const int m = f.solarMonth > 0 ? f.solarMonth : f.dates[i][0];
      const int d = f.solarMonth > 0 ? f.solarDay : f.dates[i][1];
      const int64_t start = daysFromCivil(year, m, d) - f.before;
      const int64_t end = start + f.before + f.span - 1;
      if (day >= start && day <= end) return std::string(f.key) + "-" + std::to_string(year);
    }
  }
  return "";
}

bool parseWall(const std::string& text, WallClock& w) {
  return std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &w.year, &w.month, &w.day, &w.hour, &w.minute,
                     &w.second) == 6;
}

std::string fileName(const std::string& relPath) {
  const size_t slash = relPath.rfind('/');
  return slash == std::string::npos ? relPath : relPath.substr(slash + 1);
}

std::string parentName(const std::string& relPath) {
  const size_t slash = relPath.rfind('/');
  if (slash == std::string::npos) return "";
  const size_t before = relPath.rfind('/', slash - 1);
  return relPath.substr(before == std::string::npos ? 0 : before + 1,
                        before == std::string::npos ? slash : slash - before - 1);
}

const char* damageName(Damage d) {
  switch (d) {
    case Damage::kCutInExif: return "cut-in-exif";
    case Damage::kCutBeforeScan: return "cut-before-scan";
    case Damage::kNone: break;
  }
  return "";
}

}  // namespace

const std::vector<Sample>& defaultSamples() { return table(); }

const std::vector<OtherFile>& defaultOtherFiles() {
  static const std::vector<OtherFile> others = {
      {"notes.txt", false},
      {"thumbs/thumb_0001.jpg", true},
      {"2014/桂林阳朔/thumbs/IMG_0456.jpg", true},
      {"Orlavo备份/IMG_20150301_101530.jpg", true},
  };
  return others;
}

std::vector<Sample> benchSamples(int n, int w, int h) {
  static const Camera cameras[] = {kCanon600D, kNikonD80, kIPhone12, kHuawei, kSony};
  static const Gps places[] = {kTiananmen, kNoGps, kWestLake, kEiffelTower, kNoGps, kChengdu, kKashgar};
  static const int orientations[] = {1, 6, 1, 8, 1, 3};
  std::vector<Sample> out;
  // Start on New Year's Eve 2024 and step 9 h 17 min, so the set crosses
  // festival days and many months.
  const int64_t start = daysFromCivil(2024, 2, 9) * 86400 + 8 * 3600;
  for (int i = 0; i < n; ++i) {
    const int64_t t = start + int64_t(i) * (9 * 3600 + 17 * 60);
    WallClock c;
    civilFromDays(t / 86400, c.year, c.month, c.day);
    c.hour = int(t % 86400 / 3600);
    c.minute = int(t % 3600 / 60);
    c.second = int(t % 60);
    char taken[32], name[32];
    std::snprintf(taken, sizeof taken, "%04d:%02d:%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                  c.minute, c.second);
    std::snprintf(name, sizeof name, "bench_%05d.jpg", i + 1);
    out.push_back({name, cameras[i % 5], taken, orientations[i % 6], places[i % 7], w, h, kCopied});
  }
  return out;
}

std::vector<Sample> albumSamples(int n, int w, int h) {
  static const Camera cameras[] = {kCanon600D, kNikonD80, kIPhone12, kHuawei, kSony, kXiaomi, kPanasonic};
  // Days of the festival calendar, which covers 2023 to 2026 only.
  static const int festivalDays[][3] = {{2023, 1, 22}, {2023, 5, 1}, {2023, 6, 22}, {2023, 9, 29}, {2023, 10, 2},
                                        {2024, 1, 1},  {2024, 2, 10}, {2024, 4, 4},  {2024, 5, 3},  {2024, 10, 1}};
  const int cities = int(sizeof kCities / sizeof kCities[0]);
  const int64_t first = daysFromCivil(2005, 1, 1), days = daysFromCivil(2025, 1, 1) - first;
  std::vector<Sample> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    // A fixed scramble of the index: the same set on every run.
    uint32_t r = uint32_t(i) * 2654435761u;
    r ^= r >> 15;
    r *= 2246822519u;
    r ^= r >> 13;
    WallClock c;
    if (i % 20 == 7) {
      const int* f = festivalDays[(r >> 8) % 10];
      c.year = f[0], c.month = f[1], c.day = f[2];
    } else if (r & 64) {  // half of them in the phone years 2022 to 2024
      const int64_t recent = daysFromCivil(2022, 1, 1);
      civilFromDays(recent + int64_t(r % uint32_t(first + days - recent)), c.year, c.month, c.day);
    } else {
      civilFromDays(first + int64_t(r % uint32_t(days)), c.year, c.month, c.day);
    }
    c.hour = 7 + int(r >> 24) % 14;
    c.minute = int(r >> 4) % 60;
    c.second = int(r >> 10) % 60;
    Gps gps = kNoGps;
    if (r % 3 != 0) {  // two in three near one of the cities, within about 5 km
      const City& city = kCities[(r >> 3) % uint32_t(cities)];
      gps = {true, city.lat + (int(r >> 12) % 81 - 40) * 0.001, city.lon + (int(r >> 20) % 81 - 40) * 0.001, false, 0};
    }
    char taken[32], name[48];
    std::snprintf(taken, sizeof taken, "%04d:%02d:%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                  c.second);
    // A folder a year with a Chinese name and a blank; now and then a file
    // name in Chinese with the characters a URL must escape.
    if (i % 50 == 3) {
      std::snprintf(name, sizeof name, "%04d 年/春游 IMG_%06d #1 100%%.jpg", c.year, i + 1);
    } else {
      std::snprintf(name, sizeof name, "%04d 年/IMG_%06d.jpg", c.year, i + 1);
    }
    out.push_back({name, cameras[i % 7], taken, 1, gps, w, h, kCopied});
  }
  return out;
}

Expected expectedFor(const Sample& s) {
  Expected e{};
  const bool exifWhole = s.camera.make != nullptr && s.damage != Damage::kCutInExif;
  e.hasExif = s.camera.make != nullptr;
  e.broken = s.damage != Damage::kNone;
  e.orientation = 1;
  if (s.damage != Damage::kCutInExif) {
    e.storedWidth = s.width;
    e.storedHeight = s.height;
  }

  WallClock when;
  bool found = false;
  if (exifWhole) {
    e.make = trim(s.camera.make);
    e.model = trim(s.camera.model);
    if (s.orientation != 0) e.orientation = s.orientation;
    // DateTimeOriginal replaces IFD0 DateTime whenever it parses.
    if (parseExifDate(s.taken, when) || parseExifDate(s.dateTime, when)) {
      found = true;
      e.source = "exif";
    }
    if (s.gps.set) {
      e.hasGps = true;
      e.latitude = toDms(s.gps.latitude).value() * (s.gps.latitude < 0 ? -1 : 1);
      e.longitude = toDms(s.gps.longitude).value() * (s.gps.longitude < 0 ? -1 : 1);
      locate(e.latitude, e.longitude, e.location, e.locationKey);
    }
  }
  if (!found && dateFromFileName(fileName(s.relPath), when)) {
    found = true;
    e.source = "filename";
  }
  int year = 0, month = 0;
  if (!found && dateFromDirHint(trim(parentName(s.relPath)), year, month)) {
    // A file directly in the photo folder is hinted by the folder's own name,
    // which the sample set does not know; its samples never get this far.
    when = WallClock{year, month == 0 ? 1 : month, 1, 12, 0, 0};
    found = true;
    e.source = "dirname";
  }
  if (!found) {
    parseWall(s.mtime, when);
    e.source = "mtime";
  }
  e.taken = when.text();
  e.festival = festivalOf(when);
  return e;
}

std::string manifestText(const std::vector<Sample>& samples) {
  std::vector<const Sample*> sorted;
  for (const Sample& s : samples) sorted.push_back(&s);
  // The scan order: byte-wise on the path, which is also the photo index.
  std::sort(sorted.begin(), sorted.end(), [](const Sample* a, const Sample* b) { return a->relPath < b->relPath; });

  std::string out =
      "relpath\ttaken\tsource\tmake\tmodel\torientation\tstored_width\tstored_height\tlatitude\tlongitude\t"
      "broken\tindex\texif_segment\tlocation\tlocation_key\tfestival\n";
  int index = 0;
  for (const Sample* s : sorted) {
    const Expected e = expectedFor(*s);
    char lat[32] = "", lon[32] = "";
    if (e.hasGps) {
      std::snprintf(lat, sizeof lat, "%.7f", e.latitude);
      std::snprintf(lon, sizeof lon, "%.7f", e.longitude);
    }
    out += s->relPath + "\t" + e.taken + "\t" + e.source + "\t" + e.make + "\t" + e.model + "\t" +
           std::to_string(e.orientation) + "\t" + std::to_string(e.storedWidth) + "\t" +
           std::to_string(e.storedHeight) + "\t" + lat + "\t" + lon + "\t" + (e.broken ? "1" : "0") + "\t" +
           std::to_string(++index) + "\t" + (e.hasExif ? "1" : "0") + "\t" + e.location + "\t" + e.locationKey +
           "\t" + e.festival + "\n";
  }
  return out;
}

std::string listText(const std::vector<Sample>& samples, const std::vector<OtherFile>& others) {
  std::string out;
  char buf[512];
  for (const Sample& s : samples) {
    std::string camera = s.camera.make == nullptr ? "no EXIF"
                         : (trim(std::string(s.camera.make) + " " + s.camera.model) + (s.camera.bigEndian ? " (MM)" : " (II)"));
    std::string gps = "-";
    if (s.gps.set) {
      std::snprintf(buf, sizeof buf, "%.4f,%.4f", s.gps.latitude, s.gps.longitude);
      gps = buf;
      if (s.gps.hasAltitude) {
        std::snprintf(buf, sizeof buf, ",%gm", s.gps.altitude);
        gps += buf;
      }
    }
    std::snprintf(buf, sizeof buf, "%dx%d", s.width, s.height);
    out += s.relPath + "  | " + camera + " | taken " + (s.taken.empty() ? "-" : s.taken);
    if (!s.dateTime.empty()) out += " | DateTime " + s.dateTime;
    out += " | orientation " + (s.orientation ? std::to_string(s.orientation) : "-") + " | gps " + gps + " | " + buf + " | mtime " +
           s.mtime;
    if (s.damage != Damage::kNone) out += std::string(" | ") + damageName(s.damage);
    out += "\n";
  }
  for (const OtherFile& o : others) {
    out += o.relPath + "  | not a photo of the album (" + (o.jpeg ? "JPEG in a skipped folder" : "text file") + ")\n";
  }
  return out;
}

}  // namespace samplephotos
