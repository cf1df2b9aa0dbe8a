#include "cities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

#include "text.h"

namespace {

// Positive doubles order like their bit patterns, which lets a search step
// through every representable value between two bounds.
uint64_t bitsOf(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}
double fromBits(uint64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// M_PI is not in strict C++ on every runtime.
constexpr double kPi = 3.14159265358979323846;

struct Point {
  double lat, lon;
};

// Looks for a point where f is exactly zero. Row by row (latitude lat0 plus k
// steps of one representable value) it bisects the longitude between lonLo
// (f < 0) and lonHi (f > 0) down to two neighbouring doubles and checks both.
// Floating-point rounding makes an exact zero hit only some rows, so it tries
// up to `rows` of them.
// The x87 unit of a 32-bit build without SSE keeps intermediates in 80 bits, so
// the same distance may compare differently depending on where it was held:
// exact ties and exact boundaries cannot be reproduced there.
#if defined(__i386__) && !defined(__SSE2_MATH__)
#define SKIP_ON_X87() GTEST_SKIP() << "x87 extended precision: exact ties are not reproducible"
#else
#define SKIP_ON_X87() (void)0
#endif

bool findExactZero(const std::function<double(double, double)>& f, double lat0, double lonLo, double lonHi,
                   int rows, Point* out) {
  double lat = lat0;
  for (int k = 0; k < rows; ++k, lat = std::nextafter(lat, 90.0)) {
    uint64_t lo = bitsOf(lonLo), hi = bitsOf(lonHi);
    if (!(f(lat, lonLo) < 0) || !(f(lat, lonHi) > 0)) return false;
    while (hi - lo > 1) {
      const uint64_t mid = lo + (hi - lo) / 2;
      if (f(lat, fromBits(mid)) > 0) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    if (f(lat, fromBits(lo)) == 0) {
      *out = {lat, fromBits(lo)};
      return true;
    }
  }
  return false;
}

TEST(Cities, TableRowsAreFixed) {
  ASSERT_EQ(cityTable.size(), 43u);
  // Every row in full, as the table was agreed: the row number is part of
  // the place key, so a swapped, shifted or retyped row changes keys that
  // earlier albums already carry.
  struct Row {
    size_t i;
    const char* name;
    double lat, lon;
  } rows[] = {
      {0, "北京", 39.9042, 116.4074}, {1, "上海", 31.2304, 121.4737}, {2, "广州", 23.1291, 113.2644},
      {3, "深圳", 22.5431, 114.0579}, {4, "成都", 30.5728, 104.0668}, {5, "重庆", 29.563, 106.5516},
      {6, "杭州", 30.2741, 120.1551}, {7, "南京", 32.0603, 118.7969}, {8, "武汉", 30.5928, 114.3055},
      {9, "西安", 34.3416, 108.9398}, {10, "天津", 39.3434, 117.3616}, {11, "苏州", 31.2989, 120.5853},
      {12, "郑州", 34.7466, 113.6254}, {13, "长沙", 28.2282, 112.9388}, {14, "沈阳", 41.8057, 123.4315},
      {15, "青岛", 36.0671, 120.3826}, {16, "大连", 38.914, 121.6147}, {17, "厦门", 24.4798, 118.0894},
      {18, "福州", 26.0745, 119.2965}, {19, "合肥", 31.8206, 117.2272}, {20, "昆明", 25.0389, 102.7183},
      {21, "南宁", 22.817, 108.3665}, {22, "贵阳", 26.647, 106.6302}, {23, "哈尔滨", 45.8038, 126.5349},
      {24, "长春", 43.8171, 125.3235}, {25, "济南", 36.6512, 117.1201}, {26, "石家庄", 38.0428, 114.5149},
      {27, "太原", 37.8706, 112.5489}, {28, "兰州", 36.0611, 103.8343}, {29, "乌鲁木齐", 43.8256, 87.6168},
      {30, "西宁", 36.6171, 101.7782}, {31, "拉萨", 29.652, 91.1721}, {32, "南昌", 28.682, 115.8579},
      {33, "呼和浩特", 40.8424, 111.749}, {34, "银川", 38.4872, 106.2309}, {35, "海口", 20.0444, 110.1999},
      {36, "桂林", 25.2736, 110.29}, {37, "丽江", 26.8721, 100.2299}, {38, "三亚", 18.2528, 109.5119},
      {39, "大理", 25.6065, 100.2676}, {40, "香港", 22.3193, 114.1694}, {41, "澳门", 22.1987, 113.5439},
      {42, "台北", 25.033, 121.5654},
  };
  for (const Row& r : rows) {
    EXPECT_STREQ(cityTable[r.i].Name, r.name) << r.i;
    EXPECT_EQ(cityTable[r.i].Lat, r.lat) << r.i;
    EXPECT_EQ(cityTable[r.i].Lon, r.lon) << r.i;
  }
  // Every row is found at its own position under its own key, which also
  // catches a duplicated row.
  for (size_t i = 0; i < cityTable.size(); ++i) {
    const Place p = locate(cityTable[i].Lat, cityTable[i].Lon);
    EXPECT_EQ(p.name, cityTable[i].Name) << i;
    EXPECT_EQ(p.key, format("c%d", static_cast<int>(i))) << i;
  }
}

TEST(Cities, HaversineDistances) {
  EXPECT_EQ(haversineKm(31.2304, 121.4737, 31.2304, 121.4737), 0.0);
  // A quarter of a meridian and half the equator.
  EXPECT_NEAR(haversineKm(0, 10, 90, 10), 6371 * kPi / 2, 1e-9);
  EXPECT_NEAR(haversineKm(0, -90, 0, 90), 6371 * kPi, 1e-9);
  // 北京 to 上海 (about 1067 km), either way round.
  const double km = haversineKm(39.9042, 116.4074, 31.2304, 121.4737);
  EXPECT_NEAR(km, 1067.3, 0.5);
  EXPECT_NEAR(haversineKm(31.2304, 121.4737, 39.9042, 116.4074), km, 1e-9);
  // Antipodes, where rounding lifts the haversine term just above 1.
  EXPECT_NEAR(haversineKm(-87.5, -179, 87.5, 1), 6371 * kPi, 1e-6);
}

// The nearest city by every distance, as the table is read row by row (the
// first of equally near rows), for points all over the globe and beyond the
// latitudes a position has, and around every city, where the nearest
// changes within a few kilometres.
TEST(Cities, LocateFindsTheNearestRowOfAll) {
  auto check = [](double lat, double lon) {
    size_t nearest = 0;
    double nearestKm = haversineKm(lat, lon, cityTable[0].Lat, cityTable[0].Lon);
    for (size_t i = 1; i < cityTable.size(); ++i) {
      const double km = haversineKm(lat, lon, cityTable[i].Lat, cityTable[i].Lon);
      if (km < nearestKm) nearest = i, nearestKm = km;
    }
    const std::string want = nearestKm <= 160 ? format("c%d", static_cast<int>(nearest)) : "";
    const Place p = locate(lat, lon);
    if (want.empty()) {
      EXPECT_EQ(p.key[0], 'g') << lat << " " << lon;
    } else {
      EXPECT_EQ(p.key, want) << lat << " " << lon;
    }
  };
  for (double lat = -200; lat <= 200; lat += 3.7) {
    for (double lon = -190; lon <= 190; lon += 4.3) check(lat, lon);
  }
  for (const city& c : cityTable) {
    for (double d = -1.5; d <= 1.5; d += 0.25) check(c.Lat + d, c.Lon - d / 2);
  }
}

TEST(Cities, LocateNamesAndKeys) {
  struct Case {
    double lat, lon;
    const char* name;
    const char* key;
  } cases[] = {
      {31.23, 121.47, "上海", "c1"},
      {25.04, 121.56, "台北", "c42"},
      {48.85, 2.35, "49.0°N 2.5°E", "g+49.00_+2.50"},
      {-33.87, 151.21, "34.0°S 151.0°E", "g-34.00_+151.00"},
      {40.71, -74.01, "40.5°N 74.0°W", "g+40.50_-74.00"},
      {-22.91, -43.17, "23.0°S 43.0°W", "g-23.00_-43.00"},
      // Halves go away from zero, on both sides.
      {30.25, 0.25, "30.5°N 0.5°E", "g+30.50_+0.50"},
      {-30.25, -0.25, "30.5°S 0.5°W", "g-30.50_-0.50"},
      {0.74, 0.76, "0.5°N 1.0°E", "g+0.50_+1.00"},
      {0, 0, "0.0°N 0.0°E", "g+0.00_+0.00"},
      // A small negative snaps to zero, which is the same cell as +0.1.
      {-0.1, -0.2, "0.0°N 0.0°E", "g+0.00_+0.00"},
      {0.1, 0.2, "0.0°N 0.0°E", "g+0.00_+0.00"},
      {-90, 180, "90.0°S 180.0°E", "g-90.00_+180.00"},
  };
  for (const Case& c : cases) {
    const Place p = locate(c.lat, c.lon);
    EXPECT_EQ(p.name, c.name) << c.lat << "," << c.lon;
    EXPECT_EQ(p.key, c.key) << c.lat << "," << c.lon;
  }
}

TEST(Cities, RadiusOf160KmIsInclusive) {
  SKIP_ON_X87();
  // 乌鲁木齐 is far from every other row, so it alone decides. Search north-east
  // of it for a point at exactly 160 km; the next longitude east is beyond.
  const city& u = cityTable[29];
  auto over160 = [&](double lat, double lon) { return haversineKm(lat, lon, u.Lat, u.Lon) - 160; };
  Point at{};
  ASSERT_TRUE(findExactZero(over160, u.Lat + 1, u.Lon, u.Lon + 3, 100000, &at));
  ASSERT_EQ(haversineKm(at.lat, at.lon, u.Lat, u.Lon), 160.0);
  const double beyondLon = std::nextafter(at.lon, 180.0);
  ASSERT_GT(haversineKm(at.lat, beyondLon, u.Lat, u.Lon), 160.0);

  const Place inside = locate(at.lat, at.lon);
  EXPECT_EQ(inside.name, "乌鲁木齐");
  EXPECT_EQ(inside.key, "c29");
  const Place beyond = locate(at.lat, beyondLon);
  EXPECT_EQ(beyond.name, "45.0°N 89.0°E");
  EXPECT_EQ(beyond.key, "g+45.00_+89.00");
}

TEST(Cities, EquallyFarRowsGiveTheEarlierRow) {
  SKIP_ON_X87();
  // Between 深圳 (row 3) and 香港 (row 40), which lie about 27 km apart and
  // nearer to each other than to any other row.
  const city& a = cityTable[3];
  const city& b = cityTable[40];
  auto diff = [&](double lat, double lon) {
    return haversineKm(lat, lon, a.Lat, a.Lon) - haversineKm(lat, lon, b.Lat, b.Lon);
  };
  Point tie{};
  ASSERT_TRUE(findExactZero(diff, (a.Lat + b.Lat) / 2, a.Lon, b.Lon, 100000, &tie));
  const double km = haversineKm(tie.lat, tie.lon, a.Lat, a.Lon);
  ASSERT_EQ(km, haversineKm(tie.lat, tie.lon, b.Lat, b.Lon));
  for (size_t i = 0; i < cityTable.size(); ++i) {
    if (i == 3 || i == 40) continue;
    ASSERT_GT(haversineKm(tie.lat, tie.lon, cityTable[i].Lat, cityTable[i].Lon), km) << i;
  }
  EXPECT_EQ(locate(tie.lat, tie.lon).key, "c3");
  // Just off the tie on 香港's side, 香港 is strictly nearer and wins.
  EXPECT_EQ(locate(tie.lat, std::nextafter(tie.lon, 180.0)).key, "c40");
}

}  // namespace
