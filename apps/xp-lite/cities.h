#pragma once
// The built-in city table and the place lookup.

#include <string>
#include <vector>

struct city {
  const char* Name;
  double Lat;
  double Lon;
};

extern const std::vector<city> cityTable;

double haversineKm(double lat1, double lon1, double lat2, double lon2);

struct Place {
  std::string name;
  std::string key;
};
Place locate(double lat, double lon);
