#include "cities.h"

#include <algorithm>
#include <cmath>

#include "text.h"

// The row number is part of the place key (c0 .. c42), so rows are only ever
// appended, never reordered.
const std::vector<city> cityTable = {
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
  const double rad = 0.017453292519943295;
  const double p1 = lat1 * rad, p2 = lat2 * rad;
  const double sLat = std::sin((p2 - p1) / 2);
  const double sLon = std::sin((lon2 * rad - lon1 * rad) / 2);
  // Near the antipode rounding can push a just above 1, and sqrt(1 - a)
  // would turn the distance into NaN.
  const double a = std::min(1.0, sLat * sLat + std::cos(p1) * std::cos(p2) * sLon * sLon);
  const double c = 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
  return 6371 * c;
}

static constexpr double kCityRadiusKm = 160;

// Nearest multiple of 0.5; std::round takes halves away from zero. A small
// negative such as -0.1 rounds to -0.0, which printf writes as "-0.00": the
// cell on the equator or the prime meridian would get two keys ("+0.00" and
// "-0.00") under one name, so zero is always the positive one.
static double snapHalfDegree(double v) {
  const double r = std::round(2 * v) / 2;
  return r == 0 ? 0.0 : r;
}

Place locate(double lat, double lon) {
  // On the sphere two points are at least as far apart as their latitudes:
  // a city whose latitude alone lies farther than the nearest city so far
  // (a kilometre spare for rounding) cannot be nearer, and is passed by.
  // Only for a latitude a position can have.
  const bool passBy = std::fabs(lat) <= 90;
  const double kmPerDegree = 6371 * 0.017453292519943295;
  size_t best = 0;
  double bestKm = 0;
  for (size_t i = 0; i < cityTable.size(); ++i) {
    if (i > 0 && passBy && std::fabs(cityTable[i].Lat - lat) * kmPerDegree > bestKm + 1) continue;
    const double km = haversineKm(lat, lon, cityTable[i].Lat, cityTable[i].Lon);
    if (i == 0 || km < bestKm) {
      best = i;
      bestKm = km;
    }
  }
  if (!cityTable.empty() && bestKm <= kCityRadiusKm) {
    return Place{cityTable[best].Name, format("c%d", static_cast<int>(best))};
  }
  const double g = snapHalfDegree(lat);
  const double h = snapHalfDegree(lon);
  Place p;
  p.name = format("%.1f°%s %.1f°%s", std::fabs(g), g < 0 ? "S" : "N", std::fabs(h), h < 0 ? "W" : "E");
  p.key = format("g%+.2f_%+.2f", g, h);
  return p;
}
